// The lockpeer program (a second session in a process of its own, see lockpeer.cpp) driven through
// pipes by the tests across processes. Every wait is for its answer (or its end), bounded by a deadline.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

extern char** environ;

namespace kdb::testing {

constexpr auto kPeerDeadline = std::chrono::seconds(20);

// The lockpeer program in a process of its own.
class LockPeer {
 public:
  LockPeer() {
    signal(SIGPIPE, SIG_IGN);
    int to_peer[2];
    int from_peer[2];
    if (pipe2(to_peer, O_CLOEXEC) != 0 || pipe2(from_peer, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_peer[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_peer[1], STDOUT_FILENO);
    char program[] = KDB_LOCKPEER_PROGRAM;
    char* argv[] = {program, nullptr};
    const int error = posix_spawn(&pid_, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_peer[0]);
    close(from_peer[1]);
    input_ = to_peer[1];
    output_ = from_peer[0];
    if (error != 0) throw std::runtime_error("cannot start " + std::string(program));
  }

  // Ends the peer by closing its input; kills it when it does not end before the deadline.
  ~LockPeer() {
    close(input_);
    if (pid_ > 0) {
      char ignored[256];
      while (WaitReadable() && read(output_, ignored, sizeof ignored) > 0) {
      }
      Kill();
    }
    close(output_);
  }

  LockPeer(const LockPeer&) = delete;
  LockPeer& operator=(const LockPeer&) = delete;

  // Sends one command and returns the peer's one-line answer ("" when none came before the deadline).
  std::string Ask(const std::string& command) {
    const std::string line = command + "\n";
    if (write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    std::string answer;
    char c = 0;
    while (WaitReadable() && read(output_, &c, 1) == 1) {
      if (c == '\n') return answer;
      answer += c;
    }
    ADD_FAILURE() << "no answer to " << command;
    return "";
  }

  // SIGKILL, then waits until the process is gone (its descriptors are closed by then).
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  bool WaitReadable() {
    const auto end = std::chrono::steady_clock::now() + kPeerDeadline;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd poll_fd{output_, POLLIN, 0};
      const int ready = poll(&poll_fd, 1, static_cast<int>(left.count()));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

}  // namespace kdb::testing
