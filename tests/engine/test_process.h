// A program run as a child process by a test: started with posix_spawn, its standard output and
// error in a file, standard input empty; killed (SIGKILL) when the object goes unless it has ended.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "engine/files/files_test_util.h"
#include "engine/test_wait.h"

namespace kdb::testing {

class TestProcess {
 public:
  // Runs argv[0] with the arguments and exactly the NAME=VALUE words of `environment`.
  TestProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
              std::string output_file)
      : output_file_(std::move(output_file)) {
    std::vector<std::string> argv_copy = argv;
    std::vector<char*> args;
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
  // The exit status (128 + the signal for a killed process) once the process has ended within
  // `limit`; -1 when it did not.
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
