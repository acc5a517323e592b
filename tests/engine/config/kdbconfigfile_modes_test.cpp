// The configuration file and its backup hold every user's password: on disk they are for their owner
// only, also when an earlier file let others read it. The umask is 0 here so that it cannot hide bits
// the engine asks for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "config/kdbconfig.h"
#include "config/kdbconfigfile.h"
#include "engine/files/files_test_util.h"
#include "files/kdblockmgr.h"
#include "manager/kdbsettings.h"

namespace kdb::testing {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class ConfigFileModeTest : public ::testing::Test {
 protected:
  ConfigFileModeTest() : old_umask_(umask(0)) {
    settings_.SetConfigPath(folder_.Path());
    settings_.SetConfigName("QDBConfig");
    settings_.SetConfigExtension(".QDBCfg");
  }
  ~ConfigFileModeTest() override { umask(old_umask_); }

  // Opens the configuration (making it when missing) and commits one change, which writes the backup.
  void OpenAndChange(const std::string& role_name) {
    TKDBConfig config("QDBConfig");
    TKDBConfigLockManager locks(config, files_, {folder_.Path(), "QDBConfig", ".QDBLck", ""});
    TKDBConfigManager manager(config, locks, files_, settings_);
    locks.Connect();
    manager.Open();
    EXPECT_EQ(manager.FileName(), File());
    manager.BeginUpdate();
    config.Roles().Create([&](TKDBRole& role) { role.SetName(role_name); });
    manager.CommitUpdate();
  }

  std::string File() const { return folder_.File("QDBConfig.QDBCfg"); }
  std::string Backup() const { return File() + ".Old"; }

  mode_t old_umask_;
  TempFolder folder_;
  TestOSFileManager files_;
  TKDBEngineManagerSettings settings_{nullptr};
};

TEST_F(ConfigFileModeTest, FileAndBackupAreForTheOwnerOnly) {
  OpenAndChange("Clerks");
  EXPECT_EQ(ModeOf(File()), 0600);
  EXPECT_EQ(ModeOf(Backup()), 0600);
  EXPECT_EQ(ModeOf(folder_.File("QDBConfig.QDBLck")), 0660) << "the lock file holds no secret";
}

TEST_F(ConfigFileModeTest, ReadableFilesAreTightenedOnOpen) {
  OpenAndChange("Clerks");
  ASSERT_EQ(chmod(File().c_str(), 0644), 0);
  ASSERT_EQ(chmod(Backup().c_str(), 0644), 0);
  OpenAndChange("Tellers");
  EXPECT_EQ(ModeOf(File()), 0600);
  EXPECT_EQ(ModeOf(Backup()), 0600);
}

}  // namespace
}  // namespace kdb::testing
