#include "platform/instancelock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "engine/files/files_test_util.h"

namespace kdb {
namespace {

using testing::TempFolder;

// Runs TryAcquire in a child process; true when the child got the lock.
bool AcquiredByAnotherProcess(const std::string& folder, const std::string& name) {
  const pid_t child = fork();
  if (child == 0) _exit(TInstanceLock::TryAcquire(folder, name) ? 0 : 1);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  return WEXITSTATUS(status) == 0;
}

TEST(InstanceLockTest, OneHolderAcrossProcessesUntilReleased) {
  TempFolder folder;
  const std::string locks = folder.File("run/lock");
  const std::string name = "_usr_bin_qdbserver.exe";
  auto held = TInstanceLock::TryAcquire(locks, name);
  ASSERT_NE(held, nullptr);
  EXPECT_FALSE(AcquiredByAnotherProcess(locks, name));
  EXPECT_EQ(TInstanceLock::TryAcquire(locks, name), nullptr);  // a second open in this process too
  EXPECT_TRUE(AcquiredByAnotherProcess(locks, name + "Shop1"));  // another instance name is free
  held.reset();
  EXPECT_TRUE(AcquiredByAnotherProcess(locks, name));
}

TEST(InstanceLockTest, AnExitedHolderLeavesTheLockFree) {
  TempFolder folder;
  const pid_t child = fork();
  if (child == 0) {
    auto lock = TInstanceLock::TryAcquire(folder.Path(), "crashing");
    _exit(lock ? 0 : 1);  // ends without destroying the lock object
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(TInstanceLock::TryAcquire(folder.Path(), "crashing"), nullptr);
}

// Whoever can open the lock file can lock it and so keep the program from starting.
TEST(InstanceLockTest, OthersCannotOpenTheLockFile) {
  TempFolder folder;
  const mode_t old_umask = umask(0);  // so that the umask cannot hide a wrong mode
  const std::string path = folder.File(TInstanceLock::FileNameFor("modes"));
  struct stat info {};
  {
    auto lock = TInstanceLock::TryAcquire(folder.Path(), "modes");
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
  }
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);  // left by an earlier version
  auto lock = TInstanceLock::TryAcquire(folder.Path(), "modes");
  umask(old_umask);
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(InstanceLockTest, NamesStayInsideTheLockFolder) {
  EXPECT_EQ(TInstanceLock::FileNameFor("_opt_q_qdbserver../../etc/passwd"), "_opt_q_qdbserver.._.._etc_passwd.lock");
  EXPECT_EQ(TInstanceLock::FileNameFor(".."), "_...lock");
  const std::string long_a = std::string(300, 'a') + "A";
  const std::string long_b = std::string(300, 'a') + "B";
  EXPECT_LE(TInstanceLock::FileNameFor(long_a).size(), 255u);
  EXPECT_NE(TInstanceLock::FileNameFor(long_a), TInstanceLock::FileNameFor(long_b));
}

}  // namespace
}  // namespace kdb
