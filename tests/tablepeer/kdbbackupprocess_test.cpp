// Backup and restore killed half-way: the database peer program runs the statement and is killed with
// SIGKILL at its first progress report. A running BACKUP keeps writers out; a killed one leaves the
// earlier backup of that name as it was. A killed RESTORE, also one that restores the catalog, leaves
// the database's files and catalog as they were once the database is opened again.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "catalog/kdbcatalog.h"
#include "engine/files/files_test_util.h"
#include "engine/test_errors.h"
#include "files/kdblockable.h"
#include "local/kdbconfigoperations.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "lockpeer/lockpeer_client.h"
#include "manager/kdbenginemgr.h"
#include "manager/kdbsettings.h"
#include "manager/kdbstatementmgr.h"
#include "tables/kdbtablemanagers.h"

namespace kdb {
namespace {

namespace fs = std::filesystem;
using testing::LockPeer;

class BackupProcessTest : public ::testing::Test {
 protected:
  BackupProcessTest() {
    engine_.Settings().SetConfigPath(folder_.Path());
    session_ = engine_.CreateSession<TKDBLocalSessionManager>(0);
    session_->Connect("host:1", "process A", "backup process test");
    session_->Login("Administrator", std::string(kDefaultAdministratorPassword));
    TKDBDatabaseParams sales;
    sales.name = "Sales";
    sales.properties.path = "sales";
    CreateDatabase(*session_, sales);
    TKDBDatabaseManager* configuration = session_->OpenDatabase("Configuration", false);
    Run(*configuration, "CREATE STORE Vault AS LOCAL PATH '" + folder_.File("vault") + "'");
    session_->CloseDatabase(configuration);
    sales_ = session_->OpenDatabase("Sales", false);
    Run(*sales_, "CREATE TABLE Items (ID INTEGER, Name VARCHAR(60), PRIMARY KEY (ID))");
    Add(1, 4000);
  }

  void Run(TKDBDatabaseManager& database, const std::string& sql) {
    TKDBStatementManager* statement = database.PrepareStatement(sql);
    try {
      statement->Execute();
    } catch (...) {
      session_->FreeStatement(statement);
      throw;
    }
    session_->FreeStatement(statement);
  }
  TKDBLocalDatabaseManager& Sales() { return dynamic_cast<TKDBLocalDatabaseManager&>(*sales_); }
  void Add(int32_t from, int32_t to) {
    TKDBTableManager& items = Sales().OpenTable("Items");
    for (int32_t id = from; id <= to; ++id) {
      auto values = items.NewValues();
      values->Value(1).SetInteger(id);
      values->Value(2).SetString("a row long enough to fill several backup chunks " + std::to_string(id));
      items.Insert(*values);
    }
  }
  // The database's files (the lock file aside), with the session's table managers closed.
  std::map<std::string, std::string> Files() {
    Sales().TableManagers().Clear();
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder_.File("sales"))) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".KDBLck")) files[name] = testing::ReadWholeFile(entry.path().string());
    }
    return files;
  }
  std::string Vault(const std::string& file) const { return folder_.File("vault/" + file); }

  testing::TempFolder folder_;
  TKDBEngineManager engine_;
  TKDBLocalSessionManager* session_ = nullptr;
  TKDBDatabaseManager* sales_ = nullptr;
};

TEST_F(BackupProcessTest, ABackupKeepsWritersOutAndKilledLeavesTheEarlierBackup) {
  Run(*sales_, "BACKUP DATABASE Sales AS Nightly TO STORE Vault");
  const std::string earlier = testing::ReadWholeFile(Vault("Nightly.KDBBkp"));
  Add(5000, 6000);
  Files();
  {
    LockPeer peer;
    ASSERT_EQ(peer.Ask("open " + folder_.Path()), "ok");
    ASSERT_EQ(peer.Ask("stall BACKUP DATABASE Sales AS Nightly TO STORE Vault"), "stalled");
    EXPECT_TRUE(fs::exists(Vault("Nightly.Tmp")));
    // The backup holds the tables' transaction locks: a writer here gives up after its retries.
    TKDBTableManager& items = Sales().OpenTable("Items");
    items.Lockable().SetLockRetry(lkTransaction, TKDBLockRetry{5, kLockSleepMs});
    auto values = items.NewValues();
    values->Value(1).SetInteger(9000);
    values->Value(2).SetString("written during the backup");
    EXPECT_EQ(testing::ErrorOf([&] { items.Insert(*values); }).first, 300);
    peer.Kill();
  }
  Add(9000, 9000);
  EXPECT_EQ(testing::ReadWholeFile(Vault("Nightly.KDBBkp")), earlier);
  // The killed process's locks went with it: the next backup replaces both files.
  Run(*sales_, "BACKUP DATABASE Sales AS Nightly TO STORE Vault");
  EXPECT_FALSE(fs::exists(Vault("Nightly.Tmp")));
  EXPECT_NE(testing::ReadWholeFile(Vault("Nightly.KDBBkp")), earlier);
}

TEST_F(BackupProcessTest, AKilledRestoreLeavesTheDatabaseAsItWas) {
  Run(*sales_, "BACKUP DATABASE Sales AS Old TO STORE Vault");
  Add(5000, 6000);
  const std::map<std::string, std::string> before = Files();
  {
    LockPeer peer;
    ASSERT_EQ(peer.Ask("open " + folder_.Path()), "ok");
    ASSERT_EQ(peer.Ask("stall RESTORE DATABASE Sales FROM Old IN STORE Vault"), "stalled");
    // The peer is inside the restore: its journal is written and the first chunk is in the file.
    ASSERT_FALSE(Files() == before);
    peer.Kill();
  }
  session_->CloseDatabase(sales_);
  sales_ = session_->OpenDatabase("Sales", false);
  EXPECT_TRUE(Files() == before);
  Run(*sales_, "RESTORE DATABASE Sales FROM Old IN STORE Vault");
  EXPECT_FALSE(Files() == before) << "a restore that runs to its end brings the backup's rows back";
}

TEST_F(BackupProcessTest, AKilledRestoreOfTheCatalogLeavesCatalogAndTablesAsTheyWere) {
  Run(*sales_, "BACKUP DATABASE Sales AS Old TO STORE Vault INCLUDE CATALOG");
  Run(*sales_, "ALTER TABLE Items ADD COLUMN Extra INTEGER");
  Run(*sales_, "CREATE TABLE Later (ID INTEGER)");
  Add(5000, 6000);
  const std::map<std::string, std::string> before = Files();
  {
    LockPeer peer;
    ASSERT_EQ(peer.Ask("open " + folder_.Path()), "ok");
    ASSERT_EQ(peer.Ask("stall RESTORE DATABASE Sales FROM Old IN STORE Vault INCLUDE CATALOG"), "stalled");
    ASSERT_FALSE(Files() == before);
    peer.Kill();
  }
  session_->CloseDatabase(sales_);
  sales_ = session_->OpenDatabase("Sales", false);
  EXPECT_TRUE(Files() == before);
  const TKDBSchema& schema = Sales().Catalog().DefaultSchema();
  EXPECT_NE(schema.FindTable("Later"), nullptr);
  EXPECT_NE(schema.FindTable("Items")->Columns().Find("Extra"), nullptr);

  Run(*sales_, "RESTORE DATABASE Sales FROM Old IN STORE Vault INCLUDE CATALOG");
  EXPECT_EQ(Sales().Catalog().DefaultSchema().FindTable("Later"), nullptr);
  EXPECT_EQ(Sales().Catalog().DefaultSchema().FindTable("Items")->Columns().Find("Extra"), nullptr);
}

}  // namespace
}  // namespace kdb
