// A query killed half-way: the database peer program runs an insensitive SELECT and is killed with
// SIGKILL at its first progress report, while it fills its result table. The source table's files
// are as they were, and the database opens and answers the same query in full.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "engine/files/files_test_util.h"
#include "engine/local/sales_process_test_util.h"
#include "lockpeer/lockpeer_client.h"
#include "manager/kdbcursor.h"
#include "tables/kdbtablemanagers.h"

namespace kdb {
namespace {

namespace fs = std::filesystem;
using testing::LockPeer;

constexpr int32_t kRows = 4000;

class QueryProcessTest : public ::testing::Test {
 protected:
  QueryProcessTest() {
    testing::CreateSalesDatabase(folder_.Path());
    process_ = std::make_unique<testing::SalesProcess>(folder_.Path());
    process_->Execute("CREATE TABLE Items (ID INTEGER, Name VARCHAR(60), PRIMARY KEY (ID))");
    TKDBTableManager& items = process_->sales->OpenTable("Items");
    for (int32_t id = 1; id <= kRows; ++id) {
      auto values = items.NewValues();
      values->Value(1).SetInteger(id);
      values->Value(2).SetString("item " + std::to_string(id % 97));
      items.Insert(*values);
    }
  }

  // The database's files (the lock file aside), with the session's table managers closed.
  std::map<std::string, std::string> Files() {
    process_->sales->TableManagers().Clear();
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder_.File("sales"))) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".KDBLck")) files[name] = testing::ReadWholeFile(entry.path().string());
    }
    return files;
  }

  testing::TempFolder folder_;
  std::unique_ptr<testing::SalesProcess> process_;
};

TEST_F(QueryProcessTest, AKilledQueryLeavesItsSourceAsItWas) {
  const std::string query = "SELECT Name, ID FROM Items ORDER BY Name DESC, ID";
  const std::map<std::string, std::string> before = Files();
  {
    LockPeer peer;
    ASSERT_EQ(peer.Ask("open " + folder_.Path()), "ok");
    ASSERT_EQ(peer.Ask("stall " + query), "stalled");
    peer.Kill();
  }
  TKDBLocalSessionManager& session = *process_->session;
  TKDBDatabaseManager* sales = process_->sales;
  session.CloseDatabase(sales);
  process_->sales = &dynamic_cast<TKDBLocalDatabaseManager&>(*session.OpenDatabase("Sales", false));
  EXPECT_TRUE(Files() == before);
  TKDBStatementManager* statement = process_->sales->PrepareStatement(query);
  TKDBCursor* cursor = statement->Execute();
  EXPECT_FALSE(statement->ResultIsSensitive());
  EXPECT_EQ(cursor->RowCount(), kRows);
  ASSERT_TRUE(cursor->First());
  EXPECT_EQ(cursor->Value(1).AsString(), "item 96");
  session.FreeCursor(cursor);
  session.FreeStatement(statement);
}

}  // namespace
}  // namespace kdb
