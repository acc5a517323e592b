// VERIFY TABLE and REPAIR TABLE from SQL: their texts through the session, their statement result,
// the repair of an index that lacks a row's key, and the checks that open them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/local/sqlstatement_test_util.h"
#include "local/kdblocaldatabase.h"
#include "tables/kdbtablemanagers.h"

namespace kdb::testing {
namespace {

// Each test starts from Sales with Items(Code, Name), the primary key PK on Code, and the index
// ByName on Name.
class TableMaintainTest : public SqlStatementTest {
 protected:
  TableMaintainTest() {
    Run("CREATE DATABASE Sales PATH 'sales'");
    sales_ = &Open(sql_);
    Exec("CREATE TABLE Items (Code INTEGER NOT NULL, Name VARCHAR(20), CONSTRAINT PK PRIMARY KEY (Code))");
    Exec("CREATE INDEX ByName ON Items (Name)");
  }
  static TKDBLocalDatabaseManager& Open(TKDBLocalSessionManager& session) {
    return dynamic_cast<TKDBLocalDatabaseManager&>(*session.OpenDatabase("Sales", false));
  }
  // Prepares and runs one statement through `database` (Sales of the SQL session by default); returns
  // the statement's result.
  bool Exec(const std::string& sql, TKDBLocalDatabaseManager* database = nullptr) {
    // A null `database` means the SQL session's own Sales.
    TKDBLocalDatabaseManager& target = database != nullptr ? *database : *sales_;
    TKDBStatementManager* statement = target.PrepareStatement(sql);
    bool result = false;
    try {
      statement->Execute();
      // VERIFY returns true when it found a fault, and REPAIR returns true when it fixed one. A
      // sound table gives false for both.
      result = statement->StatementResult();
    } catch (...) {
      // The statement is freed through the session that owns `database`, so the clerk's statements
      // go back to the clerk's session.
      target.Session().FreeStatement(statement);
      throw;
    }
    target.Session().FreeStatement(statement);
    return result;
  }
  TKDBTableManager& Items() { return sales_->TableManagers().Open("Items"); }
  // Returns the index's position in the table layout, or -1 if the layout has no index of that
  // name.
  static int32_t IndexOf(const TKDBTableManager& table, const std::string& name) {
    for (size_t index = 0; index < table.Layout().indexes.size(); ++index) {
      if (table.Layout().indexes[index].name == name) return static_cast<int32_t>(index);
    }
    return -1;
  }
  // A substring test, because the texts around a finding are not checked.
  static bool Reported(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  TKDBLocalDatabaseManager* sales_ = nullptr;
};

TEST_F(TableMaintainTest, RepairRebuildsAnIndexThatLacksARowsKeyAndVerifyThenFindsNothing) {
  TKDBTableManager& items = Items();
  // Rows inserted in order on an empty table fill slots 1 to 12, so slot 5 holds Code 5.
  for (int32_t code = 1; code <= 12; ++code) {
    auto values = items.NewValues();
    values->Value(1).SetInteger(code);
    values->Value(2).SetString("Item" + std::to_string(code));
    items.Insert(*values);
  }
  TakeStatus();
  EXPECT_FALSE(Exec("VERIFY TABLE Items"));
  std::vector<std::string> status = TakeStatus();
  ASSERT_FALSE(status.empty());
  EXPECT_TRUE(status.front().starts_with("Verification of the table Items started at ")) << status.front();
  EXPECT_EQ(status.back(), "The table Items was verified successfully");

  // The statement verified through a manager of its own: the session's is made again.
  TKDBTableManager& damaged = Items();
  const int32_t by_name = IndexOf(damaged, "ByName");
  ASSERT_GE(by_name, 0);
  auto values = damaged.NewValues();
  ASSERT_TRUE(damaged.ReadRow(5, *values));
  // Takes row 5's key out of ByName while leaving the row in place. The index is then missing a
  // key while its pages stay sound.
  damaged.Indexes().BeginWrite();
  damaged.Indexes().DeleteKey(by_name, *values, 5);
  damaged.Indexes().EndWrite(false, true);

  // VERIFY appends "Not Fixed" to this finding and REPAIR appends "Fixed".
  const std::string finding = "(The index ByName is missing a required key (row 5)) - ";
  EXPECT_TRUE(Exec("VERIFY TABLE Items"));
  status = TakeStatus();
  EXPECT_TRUE(Reported(status, finding + "Not Fixed")) << ::testing::PrintToString(status);
  // STRUCTURE ONLY checks the pages, not whether each row has its keys, so it finds nothing here.
  EXPECT_FALSE(Exec("VERIFY TABLE Items STRUCTURE ONLY")) << "the index's pages are sound";

  EXPECT_TRUE(Exec("REPAIR TABLE Items"));
  status = TakeStatus();
  EXPECT_TRUE(Reported(status, finding + "Fixed")) << ::testing::PrintToString(status);
  EXPECT_TRUE(Reported(status, "Rebuilding index ByName"));
  EXPECT_EQ(status.back(), "The table Items was repaired successfully");
  EXPECT_FALSE(Exec("VERIFY TABLE Items"));
  EXPECT_FALSE(Exec("REPAIR TABLE Items")) << "nothing left to fix";

  TKDBTableManager& repaired = Items();
  auto name = repaired.NewValues();
  name->Value(2).SetString("Item5");
  // The rebuilt index finds "Item5" at row 5 again.
  EXPECT_EQ(repaired.FindKey(by_name, {&name->Value(2)}), 5);
}

TEST_F(TableMaintainTest, VerifyReportsEachStepOfTheTableAndTheProgressOfTheRows) {
  TKDBTableManager& items = Items();
  for (int32_t code = 1; code <= 300; ++code) {
    auto values = items.NewValues();
    values->Value(1).SetInteger(code);
    items.Insert(*values);
  }
  std::vector<int32_t> percents;
  sql_.Progress().Interval = 0;
  sql_.Events().OnProgress = [&](TKDBSessionManager&, int32_t percent, bool& go_on) {
    percents.push_back(percent);
    go_on = true;
  };
  TakeStatus();
  EXPECT_FALSE(Exec("VERIFY TABLE Items"));
  std::vector<std::string> steps;
  for (const std::string& text : TakeStatus()) {
    if (text.starts_with("Verifying")) steps.push_back(text);
  }
  // The rows come first, then the indexes in layout order (PK, then ByName), then the logical
  // check.
  EXPECT_EQ(steps, (std::vector<std::string>{"Verifying the table Items - rows (structure-only)...",
                                             "Verifying the table Items - index PK (structure-only)...",
                                             "Verifying the table Items - index ByName (structure-only)...",
                                             "Verifying table contents (logical)"}));
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  // 300 rows give at least one percent strictly between 0 and 100.
  EXPECT_TRUE(std::any_of(percents.begin(), percents.end(), [](int32_t percent) { return percent > 0 && percent < 100; }))
      << "the rows' progress, not only its start and end";
}

TEST_F(TableMaintainTest, TheStatementsNeedTheMaintainPrivilegeAndAKnownTable) {
  CreateUser("Clerk", "Clerk-Secret9");
  Run("GRANT SELECT ON DATABASE Sales TO Clerk");
  // Clerk has only SELECT, so both statements are refused with 503 and the statement text in
  // brackets.
  TKDBLocalDatabaseManager& clerk = Open(SqlSession("Clerk", "Clerk-Secret9"));
  for (const std::string sql : {"VERIFY TABLE Items", "REPAIR TABLE Items"}) {
    const auto [code, message] = ErrorOf([&] { Exec(sql, &clerk); });
    EXPECT_EQ(code, 503) << sql;
    EXPECT_NE(message.find("(" + sql + ")"), std::string::npos) << message;
  }
  Run("GRANT MAINTAIN ON DATABASE Sales TO Clerk");
  EXPECT_FALSE(Exec("VERIFY TABLE Items", &clerk));
  // An unknown table gives error 401. This check runs through the SQL session, not the clerk's.
  EXPECT_EQ(ErrorOf([&] { Exec("VERIFY TABLE Missing"); }).first, 401);
}

}  // namespace
}  // namespace kdb::testing
