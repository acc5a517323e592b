// A writer process that dies at any point of a commit (before any one of its file changes) leaves a
// configuration file that the next process opens with either the old or the new content, and can write.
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

// Counts the changes made to files (sizes set, writes); when armed, the process ends at once, as if
// killed, just before the change numbered `crash_at` (1-based).
struct CrashPlan {
  bool armed = false;
  int32_t crash_at = 0;
  int32_t changes = 0;
  void Change() {
    if (!armed) return;
    if (++changes == crash_at) _exit(kCrashed);
  }
  static constexpr int kCrashed = 99;
};

class CrashingFile : public TKDBOSFile {
 public:
  CrashingFile(TKDBFileManager& manager, CrashPlan& plan) : TKDBOSFile(manager), plan_(plan) {}
  void SetSize(int64_t size) override {
    plan_.Change();
    TKDBOSFile::SetSize(size);
  }
  int32_t Write(int64_t position, const void* buffer, int32_t count) override {
    plan_.Change();
    return TKDBOSFile::Write(position, buffer, count);
  }

 private:
  CrashPlan& plan_;
};

class CrashingFileManager : public TestOSFileManager {
 public:
  explicit CrashingFileManager(CrashPlan& plan) : plan_(plan) {}
  std::unique_ptr<TKDBFile> CreateFileObject() override { return std::make_unique<CrashingFile>(*this, plan_); }

 private:
  CrashPlan& plan_;
};

// One process's configuration in `folder`, opened on the crashing file manager.
struct CrashSession {
  CrashSession(const std::string& folder, const TKDBEngineManagerSettings& settings)
      : files(plan), locks(config, files, {folder, "KDBConfig", ".KDBLck", ""}), manager(config, locks, files, settings) {
    locks.Connect();
    manager.Open();
  }
  bool HasRole(const std::string& name) {
    manager.BeginRead();
    const bool found = config.Roles().Find(name) != nullptr;
    manager.EndRead();
    return found;
  }
  void AddRole(const std::string& name) {
    manager.BeginUpdate();
    config.Roles().Create([&](TKDBRole& role) { role.SetName(name); });
    manager.CommitUpdate();
  }
  CrashPlan plan;
  CrashingFileManager files;
  TKDBConfig config{"KDBConfig"};
  TKDBConfigLockManager locks;
  TKDBConfigManager manager;
};

// Runs one commit of a new role in a child that dies before its change number `crash_at` (0: never);
// returns the child's exit code.
int CommitInChild(const std::string& folder, const TKDBEngineManagerSettings& settings, const std::string& role,
                  int32_t crash_at) {
  const pid_t child = fork();
  if (child == 0) {
    try {
      auto* session = new CrashSession(folder, settings);  // never freed: the process ends with _exit
      session->plan.armed = crash_at > 0;
      session->plan.crash_at = crash_at;
      session->AddRole(role);
      _exit(0);
    } catch (...) {
      _exit(1);
    }
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ConfigFileCrashTest, WriterDyingBeforeAnyChangeLeavesOldOrNewContent) {
  TempFolder folder;
  TKDBEngineManagerSettings settings(nullptr);
  settings.SetConfigPath(folder.Path());
  { CrashSession create(folder.Path(), settings); }
  // A commit with enough content that the body takes several writes is not needed: every change of
  // the commit is a crash point, from copying the backup to writing the header.
  int32_t crash_at = 1;
  for (;; ++crash_at) {
    const std::string role = "Role" + std::to_string(crash_at);
    const int exit_code = CommitInChild(folder.Path(), settings, role, crash_at);
    ASSERT_TRUE(exit_code == 0 || exit_code == CrashPlan::kCrashed) << "crash point " << crash_at;
    CrashSession next(folder.Path(), settings);
    const bool committed = next.HasRole(role);
    if (exit_code == 0) {
      EXPECT_TRUE(committed);  // the commit made fewer changes than crash_at: every point is covered
      break;
    }
    // Either content is acceptable; what follows must see it and be able to write again.
    const std::string after = "After" + std::to_string(crash_at);
    next.AddRole(after);
    CrashSession check(folder.Path(), settings);
    EXPECT_TRUE(check.HasRole(after)) << "crash point " << crash_at;
    EXPECT_EQ(check.HasRole(role), committed) << "crash point " << crash_at;
  }
  EXPECT_GT(crash_at, 3);  // the backup copy, the truncation, the body and the header were all crash points
}

}  // namespace
}  // namespace kdb::testing
