// An ALTER TABLE whose catalog commit fails after the rows were copied: when the catalog file kept
// its old content the copy is dropped and the table's files stay; when the catalog file already holds
// the new structure and a later step of the commit fails, the copy still replaces the table's files.
// Either way the next open finds files and catalog agreeing, with every row, and no copy or journal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/kdbcatalog.h"
#include "engine/local/faulty_engine_test_util.h"
#include "engine/local/statement_test_util.h"
#include "local/kdbconfigoperations.h"
#include "local/kdblocaldatabase.h"
#include "manager/kdbstatementmgr.h"
#include "manager/kdbenginemgr.h"
#include "manager/kdbsettings.h"
#include "tables/kdbtablemanagers.h"

namespace kdb::testing {
namespace {

// Where the armed fault strikes in the catalog commit: the first write of the catalog file, or the
// first lock-file unlock once the catalog file was flushed (the commit's release of its write lock).
enum class TCatalogFault { kNone, kWriteCatalogFile, kUnlockAfterWrite };

class TableAlterFaultTest : public ::testing::Test {
 protected:
  TableAlterFaultTest() {
    engine_.Settings().SetConfigPath(folder_.Path());
    const std::string catalog = engine_.Settings().CatalogExtension();
    const std::string lock = engine_.Settings().LockExtension();
    faults_.write = [this, catalog](const std::string& name) {
      if (armed_ != TCatalogFault::kWriteCatalogFile || !NameEndsWith(name, catalog)) return false;
      armed_ = TCatalogFault::kNone;
      return true;
    };
    faults_.flush = [this, catalog](const std::string& name) {
      if (armed_ == TCatalogFault::kUnlockAfterWrite && NameEndsWith(name, catalog)) catalog_flushed_ = true;
    };
    faults_.unlock = [this, lock](const std::string& name) {
      if (!catalog_flushed_ || !NameEndsWith(name, lock)) return false;
      armed_ = TCatalogFault::kNone;
      catalog_flushed_ = false;
      return true;
    };
    session_ = engine_.CreateSession<TKDBLocalSessionManager>(0);
    session_->Connect("host:1", "sql", "alter fault test");
    session_->Login("Administrator", kAdministratorPassword);
    TKDBDatabaseParams sales;
    sales.name = "Sales";
    sales.properties.path = "sales";
    CreateDatabase(*session_, sales);
    Open();
    Exec("CREATE TABLE Items (ID INTEGER, Name VARCHAR(40), CONSTRAINT PK PRIMARY KEY (ID))");
    TKDBTableManager& items = sales_->TableManagers().Open("Items");
    auto values = items.NewValues();
    for (int32_t id = 1; id <= 20; ++id) {
      values->Value(1).SetInteger(id);
      values->Value(2).SetString("N" + std::to_string(id));
      items.Insert(*values);
    }
  }

  void Open() { sales_ = &dynamic_cast<TKDBLocalDatabaseManager&>(*session_->OpenDatabase("Sales", false)); }
  void Reopen() {
    TKDBDatabaseManager* open = sales_;
    session_->CloseDatabase(open);
    Open();
  }
  void Exec(const std::string& sql) {
    TKDBStatementManager* statement = sales_->PrepareStatement(sql);
    try {
      statement->Execute();
    } catch (...) {
      session_->FreeStatement(statement);
      throw;
    }
    session_->FreeStatement(statement);
  }
  // "ID|Name" of every row, read through the columns as the catalog places them now: whole only when
  // the files follow the catalog.
  std::vector<std::string> Rows() {
    TKDBTableManager& items = sales_->TableManagers().Open("Items");
    const std::vector<TKDBStoredColumn>& columns = items.Layout().columns;
    const auto place = [&](const std::string& name) {
      for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name == name) return static_cast<int32_t>(i);
      }
      return -1;
    };
    const int32_t id = place("ID");
    const int32_t name = place("Name");
    std::vector<std::string> rows;
    auto values = items.NewValues();
    for (int32_t row = 1; row <= items.Rows().BlockCount(); ++row) {
      if (items.ReadRow(row, *values)) rows.push_back(values->Value(id).AsString() + "|" + values->Value(name).AsString());
    }
    return rows;
  }
  bool HasColumn(const std::string& name) {
    return sales_->Catalog().DefaultSchema().FindTable("Items")->Columns().Find(name) != nullptr;
  }

  TempFolder folder_;
  // Before the engine, whose files ask the hooks until it is gone.
  TCatalogFault armed_ = TCatalogFault::kNone;
  bool catalog_flushed_ = false;
  TFileFaults faults_;
  TFaultyEngine engine_{faults_};
  TKDBLocalSessionManager* session_ = nullptr;
  TKDBLocalDatabaseManager* sales_ = nullptr;
};

TEST_F(TableAlterFaultTest, AFailedCatalogCommitLeavesFilesAndCatalogAgreeing) {
  struct Case {
    TCatalogFault fault;
    bool altered;  // whether the table ends up with the new structure
  };
  const Case cases[] = {{TCatalogFault::kWriteCatalogFile, false}, {TCatalogFault::kUnlockAfterWrite, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    const std::vector<std::string> before = Rows();
    ASSERT_EQ(before.size(), 20u);
    const bool had_extra = HasColumn("Extra");
    // The new column goes first so that the copy's rows differ from the table's in layout.
    const std::string sql = had_extra ? "ALTER TABLE Items DROP COLUMN Extra"
                                      : "ALTER TABLE Items ADD COLUMN Extra INTEGER AT 1";
    armed_ = c.fault;
    EXPECT_NE(ErrorOf([&] { Exec(sql); }).first, 0);
    EXPECT_EQ(armed_, TCatalogFault::kNone) << "the fault struck";
    EXPECT_FALSE(std::filesystem::exists(folder_.File("sales/Items.KDBXch")));
    EXPECT_FALSE(std::filesystem::exists(folder_.File("sales/Items.KDBCopy")));

    Reopen();
    EXPECT_EQ(HasColumn("Extra"), c.altered != had_extra);
    EXPECT_EQ(Rows(), before);
  }
}

}  // namespace
}  // namespace kdb::testing
