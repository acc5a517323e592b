/*
 * Tests how the validater resolves names while it compiles. It covers the naming of result
 * columns, the types given to select items and columns, the order in which FROM sources come into
 * scope, the fallback from source columns to the scope's own names, the dynamic parameter count,
 * data-change targets, and trigger row variables. Each test compiles against the three-table scope
 * from Tables through the test_scope.h helpers. It then checks the compiled tree and
 * ResultColumns, or the code and message that ErrorOf reports. Tree nodes are reached by child
 * indexes and the parser's named constants, so these tests depend on the parser's token layout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/test_scope.h"
#include "engine/test_errors.h"
#include "sql/kdbexpr.h"
#include "sql/kdbparser.h"
#include "sql/kdbvalidater.h"

namespace kdb {
namespace {

using testing::BigInt;
using testing::Boolean;
using testing::CompileBody;
using testing::CompileExpression;
using testing::CompileStatement;
using testing::ErrorOf;
using testing::Integer;
using testing::TTestScope;
using testing::VarChar;

// All three tables have a column ID, which lets the wildcard test show numbering across sources.
TTestScope Tables() {
  TTestScope scope;
  scope.AddTable("t", {{"ID", Integer()}, {"Amount", BigInt()}, {"Name", VarChar(20)}, {"Flag", Boolean()}});
  scope.AddTable("u", {{"ID", Integer()}, {"Code", VarChar(8)}});
  scope.AddTable("w", {{"ID", Integer()}, {"Note", VarChar(40)}});
  return scope;
}

// Builds a fresh scope for each call and returns the result column names in order; a compile error
// is not caught here and fails the calling test.
std::vector<std::string> ColumnNames(const std::string& statement) {
  const TTestScope scope = Tables();
  std::vector<std::string> names;
  const auto compiled = CompileStatement(statement, scope);
  for (const TKDBScopeColumn& column : compiled->ResultColumns()) names.push_back(column.name);
  return names;
}

std::string ErrorAt(int line, int column, const std::string& reason) {
  return "An error was found in the expression at line " + std::to_string(line) + " and column " +
         std::to_string(column) + " (" + reason + ")";
}

// One statement that must fail, with the column and reason of its error; the line is always 1.
struct TErrorCase {
  std::string text;
  int column;
  std::string reason;
};

// Each case must raise code 700 with the exact message; the statement text is streamed into the
// failure output so that a failing case can be found.
void ExpectStatementErrors(const TTestScope& scope, const std::vector<TErrorCase>& cases) {
  for (const TErrorCase& c : cases) {
    const auto error = ErrorOf([&] { CompileStatement(c.text, scope); });
    EXPECT_EQ(error.first, 700) << c.text;
    EXPECT_EQ(error.second, ErrorAt(1, c.column, c.reason)) << c.text;
  }
}

TEST(ValidateNamesTest, ResultColumnsAreNamedByTheNamingRules) {
  // COUNT(*) is named "COUNT of ALL", an aggregate over a column takes that column's name, and
  // MAX(Amount)*2 is an expression at the top level, so it is named "Expression".
  EXPECT_EQ(ColumnNames("SELECT COUNT(*), COUNT(ID), MAX(Amount)*2 FROM t"),
            (std::vector<std::string>{"COUNT of ALL", "COUNT of ID", "Expression"}));
  // A repeated name gets a counter suffix: the second Name becomes Name1.
  EXPECT_EQ(ColumnNames("SELECT Name, Name FROM t"), (std::vector<std::string>{"Name", "Name1"}));
  EXPECT_EQ(ColumnNames("SELECT 1, 2, 3"), (std::vector<std::string>{"Expression", "Expression1", "Expression2"}));
  // SUM's argument is an expression, so it gives "SUM of Expression", and AVG(t.Amount) uses the
  // column name without its qualifier.
  EXPECT_EQ(ColumnNames("SELECT SUM(Amount + 1), AVG(t.Amount), LIST(Name) FROM t"),
            (std::vector<std::string>{"SUM of Expression", "AVG of Amount", "LIST of Name"}));
  // The alias ID, given to the second item, takes the name first, so the third item, a plain ID,
  // becomes ID1.
  EXPECT_EQ(ColumnNames("SELECT ID AS x, Name AS ID, ID FROM t"), (std::vector<std::string>{"x", "ID", "ID1"}));
  // The counter grows until the name is free; the row identifier's name is never a result name.
  EXPECT_EQ(ColumnNames("SELECT 1 AS Expression1, 2, 3 FROM t"),
            (std::vector<std::string>{"Expression1", "Expression", "Expression2"}));
  // The alias __rowid is the row identifier's name, so it takes the counter and becomes __rowid1,
  // while the later ID keeps its own name.
  EXPECT_EQ(ColumnNames("SELECT ID AS __rowid, ID FROM t"), (std::vector<std::string>{"__rowid1", "ID"}));
  // Wildcards expand to the sources' columns, which take part in the numbering.
  EXPECT_EQ(ColumnNames("SELECT *, u.* FROM t, u"),
            (std::vector<std::string>{"ID", "Amount", "Name", "Flag", "ID1", "Code", "ID2", "Code1"}));
}

// Checks that each select item carries its result name in Correlation, and that each column
// reference carries its source's correlation and its type.
TEST(ValidateNamesTest, SelectItemsCarryTheirResultNameAndColumnsTheirType) {
  const TTestScope scope = Tables();
  auto compiled = CompileStatement("SELECT Name, x.Amount + 1 FROM t x WHERE Flag", scope);
  const TKDBExprToken* query = compiled->Tree()->Child(0);
  const TKDBExprToken* list = query->Child(TKDBExprParser::kQuerySelectList);
  EXPECT_EQ(list->Child(0)->Correlation(), "Name");
  EXPECT_EQ(list->Child(1)->Correlation(), "Expression");
  // The bare Name resolved to t, which this query names x, so the reference carries the
  // correlation x and the length 20 of VarChar(20).
  const TKDBExprToken* name = list->Child(0)->Child(0);
  EXPECT_EQ(name->DataType(), TypeCharacter);
  EXPECT_EQ(name->Length(), 20);
  EXPECT_EQ(name->Correlation(), "x");  // qualified by the source it resolved to
  // The path goes from the second item through the addition to the x.Amount reference, which is
  // BigInt.
  EXPECT_EQ(list->Child(1)->Child(0)->Child(0)->DataType(), TypeBigInt);
  EXPECT_EQ(query->Child(TKDBExprParser::kQueryWhere)->DataType(), TypeBoolean);
  ASSERT_EQ(compiled->ResultColumns().size(), 2u);
  EXPECT_EQ(compiled->ResultColumns()[0].type, VarChar(20));
}

TEST(ValidateNamesTest, FromSourcesAreScopedInOrder) {
  const TTestScope scope = Tables();
  // Each of these texts must compile, and an empty message means that ErrorOf caught nothing.
  for (const char* text : {"SELECT t.ID, x.Code FROM t JOIN u x ON t.ID = x.ID",
                           "SELECT * FROM t JOIN u ON t.ID = u.ID JOIN w ON u.ID = w.ID",
                           "SELECT d.Total FROM (SELECT SUM(Amount) AS Total FROM t) d",
                           "SELECT ID FROM t WHERE EXISTS (SELECT * FROM u WHERE u.ID = t.ID)"}) {
    EXPECT_EQ(ErrorOf([&] { CompileStatement(text, scope); }).second, "") << text;
  }
  // In "t, u t" column 18 is u, the second source named t. At column 34, w.ID and the bare Note, a
  // column of w, are both used in an ON clause before w is joined. Column 54 is the "=" of the
  // second ON, which links t and u again instead of w.
  ExpectStatementErrors(scope, {
      {"SELECT * FROM t, u t", 18, "duplicate table or table correlation name found"},
      {"SELECT * FROM t JOIN u ON t.ID = w.ID JOIN w ON w.ID = u.ID", 34,
       "this expression refers to a table or column that is not in scope yet"},
      {"SELECT * FROM t JOIN u ON t.ID = Note JOIN w ON w.ID = u.ID", 34,
       "this expression refers to a table or column that is not in scope yet"},
      {"SELECT * FROM t JOIN u ON t.ID = u.ID JOIN w ON t.ID = u.ID", 54,
       "this table is the target of multiple join conditions"},
      {"SELECT z.ID FROM t", 8, "invalid correlation name"},
      {"SELECT z.* FROM t", 8, "invalid correlation name"},
      {"SELECT Missing FROM t", 8, "The column Missing does not exist"},
      {"SELECT t.Code FROM t, u", 8, "The column Code does not exist"},
      {"SELECT * FROM Missing", 15, "The table Missing does not exist"},
      {"SELECT ID", 8, "FROM clause required for any column references"},
      {"SELECT *", 8, "FROM clause required for any column references"},
      {"SELECT ID, COUNT(*) FROM t", 8, "GROUP BY clause required for any column references"},
  });
}

// Checks that names not found in any source fall back to the scope: the variable v, the row column
// RowCol, and __RowID once SetRowIdentifier gives it a type.
TEST(ValidateNamesTest, UnqualifiedNamesFallBackToTheScope) {
  TTestScope scope = Tables();
  scope.AddVariable("v", Integer()).AddColumn("RowCol", VarChar(5)).SetRowIdentifier(Integer());
  auto compiled = CompileExpression("v + 1 > 0 AND RowCol = 'x' AND __RowID > 0", scope);
  // The path descends from the root through the leftmost children to the reference v.
  const TKDBExprToken* variable = compiled->Tree()->Child(0)->Child(0)->Child(0)->Child(0);
  EXPECT_EQ(variable->Kind(), nkVariable);
  EXPECT_EQ(variable->ObjectKind(), rkScopeVariable);
  EXPECT_EQ(ErrorOf([&] { CompileExpression("Other = 1", scope); }).second,
            ErrorAt(1, 1, "The column Other does not exist"));
  // Source columns come before the scope's names.
  scope.AddVariable("Amount", VarChar(3));
  // A source column wins over a scope variable of the same name, so Amount keeps t's BigInt type
  // rather than the variable's VarChar(3).
  auto query = CompileStatement("SELECT Amount FROM t", scope);
  EXPECT_EQ(query->Tree()->Child(0)->Child(TKDBExprParser::kQuerySelectList)->Child(0)->Child(0)->DataType(),
            TypeBigInt);
}

// With a count of 1, the first ? is accepted and the second ? is reported at column 38, where it
// stands.
TEST(ValidateNamesTest, DynamicParametersAreCheckedAgainstTheSuppliedCount) {
  TTestScope scope = Tables();
  scope.SetDynamicParameterCount(1);
  EXPECT_EQ(ErrorOf([&] { CompileStatement("SELECT * FROM t WHERE ID = ?", scope); }).second, "");
  EXPECT_EQ(ErrorOf([&] { CompileStatement("SELECT * FROM t WHERE ID = ? OR ID = ?", scope); }).second,
            ErrorAt(1, 38, "the referenced dynamic parameter does not exist"));
}

// Checks that target columns and the ? placeholders written into them take the target column's
// type.
TEST(ValidateNamesTest, DataChangeTargetsAndTheirParametersTakeTheColumnTypes) {
  const TTestScope scope = Tables();
  auto insert = CompileStatement("INSERT INTO t (Name, ID) VALUES (?, ?)", scope);
  const TKDBExprToken* columns = insert->Tree()->Child(1);
  EXPECT_EQ(columns->Child(0)->DataType(), TypeCharacter);
  const TKDBExprToken* values = insert->Tree()->Child(2)->Child(0);
  // The values follow the column list (Name, ID) and not the table's column order, so the first ?
  // gets Character of length 20.
  EXPECT_EQ(values->Child(0)->DataType(), TypeCharacter);
  EXPECT_EQ(values->Child(0)->Length(), 20);
  EXPECT_EQ(values->Child(1)->DataType(), TypeInteger);

  auto update = CompileStatement("UPDATE t SET Amount = ? WHERE ID = 1", scope);
  const TKDBExprToken* assignment = update->Tree()->Child(1)->Child(0);
  EXPECT_EQ(assignment->Child(0)->DataType(), TypeBigInt);
  EXPECT_EQ(assignment->Child(1)->DataType(), TypeBigInt);
  // Code belongs to u only. Each error points at Code: column 14 in SET, column 20 in the column
  // list, and column 21 in WHERE.
  ExpectStatementErrors(scope, {
      {"UPDATE t SET Code = 1", 14, "The column Code does not exist"},
      {"INSERT INTO t (ID, Code) VALUES (1, 2)", 20, "The column Code does not exist"},
      {"DELETE FROM t WHERE Code = 1", 21, "The column Code does not exist"},
  });
}

// With a trigger table set and cfRowVariables added, the NEWROW and OLDROW prefixes resolve
// against t's columns.
TEST(ValidateNamesTest, TriggerBodiesNeedRowIdentifiers) {
  TTestScope scope = Tables();
  scope.SetTriggerTable("t");
  const TKDBParseFlags flags = testing::kProcedureFlags | cfRowVariables;
  auto body = CompileBody("BEGIN DECLARE v INTEGER DEFAULT NEWROW.ID; SET v = OLDROW.ID; END", scope, flags);
  // The test expects the DEFAULT value NEWROW.ID at this path, as a row variable of t's Integer
  // type.
  const TKDBExprToken* row = body->Tree()->Child(0)->Child(0)->Child(3);
  EXPECT_EQ(row->Kind(), nkRowVariable);
  EXPECT_EQ(row->DataType(), TypeInteger);
  // Without a prefix, Amount is rejected even though t has that column.
  EXPECT_EQ(ErrorOf([&] { CompileBody("BEGIN DECLARE v INTEGER; SET v = Amount; END", scope, flags); }).second,
            ErrorAt(1, 34, "the column reference must be prefaced with a row identifier"));
  // The prefix resolves only t's columns, so u's Code is reported as missing.
  EXPECT_EQ(ErrorOf([&] { CompileBody("BEGIN DECLARE v INTEGER; SET v = NEWROW.Code; END", scope, flags); }).second,
            ErrorAt(1, 34, "The column Code does not exist"));
  // A whole CREATE TRIGGER statement takes its rows from its own table.
  const TTestScope plain = Tables();
  // This scope has no trigger table; the statement's ON u supplies the rows, so NEWROW.Code
  // resolves.
  EXPECT_EQ(ErrorOf([&] {
              CompileStatement("CREATE TRIGGER tr BEFORE INSERT ON u BEGIN DECLARE c VARCHAR(8) DEFAULT NEWROW.Code; END",
                               plain, cfStatementDefault | cfRowVariables);
            }).second,
            "");
  EXPECT_EQ(ErrorOf([&] {
              CompileStatement("CREATE TRIGGER tr BEFORE INSERT ON u BEGIN DECLARE c INTEGER DEFAULT Code; END", plain,
                               cfStatementDefault | cfRowVariables);
            }).second,
            ErrorAt(1, 70, "the column reference must be prefaced with a row identifier"));
}

}  // namespace
}  // namespace kdb
