/*
 * Checks how the statement parser turns SELECT, INSERT, UPDATE and DELETE text into a tree dump,
 * and which error text it gives when it stops. Tree and error cases share one case type and both
 * run through ParseStatementDump with the chosen context flags. At builds an error message for a
 * column, and Select builds a query statement's dump so each case writes only the slots it fills.
 * The last tests call StatementDump directly for the terminator rule and for error code 700 on
 * deep nesting.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/parser_test_util.h"
#include "engine/test_errors.h"
#include "sql/kdbparser.h"

namespace kdb {
namespace {

using testing::ErrorOf;
using testing::StatementDump;

using TreeCase = testing::TParseCase;
using ErrorCase = testing::TParseCase;

// Gives StatementDump the two-argument shape the shared ExpectDumps and ExpectParseErrors helpers
// call.
std::string ParseStatementDump(const std::string& text, TKDBParseFlags flags) { return StatementDump(text, flags); }

void ExpectTrees(const std::vector<TreeCase>& cases, TKDBParseFlags flags = cfStatementDefault) {
  testing::ExpectDumps(cases, ParseStatementDump, flags);
}

// Passes cfStatementDefault; the cases that need other flags carry them as a third field.
void ExpectErrors(const std::vector<ErrorCase>& cases) {
  testing::ExpectParseErrors(cases, ParseStatementDump, cfStatementDefault);
}

// Columns count from 1 and may point one past the text: 'SELECT * FROM' has 13 characters and
// fails at 14.
std::string At(int column, const std::string& reason) {
  return "An error was found in the SQL at line 1 and column " + std::to_string(column) + " (" + reason + ")";
}

// The SELECT block of a statement with its twelve clause slots; `clauses` lists the
// slots from the select list on, absent trailing slots are filled in.
std::string Select(const std::string& quantifier, const std::string& clauses, int present) {
  std::string dump = "(stmt:248 (query " + quantifier + " " + clauses;
  // With present 4 the loop runs i = 4 to 10 and appends seven dashes, so the quantifier plus
  // eleven slots always make twelve.
  for (int i = present; i < 11; ++i) dump += " -";
  return dump + "))";
}

// AND groups its two comparisons under one op:2 node that starts with an empty ().
TEST(ParseQueryTest, TheConfiguratorsQueries) {
  ExpectTrees({
      {"SELECT * FROM Information.Tables WHERE Name='Accounts'",
       Select("-", "(clause (item (col *))) - (clause (table Information.Tables)) "
                   "(op:4 (col Name) (const <1,0,8,0> 'Accounts'))", 4)},
      {"SELECT Version FROM Information.Tables WHERE Name='Accounts'",
       Select("-", "(clause (item (col Version))) - (clause (table Information.Tables)) "
                   "(op:4 (col Name) (const <1,0,8,0> 'Accounts'))", 4)},
      {"SELECT * FROM Information.TableColumns WHERE (TableName='Accounts' AND Name='APM')",
       Select("-", "(clause (item (col *))) - (clause (table Information.TableColumns)) "
                   "(op:2 () (op:4 (col TableName) (const <1,0,8,0> 'Accounts')) (op:4 (col Name) (const <1,0,3,0> 'APM')))",
              4)},
  });
}

TEST(ParseQueryTest, SelectClausesTakeTheirFixedSlots) {
  // The ORDER BY case fills all eleven slots: select list, INTO, FROM, WHERE, GROUP BY, HAVING,
  // set operation, ORDER BY, RANGE, NOJOINOPTIMIZE and JOINOPTIMIZECOSTS. TABLE t dumps like
  // SELECT * FROM t. A quoted "Date" is a column, while bare Date expects a date constant.
  ExpectTrees({
      {"SELECT 1", Select("-", "(clause (item (const <6,0,0,0> '1')))", 1)},
      {"SELECT DISTINCT a AS x, b y, c FROM t",
       Select("(clause:129)", "(clause (item @x (col a)) (item @y (col b)) (item (col c))) - (clause (table t))", 3)},
      {"SELECT ALL t.* FROM t", Select("(clause:122)", "(clause (item (col * @t))) - (clause (table t))", 3)},
      {"SELECT a, COUNT(*) FROM t WHERE b > 0 GROUP BY a COLLATE \"ANSI_CI\" HAVING COUNT(*) > 1",
       Select("-",
              "(clause (item (col a)) (item (fn:36 (col *) -))) - (clause (table t)) "
              "(op:6 (col b) (const <6,0,0,0> '0')) (clause (order/ANSI_CI (col a))) "
              "(op:6 (fn:36 (col *) -) (const <6,0,0,0> '1'))",
              6)},
      {"SELECT a FROM t ORDER BY a DESC, b ASCENDING, c COLLATE de_DE DESCENDING RANGE 1 TO 10 NOJOINOPTIMIZE "
       "JOINOPTIMIZECOSTS",
       Select("-",
              "(clause (item (col a))) - (clause (table t)) - - - - "
              "(clause (order:1 (col a)) (order (col b)) (order:1/de_DE (col c))) "
              "(clause:138 (const <6,0,0,0> '1') (const <6,0,0,0> '10')) (clause:137) (clause:135)",
              11)},
      {"TABLE t", Select("-", "(clause (item (col *))) - (clause (table t))", 3)},
      {"SELECT \"Date\" FROM t", Select("-", "(clause (item (col Date))) - (clause (table t))", 3)},
      {"SELECT * FROM db.t, \"Default\".u AS v",
       Select("-", "(clause (item (col *))) - (clause (table db.t) (comma:126 (table Default.u @v)))", 3)},
  });
}

TEST(ParseQueryTest, JoinsAndCorrelationNames) {
  // Each join nests in the FROM clause after the first table, holding its table and ON condition.
  // A qualified x.a dumps as (col a @x), and a derived table keeps its source text beside its
  // parsed query.
  ExpectTrees({
      {"SELECT * FROM t1 x JOIN t2 y ON x.a = y.a WHERE x.b = 1",
       Select("-",
              "(clause (item (col *))) - (clause (table t1 @x) (clause:132 (table t2 @y) (op:4 (col a @x) (col a @y)))) "
              "(op:4 (col b @x) (const <6,0,0,0> '1'))",
              4)},
      {"SELECT * FROM t WHERE a = 1",
       Select("-", "(clause (item (col *))) - (clause (table t)) (op:4 (col a) (const <6,0,0,0> '1'))", 4)},
      {"SELECT * FROM a INNER JOIN b ON 1 = 1 LEFT OUTER JOIN c ON 2 = 2 RIGHT JOIN d ON TRUE",
       Select("-",
              "(clause (item (col *))) - (clause (table a) "
              "(clause:132 (table b) (op:4 (const <6,0,0,0> '1') (const <6,0,0,0> '1'))) "
              "(clause:136 (table c) (op:4 (const <6,0,0,0> '2') (const <6,0,0,0> '2'))) "
              "(clause:139 (table d) (const <4,0,0,0> 'TRUE')))",
              3)},
      {"SELECT q.n FROM (SELECT COUNT(*) n FROM t) AS q",
       Select("-",
              "(clause (item (col n @q))) - (clause (derived @q 'SELECT COUNT(*) n FROM t' "
              "(query - (clause (item @n (fn:36 (col *) -))) - (clause (table t)) - - - - - - - -)))",
              3)},
  });
}

TEST(ParseQueryTest, SetOperationsChainAndOrderByClosesTheChain) {
  // Each set operation puts the next query into slot seven of the one before, so UNION then EXCEPT
  // ALL nest to the right. ORDER BY 1 lands in slot eight of the outermost query and closes the
  // chain, which is why ORDER BY before UNION fails in SyntaxErrors.
  ExpectTrees({
      {"SELECT a FROM t UNION SELECT a FROM u EXCEPT ALL SELECT a FROM v ORDER BY 1",
       Select("-",
              "(clause (item (col a))) - (clause (table t)) - - - "
              "(clause:140 (query - (clause (item (col a))) - (clause (table u)) - - - "
              "(clause:131 (query - (clause (item (col a))) - (clause (table v)) - - - - - - - -)) - - - -)) "
              "(clause (order (const <6,0,0,0> '1')))",
              8)},
      {"SELECT a FROM t INTERSECT TABLE u",
       Select("-",
              "(clause (item (col a))) - (clause (table t)) - - - "
              "(clause:133 (query - (clause (item (col *))) - (clause (table u)) - - - - - - - -))",
              7)},
  });
}

TEST(ParseQueryTest, DataChanges) {
  // INSERT dumps the table, the column list or -, then the source. A query source keeps its own
  // text, parentheses included. Each ? becomes a numbered parameter, and UPDATE and DELETE end
  // with the WHERE slot, shown as - when absent.
  ExpectTrees({
      {"INSERT INTO t (a, \"b c\") VALUES (1, ?)",
       "(stmt:233 (table t) (clause (col a) (col b c)) (clause (row () (const <6,0,0,0> '1') (param #1))))"},
      {"INSERT INTO t VALUES 1, 'x'", "(stmt:233 (table t) - (clause (const <6,0,0,0> '1') (const <1,0,1,0> 'x')))"},
      {"INSERT INTO t SELECT * FROM u",
       "(stmt:233 (table t) - (query 'SELECT * FROM u' - (clause (item (col *))) - (clause (table u)) - - - - - - - -))"},
      {"INSERT INTO t (a) (SELECT b FROM u)",
       "(stmt:233 (table t) (clause (col a)) (query '(SELECT b FROM u)' () - (clause (item (col b))) - "
       "(clause (table u)) - - - - - - - -))"},
      {"UPDATE t AS x SET a = a + 1, b = NULL WHERE x.c = ?",
       "(stmt:252 (table t @x) (clause (op:4 (col a) (op:1 (col a) (const <6,0,0,0> '1'))) (op:4 (col b) (const 'NULL'))) "
       "(op:4 (col c @x) (param #1)))"},
      {"UPDATE t SET a = 1", "(stmt:252 (table t) (clause (op:4 (col a) (const <6,0,0,0> '1'))) -)"},
      {"DELETE FROM t x WHERE x.a IS NULL", "(stmt:220 (table t @x) (pred:115 (col a @x)))"},
      {"delete from t;", "(stmt:220 (table t) -)"},
  });
}

TEST(ParseQueryTest, SyntaxErrors) {
  // A statement that is empty or starts with an unknown word gets the full list of statement heads
  // the parser accepts.
  ExpectErrors({
      {"SELECT a FROM t ORDER BY a UNION SELECT a FROM u",
       At(28, "Expected end of expression but instead found UNION")},
      {"SELECT 1 + 1 x WHERE a = 1", At(16, "Expected end of expression but instead found WHERE")},
      {"SELECT * FROM t FULL OUTER JOIN u ON 1 = 1",
       At(17, "Invalid expression FULL found, FULL OUTER JOINs not supported")},
      {"SELECT * FROM (SELECT 1 FROM t)", At(32, "Missing table or query correlation name")},
      {"SELECT * FROM t AS 1", At(20, "Expected table or query correlation name but instead found 1")},
      {"SELECT * FROM t JOIN u WHERE", At(24, "Expected ON but instead found WHERE")},
      {"SELECT a FROM t UNION ALL 1", At(27, "Expected SELECT but instead found 1")},
      {"SELECT , a FROM t", At(8, "Expected expression but instead found ,")},
      {"SELECT * FROM", At(14, "Missing table name")},
      {"SELECT a FROM t GROUP a", At(23, "Expected BY but instead found a")},
      {"INSERT INTO t (a) 1", At(19, "Expected VALUES, SELECT but instead found 1")},
      {"INSERT t VALUES (1)", At(8, "Expected INTO but instead found t")},
      {"UPDATE t a = 1", At(12, "Expected SET but instead found =")},
      {"UPDATE t SET a 1", At(16, "Expected = but instead found 1")},
      {"DELETE t", At(8, "Expected FROM but instead found t")},
      {"SELECT 1;;", At(10, "Expected end of expression but instead found ;")},
      {"SELECT Date FROM t", At(13, "Expected date constant but instead found FROM")},
      {"FROB t",
       At(1, "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, SET "
             "BACKUPS, MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, PUBLISH, UNPUBLISH, "
             "SAVE, LOAD, SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE but instead found FROB")},
      {"",
       At(1, "Missing SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, SET "
             "BACKUPS, MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, PUBLISH, UNPUBLISH, "
             "SAVE, LOAD, SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE")},
  });
}

TEST(ParseQueryTest, ContextFlagsLimitQualifiersIntoAndRange) {
  // The default flags reject INTO. Cases with a third field parse under narrower flags: without
  // cfRange, RANGE fails, and under cfQuery, schema and database qualifiers fail. RANGE in a
  // subquery, aggregates in WHERE and * as an operand fail even under the defaults.
  ExpectErrors({
      {"SELECT a INTO x FROM t", At(10, "Invalid expression INTO found, INTO clause not allowed")},
      {"SELECT a FROM t RANGE 1 TO 2", At(17, "Invalid expression RANGE found, RANGE clause not allowed"),
       cfStatementDefault & ~cfRange},
      {"SELECT * FROM Information.Tables", At(15, "Invalid expression Information found, schema qualifier not allowed"),
       cfQuery},
      {"SELECT * FROM db.t", At(15, "Invalid expression db found, database qualifier not allowed"), cfQuery},
      {"INSERT INTO Information.Tables VALUES (1)",
       At(13, "Invalid expression Information found, schema qualifier not allowed")},
      {"SELECT (SELECT a FROM t RANGE 1) FROM u", At(25, "Invalid expression RANGE found, RANGE clause not allowed")},
      {"SELECT a FROM t WHERE SUM(a) > 1", At(23, "Invalid expression SUM found, aggregate functions not allowed")},
      {"SELECT * FROM t WHERE * = 1", At(23, "Invalid expression * found, columns wildcard (*) not allowed")},
  });
  // Adding cfInto fills slot two with the targets; y[2] dumps as an elem node with its index.
  ExpectTrees({{"SELECT a INTO x, y[2] FROM t",
                Select("-", "(clause (item (col a))) (clause (col x) (elem y (const <6,0,0,0> '2'))) (clause (table t))",
                       3)}},
              cfStatementDefault | cfInto);
}

TEST(ParseQueryTest, TerminatorIsOptionalUnlessRequired) {
  // The third argument makes the terminator required, so with cfNone, SELECT 1; parses normally.
  EXPECT_EQ(StatementDump("SELECT 1;", cfNone, true), Select("-", "(clause (item (const <6,0,0,0> '1')))", 1));
  // Without the ;, the error sits at column 9, one past the eight characters. ErrorOf gives the
  // code in first and the message in second.
  const auto missing = ErrorOf([] { StatementDump("SELECT 1", cfNone, true); });
  EXPECT_EQ(missing.second, At(9, "Missing ;"));
}

TEST(ParseQueryTest, DeeplyNestedQueriesEndInASyntaxError) {
  std::string text = "SELECT * FROM t WHERE a IN ";
  // The 20000 subqueries are never closed, so code 700 and the nesting message must come from the
  // depth limit.
  for (int i = 0; i < 20000; ++i) text += "(SELECT a FROM t WHERE a IN ";
  const auto error = ErrorOf([&] { StatementDump(text); });
  EXPECT_EQ(error.first, 700);
  EXPECT_NE(error.second.find("nesting too deep"), std::string::npos) << error.second;
  std::string union_chain = "SELECT a FROM t";
  // A flat UNION chain also reaches code 700, since each set operation nests the next query one
  // level deeper.
  for (int i = 0; i < 20000; ++i) union_chain += " UNION SELECT a FROM t";
  EXPECT_EQ(ErrorOf([&] { StatementDump(union_chain); }).first, 700);
}

}  // namespace
}  // namespace kdb
