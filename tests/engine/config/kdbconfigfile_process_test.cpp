// Two processes on one configuration folder on disk: one writer at a time through the transaction lock,
// and each sees the other's committed changes on its next read.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "config/kdbconfig.h"
#include "config/kdbconfigfile.h"
#include "engine/files/files_test_util.h"
#include "files/kdblockmgr.h"
#include "manager/kdbsettings.h"

namespace kdb::testing {
namespace {

// One process's session on the configuration in `folder`.
struct DiskSession {
  DiskSession(const std::string& folder, const TKDBEngineManagerSettings& settings)
      : locks(config, files, {folder, "KDBConfig", ".KDBLck", ""}), manager(config, locks, files, settings) {
    locks.Connect();
    manager.Open();
  }
  TestOSFileManager files;
  TKDBConfig config{"KDBConfig"};
  TKDBConfigLockManager locks;
  TKDBConfigManager manager;
};

// Child steps; the exit code names the first one that went wrong (0: all well).
enum ChildFailure { kNotRefused = 1, kWrongRefusal, kPipe, kNotSeen, kUpdateFailed, kCrashed };

bool WaitForByte(int fd) {
  char byte = 0;
  return read(fd, &byte, 1) == 1;
}

bool SendByte(int fd) { return write(fd, "x", 1) == 1; }

int RunChild(const std::string& folder, const TKDBEngineManagerSettings& settings, int to_parent, int from_parent) {
  try {
    DiskSession session(folder, settings);
    session.config.SetLockRetry(lkTransaction, {0, 0});
    try {
      session.manager.BeginUpdate();
      return kNotRefused;
    } catch (const EKDBException& error) {
      if (error.ErrorCode() != 300) return kWrongRefusal;
    }
    if (!SendByte(to_parent) || !WaitForByte(from_parent)) return kPipe;
    session.manager.BeginRead();
    const bool seen = session.config.Roles().Find("Clerks") != nullptr;
    session.manager.EndRead();
    if (!seen) return kNotSeen;
    session.manager.BeginUpdate();
    session.config.Roles().Create([](TKDBRole& role) { role.SetName("Tellers"); });
    session.manager.CommitUpdate();
    return 0;
  } catch (...) {
    return kUpdateFailed;
  }
}

TEST(ConfigFileProcessTest, WritersTakeTurnsAndReadersSeeCommittedChanges) {
  TempFolder folder;
  TKDBEngineManagerSettings settings(nullptr);
  settings.SetConfigPath(folder.Path());
  DiskSession parent(folder.Path(), settings);
  parent.manager.BeginUpdate();

  int to_parent[2];
  int from_parent[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(from_parent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No destructors in the child: the inherited descriptors share the parent's locks.
    _exit(RunChild(folder.Path(), settings, to_parent[1], from_parent[0]));
  }
  close(to_parent[1]);
  close(from_parent[0]);

  const bool child_was_refused = WaitForByte(to_parent[0]);
  parent.config.Roles().Create([](TKDBRole& role) { role.SetName("Clerks"); });
  parent.manager.CommitUpdate();
  EXPECT_TRUE(SendByte(from_parent[1]));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(to_parent[0]);
  close(from_parent[1]);
  EXPECT_TRUE(child_was_refused);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  TKDBRole* clerks = parent.config.Roles().Find("Clerks");
  parent.manager.BeginRead();
  EXPECT_NE(parent.config.Roles().Find("Tellers"), nullptr);
  EXPECT_EQ(parent.config.Roles().Find("Clerks"), clerks);
  parent.manager.EndRead();
  EXPECT_EQ(parent.manager.UpdateCounter(), 3);
  EXPECT_TRUE(parent.files.FileExists(folder.File("KDBConfig.KDBCfg.Old")));
}

}  // namespace
}  // namespace kdb::testing
