// The catalog answering the compiler: statements compiled against a catalog's tables, views and
// routines, with the visibility of a user's privileges.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog/kdbcatalogscope.h"
#include "engine/catalog/catalog_test_util.h"
#include "engine/sql/test_scope.h"
#include "local/kdbstatementframe.h"

namespace kdb::testing {
namespace {

// "<SQL type>" of every "?" of a compiled tree, in order.
std::vector<std::string> ParameterTypes(const TKDBExprToken& root) {
  std::vector<std::string> types;
  // Visits depth-first, each node before its children and the children in index order, so the list
  // follows the order the tree holds its parameters in. Null children are skipped, and the
  // std::function lets the lambda call itself.
  std::function<void(const TKDBExprToken&)> visit = [&](const TKDBExprToken& node) {
    if (node.Kind() == nkDynamicParam) {
      // The four type fields are rendered as SQL text, so the Name column comes out as
      // "VARCHAR(40)".
      types.push_back(GetDataTypeSQL(node.DataType(), node.Subtype(), node.Length(), node.Scale()));
    }
    for (size_t i = 0; i < node.ChildCount(); ++i) {
      if (const TKDBExprToken* child = node.Child(i)) visit(*child);
    }
  };
  visit(root);
  return types;
}

TEST_F(CatalogTest, ParametersTakeTheTypesOfTheColumnsTheyMeet) {
  CreateItems(Schema());
  TKDBCatalogScope scope(catalog_);
  const auto compiled = CompileStatement("SELECT ID, Name FROM Items WHERE Name = ? AND Version > ?", scope);
  // Each "?" takes the type of the column it is compared with: the first meets Name (VARCHAR(40))
  // and the second meets Version (BIGINT), in the order they appear.
  EXPECT_EQ(ParameterTypes(*compiled->Tree()), (std::vector<std::string>{"VARCHAR(40)", "BIGINT"}));
  ASSERT_EQ(compiled->ResultColumns().size(), 2u);
  // Result columns keep the order of the select list, so index 0 is ID.
  EXPECT_EQ(compiled->ResultColumns()[0].type.DataType(), TypeInteger);

  // The hidden __RowID is no column of SELECT *, yet every table source answers to it.
  const auto all = CompileStatement("SELECT * FROM Items WHERE __RowID > 1", scope);
  // The names show that __RowID is not among the columns of SELECT *, even though the WHERE clause
  // above compiled against it.
  std::vector<std::string> names;
  for (const TKDBScopeColumn& column : all->ResultColumns()) names.push_back(column.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ID", "Name", "Version", "Price"}));

  const auto error = ErrorOf([&] { CompileStatement("SELECT ID,\n  Nmae FROM Items", scope); });
  EXPECT_EQ(error.first, 700);
  EXPECT_EQ(error.second, "An error was found in the expression at line 2 and column 3 (The column Nmae does not exist)");
}

TEST_F(CatalogTest, ViewsAndRoutinesAnswerWithTheirColumnsAndParameters) {
  CreateItems(Schema());
  Schema().CreateView("Cheap", "SELECT Name, Price * 2 AS Doubled FROM Items WHERE Price < 10");
  Schema().CreateProcedure("Reprice", [](TKDBRoutine& p) {
    p.Parameters().Create([](TKDBRoutineParam& param) {
      param.SetName("NewPrice");
      // The parameter is declared decimal with a last argument of 2, and the CALL below expects it
      // back as DECIMAL(19,2).
      param.SetType(TypeDecimal, 0, 0, 2);
    });
    p.SetBodyText("BEGIN DECLARE Twice DECIMAL(19,2); SET Twice = NewPrice * 2; END");
  });
  TKDBCatalogScope scope(catalog_);
  const auto view = CompileStatement("SELECT Doubled FROM Cheap WHERE Name = ?", scope);
  // The "?" meets the view's Name column, which carries the VARCHAR(40) of Items.Name through the
  // view.
  EXPECT_EQ(ParameterTypes(*view->Tree()), std::vector<std::string>{"VARCHAR(40)"});
  EXPECT_EQ(view->ResultColumns()[0].type.DataType(), TypeDecimal);

  // CompileBody takes a BEGIN...END block, and the "?" in the CALL takes the type of the routine's
  // NewPrice parameter.
  const auto call = CompileBody("BEGIN CALL Reprice(?); END", scope);
  EXPECT_EQ(ParameterTypes(*call->Tree()), std::vector<std::string>{"DECIMAL(19,2)"});
  // The procedure's own body compiles with its parameter in scope.
  EXPECT_NO_THROW(Schema().FindRoutine("Reprice", false)->Body().Compile());
}

TEST_F(CatalogTest, ObjectsAUserMayNotSeeDoNotExistForThatUser) {
  CreateItems(Schema());
  // The new user has no roles and no grants yet, so nothing in the schema is visible to it.
  TKDBUser& clerk = config_.Users().Create([](TKDBUser& user) {
    user.SetName("Clerk");
    user.SetPassword("secret");
  });
  TKDBCatalogScope scope(catalog_, &clerk);
  // "SELECT ID FROM " is 15 characters long, so the table name starts at column 16. An invisible
  // table is reported exactly as a missing one.
  EXPECT_EQ(ErrorOf([&] { CompileStatement("SELECT ID FROM Items", scope); }).second,
            "An error was found in the expression at line 1 and column 16 (The table Items does not exist)");
  // When the last argument is true, the lookup raises code 401 with the same "does not exist" text
  // instead of answering.
  EXPECT_EQ(ErrorTextOf(401, [&] { Schema().FindTableOrView("Items", &clerk, true); }), "The table Items does not exist");

  // The default privileges give Public Select; the clerk holds Public.
  GrantDefaultPrivileges(config_, *Schema().FindTable("Items"), "Administrator", false);
  // With the grant in place and the clerk a member of the Public role, the same scope now compiles
  // the statement.
  clerk.Roles().Create([&](TKDBUserRole& role) { role.SetRoleID(config_.PublicRole().ID()); });
  EXPECT_NO_THROW(CompileStatement("SELECT ID FROM Items", scope));
  // Without the third argument the lookup for a permitted user returns the table object itself.
  EXPECT_EQ(Schema().FindTableOrView("Items", &clerk), Schema().FindTable("Items"));
}

}  // namespace
}  // namespace kdb::testing
