// SELECT through the local statement manager: whether a result is sensitive and which index orders
// it, the rows of queries over one table (filters, ORDER BY, DISTINCT, RANGE, parameters, grouping
// and aggregates), what other sessions' commits do to sensitive and insensitive results, constrained
// results, the plan text, the progress callback stopping a run, and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "catalog/kdbcatalog.h"
#include "cursors/kdblocalcursor.h"
#include "engine/local/sqlstatement_test_util.h"
#include "engine/query/query_test_fixture.h"
#include "engine/test_errors.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalstatement.h"
#include "tables/kdbtablemgr.h"
#include "manager/kdbcursor.h"
#include "storage/kdbindex.h"

namespace kdb::testing {
namespace {

// The line of the plan that says how the result was ordered, or that it was insensitive.
std::string OrderLine(const std::string& plan) {
  // Looks for the ordered-by text first, then the insensitive text, and cuts from the match up to
  // the next newline; with no newline, find gives npos and substr takes the rest of the plan.
  for (const std::string& line : {std::string("The result set was ordered using "),
                                  std::string("The result set was insensitive and read-only")}) {
    const size_t at = plan.find(line);
    if (at != std::string::npos) return plan.substr(at, plan.find('\n', at) - at);
  }
  // Neither text found: an empty string, which matches no case's expected order.
  return "";
}

// A result is sensitive only when its order line names an index or the table's natural order; each
// case pairs a query and the sensitivity asked for with the order line expected.
TEST_F(QueryManagerTest, ResultIsSensitiveOnlyWhenTheRulesAllowAndIsOrderedByTheMatchingIndex) {
  const std::string insensitive = "The result set was insensitive and read-only";
  struct Case {
    std::string sql;
    bool requested;
    std::string order;  // the plan's order line, or `insensitive`
  };
  // The primary key's index is the one the table made for PK_Items.
  TKDBTableManager& items = sales_->OpenTable("Items");
  std::string primary;
  for (const auto& constraint : items.Rules().constraints) {
    // The constraint stores the index's position in the layout, so the name comes from indexes at
    // that position; if several constraints were primary keys the last would win.
    if (constraint.type == ctPrimaryKey) primary = items.Layout().indexes[static_cast<size_t>(constraint.index)].name;
  }
  // Without a primary key, by_primary would name no index and the expectations would be
  // meaningless.
  ASSERT_FALSE(primary.empty());
  const std::string by_primary = "The result set was ordered using the index " + primary;
  // By these cases, descending order, ordering by a column with no index, an alias that shadows a
  // column, DISTINCT on a non-unique column, aggregates, expressions, RANGE, subqueries and UNION
  // all give an insensitive result, even when an index on the name exists.
  const std::vector<Case> cases{
      {"SELECT * FROM Items", true, by_primary},
      {"SELECT * FROM Items", false, insensitive},
      {"SELECT ID, Name FROM Items WHERE Qty > 2", true, by_primary},
      {"SELECT * FROM Items ORDER BY Name", true, "The result set was ordered using the index IX_Name"},
      {"SELECT * FROM Items ORDER BY Name DESC", true, insensitive},
      {"SELECT * FROM Items ORDER BY Qty", true, insensitive},
      {"SELECT Qty AS Name FROM Items ORDER BY Name", true, insensitive},
      {"SELECT DISTINCT ID FROM Items", true, by_primary},
      {"SELECT DISTINCT Name FROM Items", true, insensitive},
      {"SELECT COUNT(*) FROM Items", true, insensitive},
      {"SELECT Name, COUNT(*) FROM Items GROUP BY Name", true, insensitive},
      {"SELECT Qty * 2 FROM Items", true, insensitive},
      {"SELECT * FROM Items RANGE 1 TO 2", true, insensitive},
      {"SELECT * FROM Notes", true, "The result set was ordered using the table's natural order"},
      {"SELECT * FROM Items WHERE ID IN (SELECT ItemID FROM Orders)", true, insensitive},
      {"SELECT * FROM Items i WHERE EXISTS (SELECT * FROM Orders o WHERE o.ItemID = i.ID)", true, insensitive},
      {"SELECT * FROM Items UNION ALL SELECT * FROM Items", true, insensitive},
  };
  for (const Case& c : cases) {
    TKDBStatementManager& statement = Prepare(c.sql, c.requested);
    TKDBCursor& cursor = Execute(statement);
    // Sensitivity, the cursor's read-only flag and the plan's order line must all tell the same
    // story for each query.
    EXPECT_EQ(statement.ResultIsSensitive(), c.order != insensitive) << c.sql;
    EXPECT_EQ(cursor.ReadOnly(), c.order == insensitive) << c.sql;
    EXPECT_EQ(OrderLine(statement.PlanText()), c.order) << c.sql;
  }
}

TEST_F(QueryManagerTest, QueriesGiveTheirRowsInOrder) {
  struct Case {
    std::string sql;
    std::vector<std::string> rows;
  };
  // Rows are written as column values joined by '|', with NULL for a null. Sample data as the
  // cases show it: Qty by ID is 1:3, 2:5, 3:1, 4:5, 5:2, 6:4, and ID 5 has no name. So RANGE 2 TO
  // 3 over Qty, ID order (1,5,3,2,6,4 by Qty 1,2,3,4,5,5 gives IDs 3,5,1,6,2,4) takes the second
  // and third, 5 and 1; AVG over Qty 5,4,5 is 14/3, and SUM DISTINCT is 4+5=9.
  const std::vector<Case> cases{
      {"SELECT Name, Qty FROM Items WHERE Qty >= 3 ORDER BY Qty DESC, ID",
       {"banana|5", "cherry|5", "banana|4", "apple|3"}},
      {"SELECT DISTINCT Name FROM Items ORDER BY Name", {"NULL", "apple", "banana", "cherry"}},
      {"SELECT ID FROM Items WHERE Name LIKE 'b%' ORDER BY ID", {"2", "6"}},
      {"SELECT ID, Qty * 10 AS Ten FROM Items WHERE ID IN (1, 3) ORDER BY Ten DESC", {"1|30", "3|10"}},
      // A number orders by the select item at that position.
      {"SELECT Name, Qty FROM Items WHERE Qty >= 3 ORDER BY 2 DESC, 1",
       {"banana|5", "cherry|5", "banana|4", "apple|3"}},
      {"SELECT ID, -Qty FROM Items WHERE ID < 4 ORDER BY 2", {"2|-5", "1|-3", "3|-1"}},
      {"SELECT ID FROM Items ORDER BY Qty, ID RANGE 2 TO 3", {"5", "1"}},
      {"SELECT ID FROM Items WHERE Name IS NULL", {"5"}},
      {"SELECT Items.* FROM Items WHERE ID = 4", {"4|cherry|5"}},
      {"SELECT 1 + 2 AS Three", {"3"}},
      {"SELECT Name, COUNT(*) AS N, SUM(Qty) AS S, MIN(Qty) AS Lo, MAX(Qty) AS Hi FROM Items GROUP BY Name "
       "ORDER BY Name",
       {"NULL|1|2|2|2", "apple|2|4|1|3", "banana|2|9|4|5", "cherry|1|5|5|5"}},
      {"SELECT COUNT(DISTINCT Qty), COUNT(Name), COUNT(*) FROM Items", {"5|5|6"}},
      {"SELECT AVG(Qty), SUM(DISTINCT Qty) FROM Items WHERE Qty >= 4", {"4.666666666666667|9"}},
      {"SELECT LIST(Name), STDDEV(Qty) FROM Items WHERE ID > 2 AND Qty > 3", {"cherry,banana|0.7071067811865476"}},
      {"SELECT Name FROM Items GROUP BY Name HAVING COUNT(*) > 1 ORDER BY Name", {"apple", "banana"}},
      {"SELECT Name, SUM(Qty) FROM Items WHERE ID > 1 GROUP BY Name ORDER BY SUM(Qty) DESC",
       {"banana|9", "cherry|5", "NULL|2", "apple|1"}},
      {"SELECT COUNT(*), SUM(Qty) FROM Items WHERE Qty > 100", {"0|NULL"}},
      {"SELECT COUNT(*), MAX(N) FROM Empty", {"0|NULL"}},
      {"SELECT N FROM Empty GROUP BY N", {}},
  };
  // An empty group set gives no rows, yet an aggregate without GROUP BY gives one row: COUNT 0 and
  // NULL for SUM or MAX.
  for (const Case& c : cases) EXPECT_EQ(Rows(Select(c.sql)), c.rows) << c.sql;
}

TEST_F(QueryManagerTest, JoinsGiveTheirRows) {
  struct Case {
    std::string sql;
    std::vector<std::string> rows;
  };
  // Orders 10 to 12 point at items 1, 2 and 2 with amounts 100, 200 and 250; order 13 points at no
  // item, so it shows NULL on the right join.
  const std::vector<Case> cases{
      {"SELECT o.OrderID, i.Name FROM Orders o INNER JOIN Items i ON i.ID = o.ItemID ORDER BY o.OrderID",
       {"10|apple", "11|banana", "12|banana"}},
      {"SELECT i.ID, o.OrderID FROM Items i LEFT OUTER JOIN Orders o ON o.ItemID = i.ID ORDER BY i.ID, o.OrderID",
       {"1|10", "2|11", "2|12", "3|NULL", "4|NULL", "5|NULL", "6|NULL"}},
      {"SELECT o.OrderID, i.Name FROM Items i RIGHT JOIN Orders o ON i.ID = o.ItemID ORDER BY o.OrderID",
       {"10|apple", "11|banana", "12|banana", "13|NULL"}},
      {"SELECT i.Name, o.Amount FROM Items i, Orders o WHERE o.ItemID = i.ID AND o.Amount > 150 ORDER BY o.Amount",
       {"banana|200", "banana|250"}},
      {"SELECT i.ID FROM Items i LEFT JOIN Orders o ON o.ItemID = i.ID WHERE o.OrderID IS NULL AND i.Qty > 1 "
       "ORDER BY i.ID",
       {"4", "5", "6"}},
      {"SELECT i.Name, SUM(o.Amount) FROM Items i JOIN Orders o ON o.ItemID = i.ID GROUP BY i.Name ORDER BY i.Name",
       {"apple|100", "banana|450"}},
      // NULL keys come first in either direction; the four NULL rows are one.
      {"SELECT DISTINCT o.OrderID FROM Items i LEFT JOIN Orders o ON o.ItemID = i.ID ORDER BY o.OrderID DESC",
       {"NULL", "12", "11", "10"}},
      {"SELECT * FROM Items i JOIN Orders o ON o.ItemID = i.ID WHERE o.OrderID = 10", {"1|apple|3|10|1|100"}},
      {"SELECT o.*, i.ID FROM Orders o, Items i WHERE i.ID = o.ItemID AND i.Name = 'apple'", {"10|1|100|1"}},
  };
  // Each query is run fresh; a mismatch prints its SQL.
  for (const Case& c : cases) EXPECT_EQ(Rows(Select(c.sql)), c.rows) << c.sql;
}

// Checks the plan's wording for a left join: the filter on Items alone is applied during the row
// scan, the filter over both tables while rows are generated, and Orders is reached through its
// IX_Item index.
TEST_F(QueryManagerTest, JoinPlanNamesTheDriverAndFindsTheJoinedRowsThroughTheIndex) {
  TKDBStatementManager& statement =
      Prepare("SELECT i.Name, o.Amount FROM Items i LEFT OUTER JOIN Orders o ON o.ItemID = i.ID WHERE i.Qty > 2 "
              "AND o.Amount + i.Qty > 0");
  Execute(statement);
  const std::string plan = statement.PlanText();
  // Each fragment stops before the scan counts and times, so only their presence is checked and
  // the numbers are left free.
  for (const std::string& wanted : {
           std::string("Source Tables\n-------------\nItems AS i: 6 rows\nOrders AS o: 4 rows\n"),
           std::string("The following filter condition was applied to the Items table:\n\ni.Qty > 2\n\n"
                       "Row scan (Items): 6 rows, "),
           std::string("The following filter condition was applied to the result set rows as they were "
                       "generated:\n\no.Amount + i.Qty > 0\n"),
           std::string("Joins\n-----\nThe driver table was the Items table\n\n"
                       "The Orders table was joined to the Items table with the left outer join expression:\n\n"
                       "o.ItemID = i.ID\n\nIndex scan (Orders.IX_Item): "),
       }) {
    EXPECT_NE(plan.find(wanted), std::string::npos) << wanted << "\n---\n" << plan;
  }
}

// The inner join is reordered to drive from Orders, which has four rows against six in Items;
// NOJOINOPTIMIZE and the left join keep Items as the driver.
TEST_F(QueryManagerTest, OptimizerDrivesTheInnerJoinFromTheSmallerTableUnlessTold) {
  const std::string join = "SELECT i.Name, o.OrderID FROM Items i JOIN Orders o ON o.ItemID = i.ID";
  struct Case {
    std::string sql;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {join,
       {"The driver table was the Orders table",
        "The Items table was joined to the Orders table with the inner join expression:\n\no.ItemID = i.ID\n\n"
        "Index scan (Items.",
        "The optimizer attempted to re-order the joins to a more optimal order\n"
        "The optimizer successfully re-ordered the joins into this more optimal order:\n\nOrders\nItems\n"}},
      {join + " NOJOINOPTIMIZE",
       {"The driver table was the Items table",
        "The NOJOINOPTIMIZE clause was used and the optimizer left the joins in their declared order"}},
      {"SELECT i.Name, o.OrderID FROM Items i LEFT JOIN Orders o ON o.ItemID = i.ID",
       {"The driver table was the Items table"}},
  };
  std::vector<std::vector<std::string>> results;
  for (const Case& c : cases) {
    TKDBStatementManager& statement = Prepare(c.sql);
    results.push_back(Rows(Execute(statement)));
    for (const std::string& line : c.lines) {
      EXPECT_NE(statement.PlanText().find(line), std::string::npos) << c.sql << "\n" << line << "\n---\n" << statement.PlanText();
    }
    // Outer joins keep their order: the optimizer does not try.
    EXPECT_EQ(statement.PlanText().find("The optimizer attempted") == std::string::npos, &c != &cases.front())
        << statement.PlanText();
  }
  // The declared order visits the items in row order; the optimized one finds the same rows.
  EXPECT_EQ(results[1], (std::vector<std::string>{"apple|10", "banana|11", "banana|12"}));
  // The reordered join visits rows in Orders order, so its rows are sorted before they are
  // compared with the declared order.
  std::sort(results[0].begin(), results[0].end());
  EXPECT_EQ(results[0], results[1]);
}

// One prepared statement is run twice with new parameter values; the plan must use an index scan
// and no row scan, even though the condition is an OR over two columns.
TEST_F(QueryManagerTest, ParametersSelectThroughTheIndexAndTakeNewValuesEachRun) {
  TKDBStatementManager& statement = Prepare("SELECT Name FROM Items WHERE ID = ? OR Name = ?");
  ASSERT_EQ(statement.Params().Count(), 2);
  statement.Params()[0].SetInteger(2);
  statement.Params()[1].SetString("cherry");
  EXPECT_EQ(Rows(Execute(statement)), (std::vector<std::string>{"banana", "cherry"}));
  EXPECT_NE(statement.PlanText().find("Index scan (Items.IX_Name)"), std::string::npos) << statement.PlanText();
  EXPECT_EQ(statement.PlanText().find("Row scan"), std::string::npos) << statement.PlanText();
  statement.Params()[0].SetInteger(5);
  statement.Params()[1].SetString("apple");
  // Item 5 has a null name, shown as NULL, and apple matches items 1 and 3, so three rows;
  // RowsAffected counts them.
  EXPECT_EQ(Rows(Execute(statement)), (std::vector<std::string>{"apple", "apple", "NULL"}));
  EXPECT_EQ(statement.RowsAffected(), 3);
}

// Another session commits two rows: damson with Qty 9 passes the filter, elder with Qty 1 does
// not, so the sensitive result grows from 4 to 5 after Refresh while the insensitive copy keeps
// its 4.
TEST_F(QueryManagerTest, SensitiveResultSeesOtherSessionsCommitsAfterRefreshInsensitiveDoesNot) {
  TKDBCursor& live = Select("SELECT * FROM Items WHERE Qty > 2", true);
  TKDBCursor& copy = Select("SELECT * FROM Items WHERE Qty > 2", false);
  EXPECT_EQ(live.RowCount(), 4);
  EXPECT_EQ(copy.RowCount(), 4);
  TKDBLocalSessionManager& other = SqlSession("Administrator", kAdministratorPassword);
  TKDBLocalDatabaseManager& other_sales = Open(other);
  Insert(other_sales, {7, "damson", 9});
  Insert(other_sales, {8, "elder", 1});
  live.Refresh();
  copy.Refresh();
  EXPECT_EQ(live.RowCount(), 5);
  EXPECT_EQ(Rows(copy).size(), 4u);
  // Damson has the highest ID, so in the key order it comes last.
  ASSERT_TRUE(live.Last());
  EXPECT_EQ(live.Value(kName).AsString(), "damson");
}

// With Constrained set, an update or insert that would leave a row outside Qty > 2 fails with
// 1009; the insert with Qty 7 passes, taking the result from four rows to five.
TEST_F(QueryManagerTest, ConstrainedResultRefusesRowsOutsideTheCondition) {
  TKDBStatementManager& statement = Prepare("SELECT * FROM Items WHERE Qty > 2", true);
  statement.Constrained = true;
  TKDBCursor& cursor = Execute(statement);
  ASSERT_TRUE(cursor.First());
  cursor.Value(kQty).SetInteger(1);
  EXPECT_EQ(ErrorOf([&] { cursor.UpdateRow(); }).first, 1009);
  // Discards the refused change before a new row is started.
  cursor.CancelRow();
  cursor.InitializeRow();
  cursor.Value(kID).SetInteger(9);
  cursor.Value(kQty).SetInteger(0);
  EXPECT_EQ(ErrorOf([&] { cursor.InsertRow(); }).first, 1009);
  cursor.Value(kQty).SetInteger(7);
  cursor.InsertRow();
  EXPECT_EQ(cursor.RowCount(), 5);
  // Without the constraint the same update goes through and the row leaves the result.
  TKDBCursor& loose = Select("SELECT * FROM Items WHERE Qty > 2", true);
  ASSERT_TRUE(loose.First());
  loose.Value(kQty).SetInteger(1);
  // Of the five rows that now pass the filter, the updated one no longer does, leaving four.
  loose.UpdateRow();
  EXPECT_EQ(loose.RowCount(), 4);
}

TEST_F(QueryManagerTest, PlanTextDescribesTheRun) {
  TKDBStatementManager& statement = Prepare("SELECT COUNT(*) FROM Empty");
  Execute(statement);
  const std::string rule(80, '=');
  const std::string plan = statement.PlanText();
  // 81 is the 80-character rule plus its newline, and 48 is the title line plus the blank line
  // after it.
  EXPECT_EQ(plan.substr(0, 81 + 48),
            rule + "\nSQL Query (Executed by KestrelDB 2.11 Build 1)\n\n")
      << plan;
  EXPECT_NE(plan.find("Source Tables\n-------------\nEmpty: 0 rows\n"), std::string::npos) << plan;
  // COUNT(*) gives exactly one row even over an empty table, and the plan says so.
  EXPECT_NE(plan.find("Result Set\n----------\nThe result set was insensitive and read-only\n"
                      "The result set consisted of one row\n"),
            std::string::npos)
      << plan;
  EXPECT_NE(plan.find(rule + "\n1 row(s) returned in "), std::string::npos) << plan;

  TKDBStatementManager& filtered = Prepare("SELECT Name FROM Items WHERE Qty = 5 ORDER BY Name");
  Execute(filtered);
  const std::string lines = filtered.PlanText();
  EXPECT_NE(lines.find("The result set consisted of zero or more rows"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Filtering\n---------\nThe following filter condition was applied to the Items table:\n\n"
                       "Qty = 5\n\nRow scan (Items): 6 rows, "),
            std::string::npos)
      << lines;
  // The filter on Qty ran as a row scan, so the plan suggests an index on Qty.
  EXPECT_NE(lines.find("Hint: Create index(es) (Items) on column(s) Qty for possible better performance"),
            std::string::npos)
      << lines;
}

TEST_F(QueryManagerTest, ProgressCallbackStopsTheRunWithTheRowsSoFar) {
  // The callback lets the first `allowed` reports pass.
  int32_t allowed = 0;
  // Post-decrement: with allowed at 0 the first report already says stop; with 1000 the first
  // thousand reports pass.
  sql_.Events().OnProgress = [&](TKDBSessionManager&, int32_t, bool& go_on) { go_on = allowed-- > 0; };
  for (const std::string sql : {"SELECT ID FROM Items", "SELECT i.ID FROM Items i JOIN Orders o ON o.ItemID = i.ID"}) {
    // Reset for each query, so each run is stopped at its first report.
    allowed = 0;
    TKDBStatementManager& statement = Prepare(sql);
    TKDBCursor& cursor = Execute(statement);
    // The run stops before any row is kept, so both the cursor and the affected count are zero.
    EXPECT_EQ(cursor.RowCount(), 0) << sql;
    EXPECT_EQ(statement.RowsAffected(), 0) << sql;
    EXPECT_NE(statement.PlanText().find("The execution was aborted, 0 row(s) returned in "), std::string::npos) << sql;
    EXPECT_NE(std::find(status_.begin(), status_.end(),
                        ExecutedStatusText("statement", 0, statement.ExecutionTime(), false)),
              status_.end())
        << sql;
  }
  // Left to run, the same join gives its rows.
  allowed = 1000;
  // NOJOINOPTIMIZE keeps Items as the driver, so the rows come in item order: 1, then 2 twice.
  EXPECT_EQ(Rows(Select("SELECT i.ID FROM Items i JOIN Orders o ON o.ItemID = i.ID NOJOINOPTIMIZE")),
            (std::vector<std::string>{"1", "2", "2"}));
}

TEST_F(QueryManagerTest, FreeingAnInsensitiveResultDropsItsTable) {
  // Executed directly rather than through the fixture, so the test frees this cursor itself.
  TKDBCursor* cursor = Prepare("SELECT Name FROM Items").Execute();
  const auto result_tables = [&] {
    int32_t count = 0;
    auto& tables = sales_->Catalog().DefaultSchema().TemporaryTables();
    // rfind from position 0 tests only for the "__Query" prefix, so only the temporary tables of
    // results are counted.
    for (int32_t i = 0; i < tables.Count(); ++i) count += tables.At(i).Name().rfind("__Query", 0) == 0 ? 1 : 0;
    return count;
  };
  EXPECT_EQ(result_tables(), 1);
  // Freeing the cursor also drops its temporary table.
  sql_.FreeCursor(cursor);
  EXPECT_EQ(result_tables(), 0);
}

TEST_F(QueryManagerTest, BadQueriesGiveTheEngineErrors) {
  struct Case {
    std::string sql;
    int32_t code;
  };
  // 700 covers unknown columns, type mismatches and a UNION whose sides have different column
  // counts; 1011 is the failed cast and 900 the mixed joins.
  const std::vector<Case> cases{
      {"SELECT Nope FROM Items", 700},
      {"SELECT SUM(Name) FROM Items", 700},
      {"SELECT Name FROM Items WHERE Qty = 'x'", 700},
      {"SELECT CAST(Name AS INTEGER) FROM Items", 1011},
      {"SELECT * FROM Items i JOIN Notes n ON n.Text = i.Name RIGHT JOIN Empty e ON e.N = i.ID", 900},
      {"SELECT ID FROM Items UNION SELECT ID, Qty FROM Items", 700},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { Select(c.sql); }).first, c.code) << c.sql;
  }
  // A table dropped after the statement was prepared does not exist.
  TKDBStatementManager& notes = Prepare("SELECT * FROM Notes");
  // The table goes after Prepare succeeded, so the missing table is found only when Execute runs,
  // giving 401.
  sales_->DropTable("Notes");
  EXPECT_EQ(ErrorOf([&] { notes.Execute(); }).first, 401);
  // A failed run leaves no cursor and no result table behind.
  EXPECT_EQ(sql_.Cursors().Count(), 0);
}

}  // namespace
}  // namespace kdb::testing
