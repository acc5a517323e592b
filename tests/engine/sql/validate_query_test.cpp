/*
 * Tests the structural checks that the validater applies to queries and statements. These cover
 * what a select list may hold, the limits on GROUP BY and ORDER BY, names and positions in ORDER
 * BY, column counts in set operations and INSERT, row value sizes, queries inside definitions, and
 * the import and export characters. Most cases go through ExpectReasons, which compiles each text
 * against the two-table scope from Tables and compares only the parenthesised reason, so error
 * positions are not checked in this file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/test_scope.h"
#include "engine/test_errors.h"
#include "sql/kdbexpr.h"
#include "sql/kdbparser.h"

namespace kdb {
namespace {

using testing::BigInt;
using testing::Boolean;
using testing::CompileStatement;
using testing::ErrorOf;
using testing::Integer;
using testing::TTestScope;
using testing::VarChar;

TTestScope Tables() {
  TTestScope scope;
  scope.AddTable("t", {{"a", Integer()}, {"b", Integer()}, {"s", VarChar(20)}, {"f", Boolean()}});
  scope.AddTable("u", {{"x", Integer()}, {"y", BigInt()}});
  return scope;
}

// The reason of the compile error a statement raises ("" when it compiles); fails unless it is a 700.
std::string ReasonOf(const std::string& text, const TTestScope& scope) {
  const auto error = ErrorOf([&] { CompileStatement(text, scope); });
  // ErrorOf reports code 0 when the compile raised nothing.
  if (error.first == 0) return "";
  EXPECT_EQ(error.first, 700) << text;
  // Takes the text after the first '(' and drops the last character. For "...column 8 (The column
  // q does not exist)" this yields the reason without its closing ')'. The prefix has no '(' of
  // its own, so a reason such as "...columns (256) exceeded" stays whole.
  const size_t open = error.second.find('(');
  return open == std::string::npos ? error.second : error.second.substr(open + 1, error.second.size() - open - 2);
}

struct TCase {
  std::string text;
  std::string reason;  // "" when the statement is valid
};

// The default argument builds a new scope for each call.
void ExpectReasons(const std::vector<TCase>& cases, const TTestScope& scope = Tables()) {
  for (const TCase& c : cases) EXPECT_EQ(ReasonOf(c.text, scope), c.reason) << c.text;
}

// GROUP BY / ORDER BY lists of n columns.
std::string OrderList(int n) {
  // OrderList(3) gives "a, a, a", and any n of 1 or less gives just "a".
  std::string list = "a";
  for (int i = 1; i < n; ++i) list += ", a";
  return list;
}

TEST(ValidateQueryTest, SelectListAndAggregates) {
  // NULL is rejected even with an alias, while CAST(NULL AS INTEGER) is accepted. Lists of 256
  // GROUP BY columns pass, and 257 exceed the limit for both GROUP BY and ORDER BY.
  ExpectReasons({
      {"SELECT NULL FROM t", "a constant NULL value is not allowed as a SELECT expression"},
      {"SELECT a, NULL AS n FROM t", "a constant NULL value is not allowed as a SELECT expression"},
      {"SELECT CAST(NULL AS INTEGER) FROM t", ""},
      {"SELECT a, COUNT(*) FROM t GROUP BY a", ""},
      {"SELECT COUNT(*), MAX(a) FROM t", ""},
      {"SELECT a + 1, SUM(b) FROM t", "GROUP BY clause required for any column references"},
      {"SELECT SUM((SELECT MAX(x) FROM u)) FROM t", ""},
      {"SELECT a FROM t GROUP BY " + OrderList(256), ""},
      {"SELECT a FROM t GROUP BY " + OrderList(257), "the maximum number of GROUP BY columns (256) exceeded"},
      {"SELECT a FROM t ORDER BY " + OrderList(257), "the maximum number of ORDER BY columns (256) exceeded"},
  });
}

TEST(ValidateQueryTest, OrderByNamesResultColumns) {
  const TTestScope scope = Tables();
  // ORDER BY accepts an alias, a position (2) and a generated result name (Expression); any other
  // name must be a column.
  ExpectReasons({
      {"SELECT a AS k, COUNT(*) FROM t GROUP BY a ORDER BY k, 2", ""},
      {"SELECT a + b FROM t ORDER BY Expression", ""},
      {"SELECT a FROM t ORDER BY nothing", "The column nothing does not exist"},
  });
  // The ORDER BY item k takes the type of the select item it names, which is the character column
  // s.
  auto compiled = CompileStatement("SELECT s AS k FROM t ORDER BY k", scope);
  const TKDBExprToken* order = compiled->Tree()->Child(0)->Child(TKDBExprParser::kQueryOrderBy)->Child(0)->Child(0);
  EXPECT_EQ(order->DataType(), TypeCharacter);
}

TEST(ValidateQueryTest, SetOperationsNeedEqualColumnCounts) {
  // The * expands to u's two columns, so it matches a, b. A count of 1 against 2, or 2 against t's
  // 4, fails.
  ExpectReasons({
      {"SELECT a, b FROM t UNION SELECT x, y FROM u", ""},
      {"SELECT * FROM u EXCEPT SELECT a, b FROM t", ""},
      {"SELECT a FROM t UNION ALL SELECT x, y FROM u", "column counts do not match"},
      {"SELECT a, b FROM t INTERSECT SELECT * FROM t", "column counts do not match"},
  });
}

TEST(ValidateQueryTest, InsertCountsValuesAgainstTargetColumns) {
  // Without a column list, the values must cover all four of t's columns. In the last case b
  // stands where no FROM exists, so it cannot be resolved.
  ExpectReasons({
      {"INSERT INTO t (a, b) VALUES (1)", "the number of INSERT values does not match the number of columns"},
      {"INSERT INTO t (a, b) VALUES (1, 2, 3)", "the number of INSERT values does not match the number of columns"},
      {"INSERT INTO t VALUES (1, 2, 'x')", "the number of INSERT values does not match the number of columns"},
      {"INSERT INTO t (a, b) VALUES (1, 2)", ""},
      {"INSERT INTO t (a) VALUES (1)", ""},
      {"INSERT INTO t VALUES (1, 2, 'x', TRUE)", ""},
      {"INSERT INTO t (a, b) SELECT x, y FROM u", ""},
      {"INSERT INTO t (a, b) SELECT * FROM t", "the number of INSERT values does not match the number of columns"},
      {"INSERT INTO u SELECT a FROM t", "the number of INSERT values does not match the number of columns"},
      {"INSERT INTO t (a) VALUES (b)", "FROM clause required for any column references"},
  });
}

TEST(ValidateQueryTest, RowValuesMustMatchInSize) {
  // Both sides of a row comparison need the same size, and so does each row in an IN list. Row
  // values are rejected in arithmetic and as select items.
  ExpectReasons({
      {"SELECT * FROM t WHERE (a, b) = (1, 2)", ""},
      {"SELECT * FROM t WHERE (a, b) IN ((1, 2), (3, 4))", ""},
      {"SELECT * FROM t WHERE (a, b) = (1, 2, 3)", "invalid number of row value members specified"},
      {"SELECT * FROM t WHERE (a, b) = 1", "invalid number of row value members specified"},
      {"SELECT * FROM t WHERE (a, b) IN ((1, 2), 3)", "invalid number of row value members specified"},
      {"SELECT * FROM t WHERE (a, b) + 1 = 2", "row values not allowed"},
      {"SELECT (a, b) FROM t", "row values not allowed"},
  });
}

TEST(ValidateQueryTest, DefinitionsHoldingQueriesAreValidated) {
  // Queries inside CREATE VIEW and CREATE TABLE AS go through the same name and select-list
  // checks.
  ExpectReasons({
      {"CREATE VIEW v AS SELECT a, s FROM t", ""},
      {"CREATE VIEW v AS SELECT q FROM t", "The column q does not exist"},
      {"CREATE TABLE c AS SELECT NULL FROM t WITH DATA", "a constant NULL value is not allowed as a SELECT expression"},
  });
}

TEST(ValidateQueryTest, ImportAndExportCharactersMustNotBeEmpty) {
  // An empty delimiter or quote character is rejected, and single characters are accepted.
  ExpectReasons({
      {"IMPORT TABLE t FROM 'in.csv' IN STORE s DELIMITER CHAR ''", "the delimiter character cannot be empty"},
      {"EXPORT TABLE t TO 'out.csv' IN STORE s QUOTE CHAR ''", "the quote character cannot be empty"},
      {"IMPORT TABLE t FROM 'in.csv' IN STORE s DELIMITER CHAR ';' QUOTE CHAR '\"'", ""},
  });
}

}  // namespace
}  // namespace kdb
