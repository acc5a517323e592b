// A RESTORE ... INCLUDE CATALOG that fails after the restored catalog was committed (the restore
// journal cannot be deleted): the old catalog is written back into the catalog file with the old
// tables, and this session and the next one see the database as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "catalog/kdbcatalog.h"
#include "engine/local/faulty_engine_test_util.h"
#include "engine/local/statement_test_util.h"
#include "local/kdbconfigoperations.h"
#include "local/kdblocaldatabase.h"
#include "manager/kdbstatementmgr.h"
#include "tables/kdbtablemanagers.h"

namespace kdb::testing {
namespace {

namespace fs = std::filesystem;

class RestoreFaultTest : public ::testing::Test {
 protected:
  RestoreFaultTest() {
    faults_.remove = [this](const std::string& name) { return refuse_journal_delete_ && name.ends_with(".KDBRst"); };
    engine_.Settings().SetConfigPath(folder_.Path());
    session_ = engine_.CreateSession<TKDBLocalSessionManager>(0);
    session_->Connect("host:1", "sql", "restore fault test");
    session_->Login("Administrator", kAdministratorPassword);
    TKDBDatabaseParams sales;
    sales.name = "Sales";
    sales.properties.path = "sales";
    CreateDatabase(*session_, sales);
    TKDBDatabaseManager* configuration = session_->OpenDatabase("Configuration", false);
    Run(*configuration, "CREATE STORE Vault AS LOCAL PATH '" + folder_.File("vault") + "'");
    session_->CloseDatabase(configuration);
    sales_ = &Open(*session_);
    Run(*sales_, "CREATE TABLE Items (ID INTEGER, Name VARCHAR(40), CONSTRAINT PK PRIMARY KEY (ID))");
    TKDBTableManager& items = sales_->TableManagers().Open("Items");
    auto values = items.NewValues();
    for (int32_t id = 1; id <= 500; ++id) {
      values->Value(1).SetInteger(id);
      values->Value(2).SetString("N" + std::to_string(id));
      items.Insert(*values);
    }
  }

  static TKDBLocalDatabaseManager& Open(TKDBLocalSessionManager& session) {
    return dynamic_cast<TKDBLocalDatabaseManager&>(*session.OpenDatabase("Sales", false));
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
  // The database's files but the lock file and the catalog's backup of its last rewrite.
  std::map<std::string, std::string> Files() {
    sales_->TableManagers().Clear();
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder_.File("sales"))) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".KDBLck") || (name.starts_with("KDBDatabase") && name.ends_with(".Old"))) continue;
      files[name] = ReadWholeFile(entry.path().string());
    }
    return files;
  }
  static bool HasExtra(TKDBLocalDatabaseManager& database) {
    return database.Catalog().DefaultSchema().FindTable("Items")->Columns().Find("Extra") != nullptr;
  }

  TempFolder folder_;
  bool refuse_journal_delete_ = false;  // before the engine, whose files ask the hook until it is gone
  TFileFaults faults_;
  TFaultyEngine engine_{faults_};
  TKDBLocalSessionManager* session_ = nullptr;
  TKDBLocalDatabaseManager* sales_ = nullptr;
};

TEST_F(RestoreFaultTest, AFailureAfterTheCatalogCommitPutsBackTheOldCatalogAndTables) {
  Run(*sales_, "BACKUP DATABASE Sales AS Old TO STORE Vault INCLUDE CATALOG");
  Run(*sales_, "ALTER TABLE Items ADD COLUMN Extra INTEGER");
  const std::map<std::string, std::string> before = Files();

  refuse_journal_delete_ = true;
  EXPECT_NE(ErrorOf([&] { Run(*sales_, "RESTORE DATABASE Sales FROM Old IN STORE Vault INCLUDE CATALOG"); }).first,
            0);
  refuse_journal_delete_ = false;
  EXPECT_TRUE(HasExtra(*sales_)) << "this session reads its catalog again";
  TKDBLocalSessionManager& other = *engine_.CreateSession<TKDBLocalSessionManager>(0);
  other.Connect("host:2", "sql", "restore fault test");
  other.Login("Administrator", kAdministratorPassword);
  EXPECT_TRUE(HasExtra(Open(other))) << "another session reads the catalog file";
  // The journal is left (its deletion was refused); the next open finds nothing else to put back.
  TKDBDatabaseManager* open = sales_;
  session_->CloseDatabase(open);
  sales_ = &Open(*session_);
  EXPECT_TRUE(Files() == before) << "the table files, the catalog file, and no copy or journal";
  EXPECT_TRUE(HasExtra(*sales_));
}

}  // namespace
}  // namespace kdb::testing
