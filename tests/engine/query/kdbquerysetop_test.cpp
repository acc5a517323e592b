// UNION, EXCEPT and INTERSECT with and without ALL: their rows (duplicates, NULLs, chains of several
// operations, several columns), the chain's ORDER BY and RANGE, set operations as sub-queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/query/query_test_fixture.h"

namespace kdb::testing {
namespace {

using SetOperationTest = QueryManagerTest;

// Items (ID Name Qty): 1 apple 3, 2 banana 5, 3 apple 1, 4 cherry 5, 5 NULL 2, 6 banana 4.
// Orders (OrderID ItemID Amount): 10 1 100, 11 2 200, 12 2 250, 13 9 50.
TEST_F(SetOperationTest, SetOperationsCombineTheirMembers) {
  struct Case {
    std::string sql;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases{
      {"SELECT ItemID FROM Orders UNION SELECT ID FROM Items ORDER BY ItemID", {"1", "2", "3", "4", "5", "6", "9"}},
      {"SELECT ItemID FROM Orders UNION ALL SELECT ID FROM Items WHERE ID < 3 ORDER BY ItemID",
       {"1", "1", "2", "2", "2", "9"}},
      {"SELECT ItemID FROM Orders EXCEPT SELECT ID FROM Items ORDER BY ItemID", {"9"}},
      {"SELECT ItemID FROM Orders UNION SELECT ID FROM Items ORDER BY 1 DESC", {"9", "6", "5", "4", "3", "2", "1"}},
      // EXCEPT without ALL keeps distinct rows; with ALL one 2 of the left's two is taken away.
      {"SELECT ItemID FROM Orders EXCEPT SELECT ID FROM Items WHERE ID = 1 ORDER BY ItemID", {"2", "9"}},
      {"SELECT ItemID FROM Orders EXCEPT ALL SELECT ID FROM Items WHERE ID = 2 ORDER BY ItemID", {"1", "2", "9"}},
      {"SELECT ItemID FROM Orders INTERSECT SELECT Qty FROM Items ORDER BY ItemID", {"1", "2"}},
      {"SELECT Qty FROM Items INTERSECT ALL SELECT Qty FROM Items WHERE Qty >= 4 ORDER BY Qty", {"4", "5", "5"}},
      {"SELECT Qty FROM Items INTERSECT ALL SELECT ItemID FROM Orders ORDER BY Qty", {"1", "2"}},
      // A chain combines from left to right.
      {"SELECT ID FROM Items UNION SELECT ItemID FROM Orders EXCEPT SELECT Qty FROM Items ORDER BY ID", {"6", "9"}},
      // NULLs are equal to each other when rows are compared.
      {"SELECT Name FROM Items UNION SELECT Name FROM Items ORDER BY Name", {"NULL", "apple", "banana", "cherry"}},
      {"SELECT ID FROM Items UNION SELECT ItemID FROM Orders ORDER BY ID DESC RANGE 1 TO 2", {"9", "6"}},
      {"SELECT Name, Qty FROM Items WHERE ID < 3 UNION ALL SELECT 'x', Amount FROM Orders WHERE OrderID = 10 "
       "ORDER BY Qty",
       {"apple|3", "banana|5", "x|100"}},
      {"SELECT ID FROM Items WHERE ID IN (SELECT ItemID FROM Orders INTERSECT SELECT Qty FROM Items) ORDER BY ID",
       {"1", "2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rows(Select(c.sql)), c.rows) << c.sql;
  }
}

TEST_F(SetOperationTest, ResultWithoutOrderByHoldsTheCombinedRows) {
  TKDBStatementManager& statement = Prepare("SELECT Name FROM Items EXCEPT SELECT Name FROM Items WHERE Qty > 4");
  std::vector<std::string> rows = Rows(Execute(statement));
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"NULL", "apple"}));
  EXPECT_EQ(statement.RowsAffected(), 2);
}

}  // namespace
}  // namespace kdb::testing
