// Sub-queries: IN, EXISTS and scalar sub-queries, correlated or not, in WHERE, select lists, join
// conditions and HAVING, nested, with their NULL rules and the error of a scalar sub-query that gives
// more than one row; derived tables as sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/query/query_test_fixture.h"
#include "engine/test_errors.h"

namespace kdb::testing {
namespace {

using SubqueryTest = QueryManagerTest;

// Items: 1 apple 3, 2 banana 5, 3 apple 1, 4 cherry 5, 5 NULL 2, 6 banana 4.
// Orders (OrderID, ItemID, Amount): 10 1 100, 11 2 200, 12 2 250, 13 9 50.
TEST_F(SubqueryTest, SubqueriesGiveTheirRows) {
  struct Case {
    std::string sql;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases{
      {"SELECT ID FROM Items WHERE ID IN (SELECT ItemID FROM Orders) ORDER BY ID", {"1", "2"}},
      {"SELECT ID FROM Items WHERE ID NOT IN (SELECT ItemID FROM Orders) ORDER BY ID", {"3", "4", "5", "6"}},
      // A NULL among the values makes NOT IN unknown for every row that matches none of them.
      {"SELECT ID FROM Items WHERE Name NOT IN (SELECT Name FROM Items WHERE ID > 4)", {}},
      {"SELECT ID FROM Items WHERE Name IN (SELECT DISTINCT Name FROM Items WHERE Qty > 3 ORDER BY Name) ORDER BY ID",
       {"2", "4", "6"}},
      {"SELECT ID FROM Items i WHERE EXISTS (SELECT * FROM Orders o WHERE o.ItemID = i.ID) ORDER BY ID", {"1", "2"}},
      {"SELECT ID FROM Items i WHERE NOT EXISTS (SELECT * FROM Orders o WHERE o.ItemID = i.ID) ORDER BY ID",
       {"3", "4", "5", "6"}},
      {"SELECT ID, (SELECT SUM(Amount) FROM Orders o WHERE o.ItemID = i.ID) AS Total FROM Items i ORDER BY ID",
       {"1|100", "2|450", "3|NULL", "4|NULL", "5|NULL", "6|NULL"}},
      {"SELECT ID FROM Items WHERE Qty = (SELECT MAX(Qty) FROM Items) ORDER BY ID", {"2", "4"}},
      // The same table inside and outside: each reference reads its own correlation's row.
      {"SELECT ID FROM Items a WHERE Qty > (SELECT AVG(Qty) FROM Items b WHERE b.Name = a.Name) ORDER BY ID",
       {"1", "2"}},
      {"SELECT i.ID, o.OrderID FROM Items i JOIN Orders o ON o.ItemID = i.ID "
       "WHERE o.Amount = (SELECT MAX(Amount) FROM Orders m WHERE m.ItemID = i.ID) ORDER BY i.ID",
       {"1|10", "2|12"}},
      // Two levels: the innermost reads both enclosing queries.
      {"SELECT ID FROM Items i WHERE EXISTS (SELECT * FROM Orders o WHERE o.ItemID = i.ID AND "
       "EXISTS (SELECT * FROM Items x WHERE x.ID = o.ItemID AND x.Qty = i.Qty AND o.Amount > 200)) ORDER BY ID",
       {"2"}},
      {"SELECT Name, COUNT(*) AS N FROM Items GROUP BY Name "
       "HAVING COUNT(*) > (SELECT COUNT(*) FROM Orders WHERE Amount > 150) - 1 ORDER BY Name",
       {"apple|2", "banana|2"}},
      {"SELECT (SELECT COUNT(*) FROM Orders) AS N", {"4"}},
      {"SELECT (SELECT Name FROM Items WHERE ID = 99) AS Missing", {"NULL"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rows(Select(c.sql)), c.rows) << c.sql;
  }
}

TEST_F(SubqueryTest, DerivedTablesAreSources) {
  struct Case {
    std::string sql;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases{
      {"SELECT d.Name, d.Total FROM (SELECT Name, SUM(Qty) AS Total FROM Items GROUP BY Name) AS d "
       "WHERE d.Total > 4 ORDER BY d.Name",
       {"banana|9", "cherry|5"}},
      {"SELECT i.ID, t.N FROM Items i JOIN (SELECT ItemID, COUNT(*) AS N FROM Orders GROUP BY ItemID) t "
       "ON t.ItemID = i.ID ORDER BY i.ID",
       {"1|1", "2|2"}},
      {"SELECT COUNT(*) AS N FROM (SELECT ItemID AS K FROM Orders UNION SELECT ID FROM Items) AS u", {"7"}},
      {"SELECT * FROM (SELECT ID, Name FROM Items WHERE Qty = 5) AS f ORDER BY ID", {"2|banana", "4|cherry"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rows(Select(c.sql)), c.rows) << c.sql;
  }
  TKDBStatementManager& statement = Prepare("SELECT * FROM (SELECT ID FROM Items) AS d WHERE d.ID > 4");
  Execute(statement);
  EXPECT_NE(statement.PlanText().find("Source Tables\n-------------\nd: 6 rows\n"), std::string::npos)
      << statement.PlanText();
}

TEST_F(SubqueryTest, ScalarSubqueryWithSeveralRowsFails) {
  for (const std::string sql : {"SELECT (SELECT ID FROM Items) AS X",
                                "SELECT * FROM (SELECT ID FROM Items) d WHERE d.ID = (SELECT ID FROM Items)",
                                "SELECT ID FROM Items i WHERE 200 = (SELECT Amount FROM Orders o WHERE o.ItemID = i.ID)",
                                "SELECT (SELECT Name FROM Items ORDER BY Name) AS X"}) {
    const auto [code, text] = ErrorOf([&] { Select(sql); });
    EXPECT_EQ(code, 1011) << sql;
    EXPECT_NE(text.find("A scalar query can only return a single value"), std::string::npos) << text;
  }
  // A failed run leaves no cursor and no result table (a derived table's included) behind.
  EXPECT_EQ(sql_.Cursors().Count(), 0);
  EXPECT_EQ(sales_->Catalog().DefaultSchema().TemporaryTables().Count(), 0);
}

TEST_F(SubqueryTest, NonCorrelatedSubquerySeesTheValuesOfEachExecution) {
  TKDBStatementManager& statement = Prepare("SELECT ID FROM Items WHERE Qty = (SELECT MAX(Qty) FROM Items) ORDER BY ID");
  EXPECT_EQ(Rows(Execute(statement)), (std::vector<std::string>{"2", "4"}));
  Insert(*sales_, {7, "kiwi", 9});
  EXPECT_EQ(Rows(Execute(statement)), (std::vector<std::string>{"7"}));
}

}  // namespace
}  // namespace kdb::testing
