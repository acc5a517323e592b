// An ALTER TABLE whose catalog commit fails after the rows were copied: when the catalog file kept
// its old content the copy is dropped and the table's files stay; when the catalog file already holds
// the new structure and a later step of the commit fails, the copy still replaces the table's files.
// Either way the next open finds files and catalog agreeing, with every row, and no copy or journal.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalog/kdbcatalog.h"
#include "engine/local/statement_test_util.h"
#include "files/kdbosfilemgr.h"
#include "frame/kdbstring.h"
#include "local/kdbconfigoperations.h"
#include "local/kdblocaldatabase.h"
#include "manager/kdbstatementmgr.h"
#include "manager/kdbenginemgr.h"
#include "manager/kdbsettings.h"
#include "tables/kdbtablemanagers.h"

namespace kdb::testing {
namespace {

// Where the armed fault strikes in the catalog commit.
enum class TCatalogFault { kNone, kWriteCatalogFile, kUnlockAfterWrite };

struct TFaultState {
  TCatalogFault armed = TCatalogFault::kNone;
  bool catalog_flushed = false;
  std::string catalog_extension;
  std::string lock_extension;
};

// A disk file that fails once where the state says: the first write of the catalog file, or the
// first lock-file unlock once the catalog file was flushed (the commit's release of its write lock).
class TFaultyFile : public TKDBOSFile {
 public:
  TFaultyFile(TKDBFileManager& manager, TFaultState& state) : TKDBOSFile(manager), state_(state) {}

  int32_t Write(int64_t position, const void* buffer, int32_t count) override {
    if (state_.armed == TCatalogFault::kWriteCatalogFile && Is(state_.catalog_extension)) {
      state_.armed = TCatalogFault::kNone;
      return 0;
    }
    return TKDBOSFile::Write(position, buffer, count);
  }
  void Flush() override {
    TKDBOSFile::Flush();
    if (state_.armed == TCatalogFault::kUnlockAfterWrite && Is(state_.catalog_extension)) state_.catalog_flushed = true;
  }
  bool UnlockRange(int64_t offset, int64_t length) override {
    const bool unlocked = TKDBOSFile::UnlockRange(offset, length);
    if (!state_.catalog_flushed || !Is(state_.lock_extension)) return unlocked;
    state_.armed = TCatalogFault::kNone;
    state_.catalog_flushed = false;
    return false;
  }

 private:
  bool Is(const std::string& extension) const {
    return Name().size() > extension.size() &&
           SameText(Name().substr(Name().size() - extension.size()), extension);
  }

  TFaultState& state_;
};

class TFaultyFileManager : public TKDBEngineOSFileManager {
 public:
  TFaultyFileManager(const TKDBEngineManager& engine, TFaultState& state)
      : TKDBEngineOSFileManager(engine), state_(state) {}
  std::unique_ptr<TKDBFile> CreateFileObject() override { return std::make_unique<TFaultyFile>(*this, state_); }

 private:
  TFaultState& state_;
};

class TFaultyEngine : public TKDBEngineManager {
 public:
  TFaultState state;

 protected:
  std::unique_ptr<TKDBFileManager> CreateOSFileManager() override {
    return std::make_unique<TFaultyFileManager>(*this, state);
  }
};

class TableAlterFaultTest : public ::testing::Test {
 protected:
  TableAlterFaultTest() {
    engine_.Settings().SetConfigPath(folder_.Path());
    engine_.state.catalog_extension = engine_.Settings().CatalogExtension();
    engine_.state.lock_extension = engine_.Settings().LockExtension();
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
  TFaultyEngine engine_;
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
    engine_.state.armed = c.fault;
    EXPECT_NE(ErrorOf([&] { Exec(sql); }).first, 0);
    EXPECT_EQ(engine_.state.armed, TCatalogFault::kNone) << "the fault struck";
    EXPECT_FALSE(std::filesystem::exists(folder_.File("sales/Items.KDBXch")));
    EXPECT_FALSE(std::filesystem::exists(folder_.File("sales/Items.KDBCopy")));

    Reopen();
    EXPECT_EQ(HasColumn("Extra"), c.altered != had_extra);
    EXPECT_EQ(Rows(), before);
  }
}

}  // namespace
}  // namespace kdb::testing
