// INSERT, UPDATE and DELETE through the local statement manager: rows affected and what the table
// holds afterwards, an indexed key changed by its own UPDATE, a statement failing half-way inside and
// outside a transaction, conversion errors naming the column, identity values returned through
// parameters, the progress callback stopping a statement, and the plan text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/local/sqlstatement_test_util.h"
#include "engine/test_errors.h"
#include "frame/kdberror.h"
#include "local/kdblocaldatabase.h"
#include "manager/kdbcursor.h"
#include "types/kdbparams.h"

namespace kdb::testing {
namespace {

class DmlTest : public SqlStatementTest {
 protected:
  DmlTest() {
    Run("CREATE DATABASE Sales PATH 'sales'");
    sales_ = &dynamic_cast<TKDBLocalDatabaseManager&>(*sql_.OpenDatabase("Sales", false));
    Exec("CREATE TABLE Items (Code INTEGER NOT NULL, Name VARCHAR(20) DEFAULT 'none', Qty INTEGER, "
         "CONSTRAINT PK PRIMARY KEY (Code))");
  }
  ~DmlTest() override {
    for (TKDBStatementManager* statement : statements_) sql_.FreeStatement(statement);
  }

  TKDBStatementManager& Prepare(const std::string& sql) {
    statements_.push_back(sales_->PrepareStatement(sql));
    return *statements_.back();
  }
  // Runs a statement; returns its rows affected.
  int64_t Exec(const std::string& sql) {
    TKDBStatementManager& statement = Prepare(sql);
    TKDBCursor* cursor = statement.Execute();
    if (cursor != nullptr) sql_.FreeCursor(cursor);
    return statement.RowsAffected();
  }
  // The rows of a query, each as its columns joined by "|" (NULL as "NULL"), without the row ID.
  std::vector<std::string> Rows(const std::string& sql) {
    TKDBStatementManager& statement = Prepare(sql);
    statement.RequestSensitive = false;
    TKDBCursor* cursor = statement.Execute();
    std::vector<std::string> rows;
    for (bool on = cursor->First(); on && !cursor->Eof(); on = cursor->Next()) {
      std::string row;
      for (int32_t c = 0; c < cursor->ColumnCount(); ++c) {
        if (cursor->ColumnName(c).rfind("__", 0) == 0) continue;  // the row ID
        if (!row.empty()) row += "|";
        row += cursor->Value(c).GetIsNull() ? "NULL" : cursor->Value(c).AsString();
      }
      rows.push_back(row);
    }
    sql_.FreeCursor(cursor);
    return rows;
  }
  bool VerifyFindsProblems(const std::string& table) {
    TKDBStatementManager& statement = Prepare("VERIFY TABLE " + table);
    statement.Execute();
    return statement.StatementResult();
  }
  // An INSERT of 500 rows with codes 1..500; with `failing`, the 500th repeats code 1.
  static std::string Insert500(bool failing) {
    std::string sql = "INSERT INTO Items (Code, Qty) VALUES ";
    for (int i = 1; i <= 500; ++i) {
      sql += (i > 1 ? ", (" : "(") + std::to_string(i == 500 && failing ? 1 : i) + ", " + std::to_string(i) + ")";
    }
    return sql;
  }

  TKDBLocalDatabaseManager* sales_ = nullptr;
  std::vector<TKDBStatementManager*> statements_;
};

TEST_F(DmlTest, InsertValuesFillsNamedColumnsAndDefaults) {
  EXPECT_EQ(Exec("INSERT INTO Items (Code, Qty) VALUES (1, 10), (2, 20)"), 2);
  EXPECT_EQ(Exec("INSERT INTO Items VALUES (3, 'bolt', 2 + 3)"), 1);
  EXPECT_EQ(Rows("SELECT Code, Name, Qty FROM Items ORDER BY Code"),
            (std::vector<std::string>{"1|none|10", "2|none|20", "3|bolt|5"}));
}

TEST_F(DmlTest, InsertFromQueryCopiesRowsByPosition) {
  Exec("INSERT INTO Items (Code, Qty) VALUES (1, 10), (2, 20), (3, 30)");
  Exec("CREATE TABLE Copy (N INTEGER, Q INTEGER)");
  EXPECT_EQ(Exec("INSERT INTO Copy SELECT Code * 10, Qty FROM Items WHERE Qty > 10"), 2);
  EXPECT_EQ(Rows("SELECT N, Q FROM Copy ORDER BY N"), (std::vector<std::string>{"20|20", "30|30"}));
}

TEST_F(DmlTest, UpdateOfAnIndexedKeyChangesEachRowOnce) {
  Exec("CREATE TABLE Keys (K INTEGER, V INTEGER)");
  Exec("CREATE INDEX ByK ON Keys (K)");
  std::string insert = "INSERT INTO Keys VALUES (0, 0)";
  for (int k = 1; k <= 200; ++k) insert += ", (" + std::to_string(k) + ", " + std::to_string(k) + ")";
  Exec(insert);
  EXPECT_EQ(Exec("UPDATE Keys SET K = K + 1000 WHERE K > 0"), 200);
  // Every moved key went up by exactly 1000, and the row with K = 0 stayed.
  EXPECT_EQ(Rows("SELECT COUNT(*), MIN(K - V), MAX(K - V) FROM Keys WHERE K > 0"),
            (std::vector<std::string>{"200|1000|1000"}));
  EXPECT_EQ(Rows("SELECT K FROM Keys WHERE K < 1000"), (std::vector<std::string>{"0"}));
  EXPECT_FALSE(VerifyFindsProblems("Keys"));
}

// Sub-queries in the WHERE condition run (they had given no rows); one over the target table itself
// sees the rows as they were before the statement changed any.
TEST_F(DmlTest, SubQueriesInTheWhereConditionSelectTheirRows) {
  Exec("INSERT INTO Items (Code, Qty) VALUES (1, 10), (2, 20), (3, 30)");
  Exec("CREATE TABLE Picks (Code INTEGER)");
  Exec("INSERT INTO Picks (Code) VALUES (2)");
  EXPECT_EQ(Exec("UPDATE Items SET Qty = 0 WHERE Code IN (SELECT Code FROM Picks)"), 1);
  EXPECT_EQ(Exec("DELETE FROM Items WHERE Qty > (SELECT MIN(Qty) FROM Items WHERE Qty > 0)"), 1);
  EXPECT_EQ(Rows("SELECT Code, Qty FROM Items ORDER BY Code"), (std::vector<std::string>{"1|10", "2|0"}));
}

TEST_F(DmlTest, UpdateAndDeleteChangeOnlyQualifyingRows) {
  Exec("INSERT INTO Items (Code, Qty) VALUES (1, 10), (2, 20), (3, 30)");
  EXPECT_EQ(Exec("UPDATE Items SET Qty = Qty + 1, Name = 'x' WHERE Code >= 2"), 2);
  EXPECT_EQ(Exec("UPDATE Items SET Qty = 0 WHERE Code > 100"), 0);
  // SET expressions see the row as read: Code and Qty swap.
  EXPECT_EQ(Exec("UPDATE Items SET Code = Qty, Qty = Code WHERE Code = 1"), 1);
  EXPECT_EQ(Exec("DELETE FROM Items WHERE Qty = 21"), 1);
  EXPECT_EQ(Rows("SELECT Code, Name, Qty FROM Items ORDER BY Code"),
            (std::vector<std::string>{"3|x|31", "10|none|1"}));
  EXPECT_EQ(Exec("DELETE FROM Items"), 2);
  EXPECT_TRUE(Rows("SELECT Code FROM Items").empty());
}

TEST_F(DmlTest, StatementFailingHalfWayOutsideATransactionChangesNothing) {
  Exec("INSERT INTO Items (Code, Qty) VALUES (1000, 0)");
  TKDBStatementManager& statement = Prepare(Insert500(true));
  EXPECT_EQ(ErrorOf([&] { statement.Execute(); }).first, 1004);
  EXPECT_EQ(statement.RowsAffected(), 499);
  EXPECT_EQ(Rows("SELECT Code FROM Items"), (std::vector<std::string>{"1000"}));
  EXPECT_FALSE(VerifyFindsProblems("Items"));
  // The table takes the rows afterwards: nothing of the failed statement is left behind.
  EXPECT_EQ(Exec(Insert500(false)), 500);
}

TEST_F(DmlTest, StatementFailingInsideATransactionLeavesItsRowsToTheTransaction) {
  sales_->StartTransaction({}, -1);
  TKDBStatementManager& statement = Prepare(Insert500(true));
  EXPECT_EQ(ErrorOf([&] { statement.Execute(); }).first, 1004);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM Items"), (std::vector<std::string>{"499"}));
  sales_->Rollback();
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM Items"), (std::vector<std::string>{"0"}));
  EXPECT_FALSE(VerifyFindsProblems("Items"));
}

TEST_F(DmlTest, ConversionErrorNamesTheColumn) {
  Exec("CREATE TABLE Small (S SMALLINT, N INTEGER)");
  for (const auto& [sql, column] : {std::pair{"INSERT INTO Small (N, S) VALUES (1, 100000)", "S"},
                                     {"INSERT INTO Small VALUES (1, 1e20)", "N"}}) {
    const auto [code, message] = ErrorOf([&] { Exec(sql); });
    EXPECT_EQ(code, 1011) << sql;
    EXPECT_EQ(message.rfind(std::string("An error occurred with the column ") + column + " (The value is out of the range", 0), 0u)
        << message;
  }
  Exec("INSERT INTO Small VALUES (1, 1)");
  EXPECT_EQ(ErrorOf([&] { Exec("UPDATE Small SET S = S + 40000"); }).first, 1011);
  EXPECT_EQ(Rows("SELECT S, N FROM Small"), (std::vector<std::string>{"1|1"}));
}

TEST_F(DmlTest, OutputParameterReceivesTheStoredIdentity) {
  Exec("CREATE TABLE Orders (ID INTEGER GENERATED ALWAYS AS IDENTITY, Item INTEGER)");
  Exec("INSERT INTO Orders (Item) VALUES (7), (8)");
  TKDBStatementManager& statement = Prepare("INSERT INTO Orders (ID, Item) VALUES (?, 9)");
  statement.Params()[0].SetKind(pkInputOutput);
  statement.Params()[0].SetIsNull(true);
  statement.Execute();
  const std::vector<std::string> stored = Rows("SELECT ID FROM Orders WHERE Item = 9");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(statement.Params()[0].AsString(), stored[0]);
  EXPECT_NE(stored[0], "NULL");
}

TEST_F(DmlTest, ProgressCallbackStopsAndKeepsTheRowsSoFar) {
  Exec("INSERT INTO Items (Code, Qty) VALUES (1, 1), (2, 2), (3, 3), (4, 4), (5, 5)");
  // The callback asks to stop at its first report: the row in hand is finished, no other is touched.
  sql_.Events().OnProgress = [&](TKDBSessionManager&, int32_t, bool& go_on) { go_on = false; };
  TKDBStatementManager& statement = Prepare("DELETE FROM Items");
  statement.RequestPlan = true;
  statement.Execute();
  sql_.Events().OnProgress = nullptr;
  const int64_t deleted = statement.RowsAffected();
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM Items"), (std::vector<std::string>{"4"}));
  EXPECT_NE(statement.PlanText().find("The execution was aborted, " + std::to_string(deleted) + " row(s) deleted"),
            std::string::npos)
      << statement.PlanText();
}

TEST_F(DmlTest, PlanNamesTheTargetAndTheFilter) {
  Exec("INSERT INTO Items (Code, Qty) VALUES (1, 10), (2, 20)");
  TKDBStatementManager& statement = Prepare("UPDATE Items SET Qty = 0 WHERE Code = 2");
  statement.RequestPlan = true;
  statement.Execute();
  const std::string plan = statement.PlanText();
  for (const char* line : {"SQL Update (Executed by KestrelDB 2.11 Build 1)", "Target Table\n------------\nItems: 2 rows",
                           "The following filter condition was applied to the Items table:", "1 row(s) updated in "}) {
    EXPECT_NE(plan.find(line), std::string::npos) << line << "\n" << plan;
  }
}

}  // namespace
}  // namespace kdb::testing
