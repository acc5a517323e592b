// Views as sources of queries: their rows, joins with tables, views over views up to the nesting
// limit and the error beyond it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/query/query_test_fixture.h"
#include "engine/test_errors.h"

namespace kdb::testing {
namespace {

using ViewQueryTest = QueryManagerTest;

// Items (ID Name Qty): 1 apple 3, 2 banana 5, 3 apple 1, 4 cherry 5, 5 NULL 2, 6 banana 4.
TEST_F(ViewQueryTest, ViewsAreReadThroughTheirQueries) {
  Prepare("CREATE VIEW Cheap AS SELECT ID, Qty FROM Items WHERE Qty < 3").Execute();
  Prepare("CREATE VIEW Totals AS SELECT ItemID, SUM(Amount) AS Total FROM Orders GROUP BY ItemID").Execute();
  struct Case {
    std::string sql;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases{
      {"SELECT * FROM Cheap ORDER BY ID", {"3|1", "5|2"}},
      {"SELECT i.Name, t.Total FROM Totals t JOIN Items i ON i.ID = t.ItemID ORDER BY t.Total", {"apple|100", "banana|450"}},
      {"SELECT ID FROM Items WHERE ID IN (SELECT ID FROM Cheap) ORDER BY ID", {"3", "5"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rows(Select(c.sql)), c.rows) << c.sql;
  }
  // A view is never a live result, even when one is asked for; its rows change with its tables.
  TKDBStatementManager& statement = Prepare("SELECT * FROM Cheap", true);
  EXPECT_TRUE(Execute(statement).ReadOnly());
  EXPECT_FALSE(statement.ResultIsSensitive());
  Insert(*sales_, {7, "kiwi", 0});
  EXPECT_EQ(Rows(Execute(statement)), (std::vector<std::string>{"3|1", "5|2", "7|0"}));
}

TEST_F(ViewQueryTest, ViewsNestSixLevelsDeep) {
  Prepare("CREATE VIEW V1 AS SELECT ID FROM Items WHERE Qty = 5").Execute();
  for (int level = 2; level <= 7; ++level) {
    Prepare("CREATE VIEW V" + std::to_string(level) + " AS SELECT ID FROM V" + std::to_string(level - 1)).Execute();
  }
  EXPECT_EQ(Rows(Select("SELECT * FROM V6 ORDER BY ID")), (std::vector<std::string>{"2", "4"}));
  const int32_t cursors = sql_.Cursors().Count();
  const int32_t tables = sales_->Catalog().DefaultSchema().TemporaryTables().Count();
  const auto [code, text] = ErrorOf([&] { Select("SELECT * FROM V7"); });
  EXPECT_EQ(code, 902);
  EXPECT_NE(text.find("Views cannot be nested more than 6 levels deep"), std::string::npos) << text;
  // The views opened before the failure leave no result tables behind.
  EXPECT_EQ(sql_.Cursors().Count(), cursors);
  EXPECT_EQ(sales_->Catalog().DefaultSchema().TemporaryTables().Count(), tables);
}

}  // namespace
}  // namespace kdb::testing
