#include "password.h"

#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace kdb::tools {

namespace {

// Shows `prompt` and reads one line from the terminal on standard input with echo off; the terminal's
// settings are restored afterwards. Echo goes off (dropping anything typed ahead) before the prompt
// appears, so nothing typed in answer to the prompt is ever echoed or lost. Nothing when the input
// ends before a line.
std::optional<std::string> ReadHiddenLine(const std::string& prompt) {
  termios saved{};
  const bool have_terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (have_terminal) {
    termios hidden = saved;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
  }
  std::cerr << prompt << std::flush;
  std::string line;
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  if (have_terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  if (!read) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::optional<std::string> TakeEnvironmentValue(const char* name) {
  const char* value = getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string result = value;
  unsetenv(name);
  return result;
}

std::optional<std::string> ObtainPassword(const std::string& user) {
  if (std::optional<std::string> from_environment = TakeEnvironmentValue(kPasswordVariable)) {
    return from_environment;
  }
  if (isatty(STDIN_FILENO) == 0) return std::nullopt;
  return ReadHiddenLine("Password for " + user + ": ");
}

}  // namespace kdb::tools
