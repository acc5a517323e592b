// Byte-range locks of disk files across processes: a child process opens the file through its own
// manager and locks ranges (one far beyond the end of the file); the parent must be refused the
// overlapping ranges, get disjoint ones, and get the child's ranges as soon as the child is killed.
//
// The child is this test binary started again with KDB_FILELOCK_CHILD set: it does its work before
// the test framework starts and never returns into it. It reports through a pipe on descriptor 3 and
// lives until descriptor 4 (the parent's control pipe) reaches end of file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/files/files_test_util.h"
#include "files/kdbosfilemgr.h"

extern char** environ;

namespace kdb {
namespace {

constexpr const char* kChildVariable = "KDB_FILELOCK_CHILD";
constexpr int kReadyDescriptor = 3;
constexpr int kControlDescriptor = 4;
constexpr int64_t kLargeRowLockBase = 128000000000;
// Ranges the child locks, and one the parent holds before the child starts.
constexpr int64_t kChildStart = 100;
constexpr int64_t kChildLength = 10;
constexpr int64_t kChildFarOffset = kLargeRowLockBase + 5;
constexpr int64_t kParentOffset = 500;

void RunLockChild(const char* path) {
  char report = 'E';
  try {
    TKDBOSFileManager manager;
    auto stream = manager.OpenFile(path, false, false, false);
    TKDBFile& file = stream->File();
    const bool own_ranges = file.LockRange(kChildStart, kChildLength) && file.LockRange(kChildFarOffset, 1);
    const bool parent_range_refused = !file.LockRange(kParentOffset, 1);
    if (own_ranges && parent_range_refused) report = 'R';
    if (write(kReadyDescriptor, &report, 1) != 1) _exit(2);
    char ignored = 0;
    while (read(kControlDescriptor, &ignored, 1) > 0) {
    }
  } catch (...) {
    report = 'X';
    if (write(kReadyDescriptor, &report, 1) != 1) _exit(2);
  }
  _exit(report == 'R' ? 0 : 1);
}

// Runs before the test framework: in the child nothing else of this binary happens.
[[maybe_unused]] const bool kIsLockChild = [] {
  if (const char* path = std::getenv(kChildVariable)) RunLockChild(path);
  return false;
}();

// Kills and reaps the child unless the test has already done so.
struct ChildGuard {
  pid_t pid = -1;
  ~ChildGuard() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Retries a lock until granted or the deadline passes; true when granted.
bool LockWithin(TKDBFile& file, int64_t offset, int64_t length, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    if (file.LockRange(offset, length)) return true;
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

TEST(DiskFileLockProcessTest, LocksExcludeOtherProcessesUntilTheyDie) {
  testing::TempFolder folder;
  const std::string name = folder.File("Rows.dat");
  testing::TestOSFileManager manager;
  auto stream = manager.CreateFile(name, false, false, false);
  ASSERT_EQ(stream->Write("rows", 4), 4);
  TKDBFile& file = stream->File();
  ASSERT_TRUE(file.LockRange(kParentOffset, 1));

  int ready[2];
  int control[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(control, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyDescriptor);
  posix_spawn_file_actions_adddup2(&actions, control[0], kControlDescriptor);
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
  variables.push_back(std::string(kChildVariable) + "=" + name);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  char program[] = "/proc/self/exe";
  char* argv[] = {program, nullptr};
  ChildGuard child;
  const int spawned = posix_spawn(&child.pid, program, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(ready[1]);
  close(control[0]);
  ASSERT_EQ(spawned, 0);

  // Wait (bounded) until the child holds its locks.
  pollfd wait_ready{ready[0], POLLIN, 0};
  ASSERT_EQ(poll(&wait_ready, 1, 20000), 1) << "the child did not report";
  char report = 0;
  ASSERT_EQ(read(ready[0], &report, 1), 1);
  ASSERT_EQ(report, 'R') << "the child could not take its ranges or was not refused the parent's";

  EXPECT_FALSE(file.LockRange(kChildStart + 5, kChildLength));
  EXPECT_FALSE(file.LockRange(kChildStart - 5, 6));
  EXPECT_TRUE(file.LockRange(kChildStart + kChildLength, 5));
  EXPECT_FALSE(file.LockRange(kChildFarOffset - 2, 3));
  EXPECT_TRUE(file.LockRange(kChildFarOffset + 1, 1));

  ASSERT_EQ(kill(child.pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  child.pid = -1;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  close(ready[0]);
  close(control[1]);

  // The kernel dropped the dead child's locks: the ranges are free at once.
  EXPECT_TRUE(LockWithin(file, kChildStart, kChildLength, std::chrono::seconds(5)));
  EXPECT_TRUE(LockWithin(file, kChildFarOffset - 2, 3, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace kdb
