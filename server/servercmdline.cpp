/*
 * Collects the arguments after the program name; each lookup scans them in order and returns the
 * first match.
 */
#include "server/servercmdline.h"

#include "frame/kdbstring.h"

namespace kdb {

namespace {

bool IsSwitchCharacter(char c) { return c == '-' || c == '/' || c == '\\'; }

}  // namespace

TServerCommandLine TServerCommandLine::FromMain(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return TServerCommandLine(std::move(arguments));
}

bool TServerCommandLine::FindSwitch(std::string_view name) const {
  for (const std::string& argument : arguments_) {
    // Everything after the switch character must equal the name, ignoring case, so "/INSTALLX" and
    // "/INSTALL=1" do not match.
    if (!argument.empty() && IsSwitchCharacter(argument[0]) && SameText(std::string_view(argument).substr(1), name)) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> TServerCommandLine::FindValueSwitch(std::string_view name) const {
  for (const std::string& argument : arguments_) {
    // Needs at least the switch character, the name and "="; "/desc=" passes and yields an empty
    // value.
    if (argument.size() < name.size() + 2 || !IsSwitchCharacter(argument[0])) continue;
    // For "/QDBServer=Shop1", the nine-letter name fills indices 1–9 and "=" sits at index 10, so
    // the value starts at index 11: "Shop1".
    if (SameText(std::string_view(argument).substr(1, name.size()), name) && argument[name.size() + 1] == '=') {
      return argument.substr(name.size() + 2);
    }
  }
  return std::nullopt;
}

}  // namespace kdb
