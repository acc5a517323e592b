// The SELECT privilege on the sources of queries and data changes: a table or view the user may not
// read is reported as not existing, wherever the query names it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/query/query_test_fixture.h"
#include "engine/test_errors.h"

namespace kdb::testing {
namespace {

constexpr const char* kClerkPassword = "Clerk-Secret9";

// Clerk may open Sales and insert into Items, but read neither Items nor Orders (Public's default
// rights on both are taken away); the view Cheap over Items stays readable by Public.
class QueryPrivilegeTest : public QueryManagerTest {
 protected:
  QueryPrivilegeTest() {
    CreateUser("Clerk", kClerkPassword);
    Run("GRANT SELECT ON DATABASE Sales TO Clerk");
    for (const char* sql : {"REVOKE ALL ON TABLE Items FROM Public", "REVOKE ALL ON TABLE Orders FROM Public",
                            "GRANT INSERT ON TABLE Items TO Clerk",
                            "CREATE VIEW Cheap AS SELECT ID, Name FROM Items WHERE Qty < 3"}) {
      Prepare(sql).Execute();
    }
    clerk_ = &Open(SqlSession("Clerk", kClerkPassword));
  }
  ~QueryPrivilegeTest() override {
    for (TKDBCursor* cursor : clerk_cursors_) clerk_->Session().FreeCursor(cursor);
    for (TKDBStatementManager* statement : clerk_statements_) clerk_->Session().FreeStatement(statement);
  }

  // Runs `sql` as Clerk; the rows of its result when it is a query.
  std::vector<std::string> AsClerk(const std::string& sql) {
    TKDBStatementManager* statement = clerk_->PrepareStatement(sql);
    clerk_statements_.push_back(statement);
    TKDBCursor* cursor = statement->Execute();
    if (cursor == nullptr) return {};
    clerk_cursors_.push_back(cursor);
    return Rows(*cursor);
  }
  // The code and text of the error `sql` raises when Clerk runs it.
  std::pair<int32_t, std::string> ClerkError(const std::string& sql) {
    return ErrorOf([&] { AsClerk(sql); });
  }

  // The error the administrator gets for `sql` with `table` renamed to a name of the same length
  // that nothing has, given back with the name restored: what a table that does not exist gives.
  std::pair<int32_t, std::string> Unknown(std::string sql, const std::string& table) {
    const std::string missing = std::string(table.size(), 'Z');
    for (size_t at = sql.find(table); at != std::string::npos; at = sql.find(table, at)) sql.replace(at, table.size(), missing);
    auto [code, message] = ErrorOf([&] { Execute(Prepare(sql)); });
    for (size_t at = message.find(missing); at != std::string::npos; at = message.find(missing, at)) {
      message.replace(at, missing.size(), table);
    }
    return {code, message};
  }

  TKDBLocalDatabaseManager* clerk_ = nullptr;
  std::vector<TKDBCursor*> clerk_cursors_;
  std::vector<TKDBStatementManager*> clerk_statements_;
};

TEST_F(QueryPrivilegeTest, EverySourceTheUserMayNotReadDoesNotExistForHim) {
  const std::vector<std::string> hidden{
      "SELECT * FROM Items",
      "SELECT COUNT(*) FROM Items",
      "SELECT Text FROM Notes WHERE EXISTS (SELECT * FROM Items)",
      "SELECT Text, (SELECT MAX(Name) FROM Items) FROM Notes",
      "SELECT * FROM (SELECT ID FROM Items) AS D",
      "SELECT * FROM Notes, Items",
      "SELECT Text FROM Notes UNION SELECT Name FROM Items",
      "INSERT INTO Notes SELECT Name FROM Items",
      "UPDATE Notes SET Text = (SELECT MAX(Name) FROM Items)",
      "DELETE FROM Notes WHERE Text IN (SELECT Name FROM Items)",
  };
  for (const std::string& sql : hidden) {
    const auto error = ClerkError(sql);
    EXPECT_NE(error.first, 0) << sql;
    EXPECT_EQ(error, Unknown(sql, "Items")) << sql;
    EXPECT_NE(error.second.find("The table Items does not exist"), std::string::npos) << error.second;
  }
  // A view is read with the rights of the user who reads it.
  EXPECT_EQ(ClerkError("SELECT * FROM Cheap"),
            (std::pair<int32_t, std::string>{902, "An error occurred with the view Cheap (The table Items does not exist)"}));
  // A table cursor opened by the client, for reading or writing.
  for (const bool read_only : {true, false}) {
    EXPECT_EQ(ErrorOf([&] { clerk_->OpenTableCursor("Items", read_only); }),
              (std::pair<int32_t, std::string>{401, "The table Items does not exist"}));
  }
  // Inserting needs the table to be visible too: Insert alone does not show it.
  EXPECT_EQ(ClerkError("INSERT INTO Items VALUES (7, 'fig', 1)"), Unknown("INSERT INTO Items VALUES (7, 'fig', 1)", "Items"));
  // The refused data changes changed nothing.
  EXPECT_EQ(Rows(Select("SELECT Text FROM Notes")), (std::vector<std::string>{"hello"}));
}

TEST_F(QueryPrivilegeTest, AGrantMakesTheTableReadableAndARevokeHidesItAgain) {
  const std::string sql = "SELECT * FROM Items WHERE Qty = 5";
  ASSERT_EQ(ClerkError(sql), Unknown(sql, "Items"));
  Prepare("GRANT SELECT ON TABLE Items TO Clerk").Execute();
  EXPECT_EQ(AsClerk(sql), (std::vector<std::string>{"2|banana|5", "4|cherry|5"}));
  EXPECT_EQ(AsClerk("SELECT ID FROM Cheap"), (std::vector<std::string>{"3", "5"}));
  EXPECT_EQ(AsClerk("SELECT Text FROM Notes WHERE EXISTS (SELECT * FROM Items WHERE Qty = 5)"),
            (std::vector<std::string>{"hello"}));
  TKDBCursor* cursor = clerk_->OpenTableCursor("Items", true);
  clerk_cursors_.push_back(cursor);
  EXPECT_EQ(Rows(*cursor).size(), kItems.size());

  // Statements prepared while he could read the table fail when they run after the revoke.
  std::vector<TKDBStatementManager*> prepared;
  for (const char* text : {"SELECT ID FROM Items", "SELECT Text FROM Notes WHERE EXISTS (SELECT * FROM Items)",
                           "SELECT * FROM (SELECT ID FROM Items) AS D", "INSERT INTO Notes SELECT Name FROM Items"}) {
    prepared.push_back(clerk_->PrepareStatement(text));
    clerk_statements_.push_back(prepared.back());
  }
  Prepare("REVOKE SELECT ON TABLE Items FROM Clerk").Execute();
  EXPECT_EQ(ClerkError(sql), Unknown(sql, "Items"));
  for (TKDBStatementManager* statement : prepared) {
    const auto [code, message] = ErrorOf([&] {
      if (TKDBCursor* result = statement->Execute()) clerk_cursors_.push_back(result);
    });
    EXPECT_NE(message.find("The table Items does not exist"), std::string::npos) << code << " " << message;
  }
  EXPECT_EQ(Rows(Select("SELECT Text FROM Notes")), (std::vector<std::string>{"hello"}));
}

TEST_F(QueryPrivilegeTest, AJoinFailsOnlyForTheTableHeMayNotRead) {
  Prepare("GRANT SELECT ON TABLE Items TO Clerk").Execute();
  EXPECT_EQ(AsClerk("SELECT I.ID, J.Qty FROM Items I JOIN Items J ON I.ID = J.ID WHERE I.ID = 4"),
            (std::vector<std::string>{"4|5"}));
  for (const std::string sql : {"SELECT * FROM Items I JOIN Orders O ON O.ItemID = I.ID",
                                "SELECT * FROM Items I LEFT OUTER JOIN Orders O ON O.ItemID = I.ID",
                                "SELECT * FROM Orders O RIGHT OUTER JOIN Items I ON O.ItemID = I.ID"}) {
    const auto error = ClerkError(sql);
    EXPECT_EQ(error, Unknown(sql, "Orders")) << sql;
    EXPECT_NE(error.second.find("The table Orders does not exist"), std::string::npos) << error.second;
  }
  // The administrator still reads what Clerk may not.
  EXPECT_EQ(Rows(Select("SELECT COUNT(*) FROM Items I JOIN Orders O ON O.ItemID = I.ID")),
            (std::vector<std::string>{"3"}));
}

}  // namespace
}  // namespace kdb::testing
