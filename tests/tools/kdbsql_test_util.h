// Running the kdbsql program in tests, and a QDBServer process for it to talk to.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/files/files_test_util.h"
#include "engine/test_wait.h"

namespace kdb::testing {

struct TRun {
  int exit_code = -1;
  std::string output;  // standard output and standard error together
};

// Runs kdbsql in `folder` with the arguments (a shell word list) and `input` on standard input.
// `environment` holds NAME=VALUE words for the program; HOME is the folder, and KDBSQL_PASSWORD is
// unset unless `environment` sets it.
inline TRun RunKdbsql(const TempFolder& folder, const std::string& arguments, const std::string& input = "",
                      const std::string& environment = "") {
  const std::string input_file = folder.File("stdin.txt");
  WriteWholeFile(input_file, input);
  const std::string command = std::string("cd '") + folder.Path() + "' && env -u KDBSQL_PASSWORD HOME='" +
                              folder.Path() + "' " + environment + " '" + KDB_KDBSQL_PROGRAM + "' " + arguments +
                              " < stdin.txt 2>&1";
  TRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t count = 0;
  while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, count);
  const int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A program started with posix_spawn, its standard output and error in a file; killed when the
// object goes unless it has ended.
class TestProcess {
 public:
  TestProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
              std::string output_file)
      : output_file_(std::move(output_file)) {
    std::vector<char*> args;
    std::vector<std::string> argv_copy = argv;
    for (std::string& arg : argv_copy) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<std::string> env_copy = environment;
    std::vector<char*> envp;
    for (std::string& entry : env_copy) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int failure = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(failure, 0) << argv[0];
    if (failure != 0) pid_ = -1;
  }
  ~TestProcess() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

  std::string Output() const { return ReadWholeFile(output_file_); }
  void Signal(int signal_number) const {
    if (pid_ > 0) kill(pid_, signal_number);
  }
  // The exit status once the process has ended within `limit`; -1 when it did not.
  int WaitForExit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return -1;
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::string output_file_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

}  // namespace kdb::testing
