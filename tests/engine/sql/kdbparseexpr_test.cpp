/*
 * Exercises the expression parser through ExpressionDump, which turns a text into a bracketed tree
 * dump or raises error 700 with a located message. The tests cover operator precedence,
 * predicates, literal typing, names and parameters, the argument syntaxes of built-in functions,
 * aggregates, syntax errors, and the permission flags that refuse constructs a context does not
 * allow. ExpectTrees and ExpectParseErrors run tables of cases, while ParseError and At build the
 * error side of a comparison. Later tests drive TKDBExprParser directly: its data type and
 * constant services, source capture, node positions after SetOrigin, and the nesting limit that
 * long operator chains stay clear of.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sql/kdbparser.h"
#include "engine/sql/parser_test_util.h"
#include "engine/test_errors.h"

namespace kdb {
namespace {

using testing::ErrorOf;
using testing::ExpressionDump;

using TreeCase = testing::TParseCase;

// Compares each case's dump with its expected text; by default cases are parsed under
// cfStatementDefault, which does not allow aggregates, as the SUM check further down shows.
void ExpectTrees(const std::vector<TreeCase>& cases, TKDBParseFlags flags = cfStatementDefault) {
  testing::ExpectDumps(cases, ExpressionDump, flags);
}

// The bare message of the 700 error parsing `text` raises.
std::string ParseError(const std::string& text, TKDBParseFlags flags = cfStatementDefault) {
  // ErrorOf yields the code and message of whatever the call raised; an empty message means the
  // text parsed.
  const auto error = ErrorOf([&] { ExpressionDump(text, flags); });
  // A failing parse must fail with code 700, and a successful one must report code 0.
  EXPECT_EQ(error.first, error.second.empty() ? 0 : 700) << text;
  return error.second;
}

std::string At(int line, int column, const std::string& reason) {
  return "An error was found in the expression at line " + std::to_string(line) + " and column " +
         std::to_string(column) + " (" + reason + ")";
}

// Operator numbers show which operator won: in a + b * c the root is op:1 with op:10 below it, and
// a - b - c nests the first subtraction inside the second. <>, >< and the split < > all yield
// op:11 and < = yields op:7, so a comparison may be written as two tokens. || dumps as op:1 like
// +. A unary plus leaves no node, each unary minus does, and parentheses mark their node with ().
TEST(ParseExprTest, OperatorsBindByPrecedenceAndAssociateLeft) {
  // NOT applies to the comparison a = 1, and AND binds tighter than OR, so OR is the root.
  ExpectTrees({
      {"a <> b", "(op:11 (col a) (col b))"},
      {"a >< b", "(op:11 (col a) (col b))"},
      {"a < > b", "(op:11 (col a) (col b))"},
      {"a < = b", "(op:7 (col a) (col b))"},
      {"a >= b", "(op:5 (col a) (col b))"},
      {"a > b", "(op:6 (col a) (col b))"},
      {"a < b", "(op:8 (col a) (col b))"},
      {"a - b - c", "(op:15 (op:15 (col a) (col b)) (col c))"},
      {"a + b * c", "(op:1 (col a) (op:10 (col b) (col c)))"},
      {"a / b MOD c", "(op:9 (op:3 (col a) (col b)) (col c))"},
      {"a || b", "(op:1 (col a) (col b))"},
      {"- - a", "(unop:12 (unop:12 (col a)))"},
      {"+a", "(col a)"},
      {"NOT a = 1 OR b AND c", "(op:14 (unop:13 (op:4 (col a) (const <6,0,0,0> '1'))) (op:2 (col b) (col c)))"},
      {"a OR b OR c", "(op:14 (op:14 (col a) (col b)) (col c))"},
      {"NOT NOT a", "(unop:13 (unop:13 (col a)))"},
      {"(a + b) * c", "(op:10 (op:1 () (col a) (col b)) (col c))"},
  });
}

// BETWEEN consumes its own AND, so the later AND y joins the whole predicate as op:2. Negated
// forms get codes of their own, BETWEEN 110 and NOT BETWEEN 117, rather than a NOT node. A LIKE
// without ESCAPE prints - in that slot, an IN list puts its items directly after the tested
// column, and an IN over a query holds the query node.
TEST(ParseExprTest, PredicatesTakeTheirOperands) {
  ExpectTrees({
      {"x BETWEEN 1 AND 2 AND y", "(op:2 (pred:110 (col x) (const <6,0,0,0> '1') (const <6,0,0,0> '2')) (col y))"},
      {"x NOT BETWEEN a AND b", "(pred:117 (col x) (col a) (col b))"},
      {"x LIKE 'a%'", "(pred:116 (col x) (const <1,0,2,0> 'a%') -)"},
      {"x NOT LIKE 'a!%' ESCAPE '!'", "(pred:121 (col x) (const <1,0,3,0> 'a!%') (const <1,0,1,0> '!'))"},
      {"x IN (1, y)", "(pred:113 (col x) (const <6,0,0,0> '1') (col y))"},
      {"x NOT IN (1)", "(pred:120 (col x) (const <6,0,0,0> '1'))"},
      {"x IS NULL", "(pred:115 (col x))"},
      {"x IS NOT NULL", "(pred:114 (col x))"},
      {"x CONTAINS 'a'", "(pred:111 (col x) (const <1,0,1,0> 'a'))"},
      {"x CONTAINS ANY 'a'", "(pred:112 (col x) (const <1,0,1,0> 'a'))"},
      {"x DOES NOT CONTAIN 'a'", "(pred:118 (col x) (const <1,0,1,0> 'a'))"},
      {"x DOES NOT CONTAIN ANY 'a'", "(pred:119 (col x) (const <1,0,1,0> 'a'))"},
      {"x IN (SELECT a FROM t)",
       "(pred:113 (col x) (query 'SELECT a FROM t' - (clause (item (col a))) - (clause (table t)) - - - - - - - -))"},
  });
}

// 2147483647 still fits type 6 while 2147483648 moves to type 7, as does any longer integer.
// -2147483648 is a unary minus over the positive constant, so the constant itself is type 7;
// ParseNumericConstant below folds the sign instead. The length figure counts the value, not the
// source: 'It''s' keeps its doubled quote in the text yet has length 4, and X'0aFF' has four hex
// digits and length 2. TRUE and false are stored upper case, and NULL has no type.
TEST(ParseExprTest, LiteralsAreTypedAsWritten) {
  ExpectTrees({
      {"'It''s'", "(const <1,0,4,0> 'It''s')"},
      {"2147483647", "(const <6,0,0,0> '2147483647')"},
      {"2147483648", "(const <7,0,0,0> '2147483648')"},
      {"-2147483648", "(unop:12 (const <7,0,0,0> '2147483648'))"},
      {"99999999999999999999999", "(const <7,0,0,0> '99999999999999999999999')"},
      {"1.5E-3", "(const <8,0,0,0> '1.5E-3')"},
      {".5", "(const <8,0,0,0> '.5')"},
      {"#65", "(const <1,130,1,0> 'A')"},
      {"X'0aFF'", "(const <2,0,2,0> '0aFF')"},
      {"TRUE", "(const <4,0,0,0> 'TRUE')"},
      {"false", "(const <4,0,0,0> 'FALSE')"},
      {"NULL", "(const 'NULL')"},
      {"DATE '2024-03-07'", "(const <10,0,0,0> '2024-03-07')"},
      {"TIME '10:00'", "(const <11,0,0,0> '10:00')"},
      {"TIMESTAMP '2024-03-07 10:00'", "(const <12,0,0,0> '2024-03-07 10:00')"},
      {"INTERVAL '1-2' YEAR TO MONTH", "(const <13,6,0,0> '1-2')"},
      {"INTERVAL '5' MONTH", "(const <13,2,0,0> '5')"},
      {"INTERVAL '1 2:3' DAY TO MINUTE", "(const <14,224,0,0> '1 2:3')"},
      {"INTERVAL '1.5' SECOND TO MSECOND", "(const <14,24,0,0> '1.5')"},
      {"INTERVAL '7' MSECOND", "(const <14,8,0,0> '7')"},
      {"(t2 - t1) DAY TO SECOND", "(unop:16 <14,240,0,0> (op:15 () (col t2) (col t1)))"},
  });
}

// Quoted names keep their spaces and a qualifier prints after @. Dynamic parameters are numbered
// left to right, #1 then #2. A parenthesized list of two values is a row, and a parenthesized
// query is a subquery node.
TEST(ParseExprTest, NamesReferencesAndParameters) {
  ExpectTrees({
      {"\"Date\"", "(col Date)"},
      {"t.a", "(col a @t)"},
      {"\"my t\".\"a b\"", "(col a b @my t)"},
      {"arr[i + 1]", "(elem arr (op:1 (col i) (const <6,0,0,0> '1')))"},
      {"f()", "(udf f)"},
      {"f(1, g(x))", "(udf f (const <6,0,0,0> '1') (udf g (col x)))"},
      {"? + ?", "(op:1 (param #1) (param #2))"},
      {"(1, 'a')", "(row () (const <6,0,0,0> '1') (const <1,0,1,0> 'a'))"},
      {"(SELECT MAX(a) FROM t)",
       "(query 'SELECT MAX(a) FROM t' () - (clause (item (fn:75 (col a) -))) - (clause (table t)) - - - - - - - -)"},
  });
  // NEWROW and OLDROW become row variables under cfRowVariables, and quoted ID dumps like bare ID;
  // without the flag OLDROW.a is refused as a table qualifier, as a later case shows.
  ExpectTrees({{"NEWROW.ID + OLDROW.\"ID\"", "(op:1 (rowvar ID @NEWROW) (rowvar ID @OLDROW))"}},
              cfRowVariables);
}

// Several spellings reach one function code: POWER with TO or a comma is fn:82, SUBSTRING and
// SUBSTR fn:99, TRIM and TRIM(BOTH FROM) fn:104, TRAILING and RTRIM fn:106. EXTRACT folds its
// field into the code, YEAR 52 and MSECOND 61, leaving only the operand. An optional argument left
// out prints -, as in ROUND(x). Inside POSITION the IN separates arguments, so the second IN of
// that case is the predicate. A simple CASE dumps its operand, its ELSE value, then each WHEN and
// THEN pair; a searched CASE has - for the first two.
TEST(ParseExprTest, BuiltInFunctionsParseTheirOwnArgumentSyntax) {
  ExpectTrees({
      {"ABS(-1)", "(fn:18 (unop:12 (const <6,0,0,0> '1')))"},
      {"ATAN2(y, x)", "(fn:22 (col y) (col x))"},
      {"POWER(2 TO 3)", "(fn:82 (const <6,0,0,0> '2') (const <6,0,0,0> '3'))"},
      {"POWER(2, 3)", "(fn:82 (const <6,0,0,0> '2') (const <6,0,0,0> '3'))"},
      {"PI()", "(fn:80)"},
      {"ROUND(x)", "(fn:89 (col x) -)"},
      {"TRUNC(x TO 2)", "(fn:107 (col x) (const <6,0,0,0> '2'))"},
      {"RAND()", "(fn:85 -)"},
      {"RAND(RANGE 10)", "(fn:85 (const <6,0,0,0> '10'))"},
      {"SUBSTRING(s FROM 2)", "(fn:99 (col s) (const <6,0,0,0> '2') -)"},
      {"SUBSTR(s, 2, 3)", "(fn:99 (col s) (const <6,0,0,0> '2') (const <6,0,0,0> '3'))"},
      {"LEFT(s FOR 2)", "(fn:68 (col s) (const <6,0,0,0> '2'))"},
      {"REPEAT(s FOR 2)", "(fn:86 (col s) (const <6,0,0,0> '2'))"},
      {"POSITION('b' IN s)", "(fn:81 (const <1,0,1,0> 'b') (col s))"},
      {"POSITION(a || 'x' IN s) IN (1)",
       "(pred:113 (fn:81 (op:1 (col a) (const <1,0,1,0> 'x')) (col s)) (const <6,0,0,0> '1'))"},
      {"OCCURS('b', s)", "(fn:78 (const <1,0,1,0> 'b') (col s))"},
      {"REPLACE('a' WITH 'b' IN s)", "(fn:87 (const <1,0,1,0> 'a') (const <1,0,1,0> 'b') (col s))"},
      {"CONCAT(a WITH b)", "(fn:33 (col a) (col b))"},
      {"QUOTEDSTR(s USING '\"')", "(fn:83 (col s) (const <1,0,1,0> '\"'))"},
      {"IF(a > 1 THEN 'x' ELSE 'y')",
       "(fn:65 (op:6 (col a) (const <6,0,0,0> '1')) (const <1,0,1,0> 'x') (const <1,0,1,0> 'y'))"},
      {"IFNULL(a, 0, a)", "(fn:64 (col a) (const <6,0,0,0> '0') (col a))"},
      {"NULLIF(a, b)", "(fn:77 (col a) (col b))"},
      {"COALESCE(a, b, 1)", "(fn:30 (col a) (col b) (const <6,0,0,0> '1'))"},
      {"UPPER(s)", "(fn:109 (col s))"},
      {"LCASE(s)", "(fn:74 (col s))"},
      {"CHAR_LENGTH(s)", "(fn:69 (col s))"},
      {"TRIM(s)", "(fn:104 (col s) -)"},
      {"TRIM(BOTH FROM s)", "(fn:104 (col s) -)"},
      {"TRIM(LEADING 'x' FROM s)", "(fn:105 (col s) (const <1,0,1,0> 'x'))"},
      {"TRIM(TRAILING FROM s)", "(fn:106 (col s) -)"},
      {"RTRIM(s)", "(fn:106 (col s) -)"},
      {"EXTRACT(YEAR FROM d)", "(fn:52 (col d))"},
      {"EXTRACT(DAYOFYEAR, d)", "(fn:57 (col d))"},
      {"EXTRACT(MSECOND FROM d)", "(fn:61 (col d))"},
      {"CURRENT_DATE", "(fn:39)"},
      {"CURRENT_TIMESTAMP(UTC)", "(fn:42 'UTC')"},
      {"CURRENT_TIME(\"UTC\")", "(fn:41 'UTC')"},
      {"CURRENT_GUID", "(fn:40)"},
      {"CURRENT_USER()", "(fn:43)"},
      {"CASE WHEN a THEN 1 END", "(fn:63 - - (col a) (const <6,0,0,0> '1'))"},
      {"CASE a WHEN 1 THEN 'x' WHEN 2 THEN 'y' ELSE 'z' END",
       "(fn:63 (col a) (const <1,0,1,0> 'z') (const <6,0,0,0> '1') (const <1,0,1,0> 'x') (const <6,0,0,0> '2') "
       "(const <1,0,1,0> 'y'))"},
      {"CAST(a AS INTEGER)", "(fn:28 (col a) (type <6,0,0,0>) - - - - - - -)"},
      {"CAST(d AS VARCHAR(20) DATE FORMAT 'dd.mm.yyyy')",
       "(fn:28 (col d) (type <1,0,20,0>) (const <1,0,10,0> 'dd.mm.yyyy') - - - - - -)"},
      {"CAST(t AS CHAR(12) TIME FORMAT 'hh:mm a' AM LITERAL 'am' PM LITERAL 'pm')",
       "(fn:28 (col t) (type <1,130,12,0>) - (const <1,0,7,0> 'hh:mm a') (const <1,0,2,0> 'am') "
       "(const <1,0,2,0> 'pm') - - -)"},
      {"CAST(b AS VARCHAR(5) BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 'n' DECIMAL CHAR ',')",
       "(fn:28 (col b) (type <1,0,5,0>) - - - - (const <1,0,1,0> ',') (const <1,0,1,0> 'y') (const <1,0,1,0> 'n'))"},
      {"BOF(c) OR EOF(\"c\")", "(op:14 (fn:24 (cursor c)) (fn:46 (cursor c)))"},
      {"COLUMNNAME(c, 2)", "(fn:32 (cursor c) (const <6,0,0,0> '2'))"},
      {"ROWSAFFECTED(s)", "(fn:91 (stmtname s))"},
      {"CARDINALITY(arr)", "(fn:25 (array arr))"},
      {"INTRANSACTION()", "(fn:66)"},
      {"INTRANSACTION('t')", "(fn:66 (const <1,0,1,0> 't'))"},
      {"LASTIDENTITY('t', 'ID')", "(fn:67 (const <1,0,1,0> 't') (const <1,0,2,0> 'ID'))"},
      {"ABORTED()", "(fn:17)"},
      {"EXISTS(SELECT * FROM t)",
       "(fn:49 (query 'SELECT * FROM t' - (clause (item (col *))) - (clause (table t)) - - - - - - - -))"},
  });
}

// Aggregates parse only when cfAggregates is added; DISTINCT shows as clause:129 and an absent
// DISTINCT or separator prints -.
TEST(ParseExprTest, AggregatesWhereTheContextAllowsThem) {
  ExpectTrees(
      {
          {"COUNT(*)", "(fn:36 (col *) -)"},
          {"COUNT(DISTINCT a)", "(fn:36 (col a) (clause:129))"},
          {"SUM(a) / AVG(b)", "(op:3 (fn:100 (col a) -) (fn:23 (col b) -))"},
          {"LIST(a USING ';')", "(fn:70 (col a) - (const <1,0,1,0> ';'))"},
          {"LIST(DISTINCT a, ',')", "(fn:70 (col a) (clause:129) (const <1,0,1,0> ','))"},
      },
      cfStatementDefault | cfAggregates);
  // Under the default flags even a lone SUM is refused, at its first column.
  EXPECT_EQ(ParseError("SUM(a)"), At(1, 1, "Invalid expression SUM found, aggregate functions not allowed"));
  // The permission does not reach into an aggregate's argument: MAX at column 5 inside SUM is
  // refused.
  EXPECT_EQ(ParseError("SUM(MAX(a))", cfAggregates),
            At(1, 5, "Invalid expression MAX found, aggregate functions not allowed"));
  // COUNT accepts * only on its own, so the + at column 9 is where ) was due.
  EXPECT_EQ(ParseError("COUNT(* + 1)", cfAggregates), At(1, 9, "Expected ) but instead found +"));
}

// The reported column points at the token that broke the rule, or one past the end when the text
// ran out: a + has 3 characters, so column 4. In a => b the => is no operator, so > is read where
// an operand was due.
TEST(ParseExprTest, SyntaxErrorsNameWhatWasExpectedWhereItWasMissing) {
  const std::vector<TreeCase> cases = {
      {"a => b", At(1, 4, "Expected expression but instead found >")},
      {"a +", At(1, 4, "Missing expression")},
      {"1 2", At(1, 3, "Expected end of expression but instead found 2")},
      {"(a", At(1, 3, "Missing )")},
      {"a |b", At(1, 4, "Expected | but instead found b")},
      {"Date", At(1, 5, "Missing date constant")},
      {"TIME 5", At(1, 6, "Expected time constant but instead found 5")},
      {"TIMESTAMP x", At(1, 11, "Expected timestamp constant but instead found x")},
      {"INTERVAL 5 DAY", At(1, 10, "Expected interval constant but instead found 5")},
      {"INTERVAL '5' WEEK",
       At(1, 14, "Expected YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND but instead found WEEK")},
      {"INTERVAL '5' DAY TO YEAR", At(1, 21, "Expected HOUR, MINUTE, SECOND, MSECOND but instead found YEAR")},
      {"INTERVAL '5' YEAR TO DAY", At(1, 22, "Expected MONTH but instead found DAY")},
      {"#256", At(1, 1, "Expected character constant but instead found #256")},
      {"x BETWEEN 1 OR 2", At(1, 13, "Expected AND but instead found OR")},
      {"x IS 1", At(1, 6, "Expected NULL but instead found 1")},
      {"x DOES CONTAIN 'a'", At(1, 8, "Expected NOT but instead found CONTAIN")},
      {"SUBSTRING(s 1)", At(1, 13, "Expected FROM but instead found 1")},
      {"EXTRACT(CENTURY FROM d)",
       At(1, 9, "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND but instead "
                "found CENTURY")},
      {"CAST(a AS STRING)", At(1, 11, "Expected data type but instead found STRING")},
      {"CASE a END", At(1, 8, "Expected WHEN but instead found END")},
      {"CURRENT_DATE(LOCAL)", At(1, 14, "Expected UTC but instead found LOCAL")},
      {"a\r\n  + )", At(2, 5, "Expected expression but instead found )")},
      {"t.", At(1, 3, "Missing column name")},
  };
  // Only the messages are compared, each against the At text of its case.
  testing::ExpectParseErrors(cases, ExpressionDump, cfStatementDefault);
}

// Each refusal names the construct and the permission it lacks, at the column where the construct
// begins. A wildcard is accepted only as the whole expression: with cfWildcard alone * = 1 is
// still refused, and 1 + t.* is refused at column 5 even with cfTableQualifier, while t.* by
// itself parses.
TEST(ParseExprTest, ConstructsTheContextDoesNotPermitAreRefused) {
  // Column DEFAULT and CHECK expressions are parsed with no permissions at all.
  const std::vector<TreeCase> cases = {
      {"(SELECT 1)", At(1, 2, "Invalid expression SELECT found, query expression not allowed"), cfNone},
      {"a IN (TABLE t)", At(1, 7, "Invalid expression TABLE found, query expression not allowed"), cfNone},
      {"f(1)", At(1, 1, "Invalid expression f found, user-defined function references not allowed"), cfNone},
      {"?", At(1, 1, "Invalid expression ? found, dynamic parameter references not allowed"), cfNone},
      {"(1, 2)", At(1, 3, "Invalid expression , found, row values not allowed"), cfNone},
      {"t.a", At(1, 1, "Invalid expression t found, table qualifier not allowed"), cfNone},
      {"a CONTAINS 'x'",
       At(1, 3, "Invalid expression CONTAINS found, CONTAINS and DOES NOT CONTAIN operators not allowed"), cfNone},
      {"ERRORCODE()",
       At(1, 1, "Invalid expression ERRORCODE found, exception handling statements and functions not allowed")},
      {"*", At(1, 1, "Invalid expression * found, columns wildcard (*) not allowed")},
      {"* = 1", At(1, 1, "Invalid expression * found, columns wildcard (*) not allowed"), cfWildcard},
      {"1 + t.*", At(1, 5, "Invalid expression t.* found, columns wildcard (*) not allowed"),
       cfWildcard | cfTableQualifier},
      {"OLDROW.a", At(1, 1, "Invalid expression OLDROW found, table qualifier not allowed"), cfNone},
  };
  testing::ExpectParseErrors(cases, ExpressionDump, cfStatementDefault);
  // The same constructs with their permission.
  ExpectTrees({{"ERRORMSG", "(fn:48)"}}, cfExceptions);
  // With both flags a qualified wildcard stands alone and keeps its table after @.
  ExpectTrees({{"t.*", "(col * @t)"}}, cfWildcard | cfTableQualifier);
}

// Type figures give the kind first and the declared length third: CHAR alone has length 1,
// CHARACTER(3) has 3, and GUID has 38. A collation follows the type after a slash. COLLATE is read
// only after character types: after BLOB it stays unread and shows as the next token. Errors
// follow the column rule above, with Missing ( one past the end of VARBYTE.
TEST(ParseExprTest, DataTypesKeepWhatTheTypeUses) {
  // What ParseDataType makes of a text, and what stands after it.
  auto type_of = [](const std::string& text, bool length_required) {
    // The second argument is the word error messages use for the text, which is why At can build
    // the expected ones.
    TKDBExprParser parser(text, "expression");
    // Services start at the current token, so the first token is read before ParseDataType runs.
    parser.Lexer().NextToken();
    std::string dump = parser.ParseDataType(length_required)->Dump();
    // Whatever the type left unread is appended, so a case can show where the type ended.
    if (!parser.Lexer().IsKind(tkEnd)) dump += " then " + parser.Lexer().TokenText();
    return dump;
  };
  const std::vector<TreeCase> cases = {
      {"BOOL", "(type <4,0,0,0>)"},
      {"SMALLINT", "(type <5,0,0,0>)"},
      {"INT", "(type <6,0,0,0>)"},
      {"BIGINT", "(type <7,0,0,0>)"},
      {"NUMERIC(20,4)", "(type <9,0,0,4>)"},
      {"DECIMAL(10)", "(type <9,0,0,0>)"},
      {"DECIMAL(19, 6)", "(type <9,0,0,4>)"},
      {"FLOAT(10, 2)", "(type <8,0,0,0>)"},
      {"DOUBLE PRECISION", "(type <8,0,0,0>)"},
      {"CHAR", "(type <1,130,1,0>)"},
      {"CHARACTER(3) COLLATE de_DE", "(type <1,130,3,0>/de_DE)"},
      {"CHAR VARYING(30)", "(type <1,0,30,0>)"},
      {"VARCHAR(15) COLLATE \"ANSI\"", "(type <1,0,15,0>/ANSI)"},
      {"CHARACTER LARGE OBJECT COLLATE \"ANSI_CI\"", "(type <3,150,0,0>/ANSI_CI)"},
      {"CLOB", "(type <3,150,0,0>)"},
      {"GUID", "(type <1,140,38,0>)"},
      {"BYTE", "(type <2,130,1,0>)"},
      {"BYTE VARYING(8)", "(type <2,0,8,0>)"},
      {"VARBYTE(16)", "(type <2,0,16,0>)"},
      {"BINARY LARGE OBJECT", "(type <3,0,0,0>)"},
      {"BLOB COLLATE x", "(type <3,0,0,0>) then COLLATE"},
      {"DATE", "(type <10,0,0,0>)"},
      {"TIME", "(type <11,0,0,0>)"},
      {"TIMESTAMP", "(type <12,0,0,0>)"},
      {"INTERVAL HOUR TO MSECOND", "(type <14,120,0,0>)"},
      {"INTERVAL YEAR", "(type <13,4,0,0>)"},
  };
  for (const TreeCase& c : cases) EXPECT_EQ(type_of(c.text, true), c.expected) << c.text;
  // Without a required length VARCHAR and VARBYTE leave it open.
  EXPECT_EQ(type_of("VARCHAR", false), "(type <1,0,0,0>)");
  EXPECT_EQ(type_of("VARBYTE", false), "(type <2,0,0,0>)");
  // With a required length VARCHAR must be followed by ( even when NOT NULL comes next, and the
  // length must be a number.
  const std::vector<TreeCase> errors = {
      {"VARCHAR NOT NULL", At(1, 9, "Expected ( but instead found NOT")},
      {"VARBYTE", At(1, 8, "Missing (")},
      {"CHAR VARYING", At(1, 13, "Missing (")},
      {"VARCHAR(x)", At(1, 9, "Expected numeric constant but instead found x")},
      {"DOUBLE", At(1, 7, "Missing PRECISION")},
      {"TEXT", At(1, 1, "Expected data type but instead found TEXT")},
      {"VARCHAR(10) COLLATE 5", At(1, 21, "Expected collation name but instead found 5")},
  };
  for (const TreeCase& c : errors) {
    // ErrorOf is needed here because type_of raises rather than returning a message.
    EXPECT_EQ(ErrorOf([&] { type_of(c.text, true); }).second, c.expected) << c.text;
  }
}

// These are the building blocks statement grammars call, each checked for its result, its error
// text and the token it stops on.
TEST(ParseExprTest, ServicesOtherGrammarsBuildOn) {
  // Each service starts at the current token and leaves the parser on the token after its construct.
  auto parser_at = [](const std::string& text) {
    auto parser = std::make_unique<TKDBExprParser>(text, "expression");
    parser->Lexer().NextToken();
    return parser;
  };
  auto numeric = parser_at("-2147483648 x");
  // Unlike an expression, ParseNumericConstant folds a leading minus into the constant, so
  // -2147483648 fits type 6 and the node takes the column of the sign.
  const TKDBExprTokenPtr smallest = numeric->ParseNumericConstant();
  EXPECT_EQ(smallest->Dump(), "(const <6,0,0,0> '-2147483648')");
  EXPECT_EQ(smallest->Column(), 1);
  // It stops on x, the token after the number.
  EXPECT_TRUE(numeric->Lexer().IsWord("x"));
  // A leading plus is dropped from the constant's text.
  EXPECT_EQ(parser_at("+1.5")->ParseNumericConstant()->Dump(), "(const <8,0,0,0> '1.5')");
  // The optional argument replaces numeric constant in the message; column 3 is the x after the
  // minus.
  EXPECT_EQ(ErrorOf([&] { parser_at("- x")->ParseNumericConstant("start value"); }).second,
            At(1, 3, "Expected start value but instead found x"));
  EXPECT_EQ(parser_at("-7")->ParseInt32Value(), -7);
  // 2147483648 does not fit a 32-bit int, so ParseInt32Value refuses it as a numeric constant.
  EXPECT_EQ(ErrorOf([&] { parser_at("2147483648")->ParseInt32Value(); }).second,
            At(1, 1, "Expected numeric constant but instead found 2147483648"));
  // The doubled quote stays in the text while the length counts 3 characters.
  EXPECT_EQ(parser_at("'a''b'")->ParseCharacterConstant()->Dump(), "(const <1,0,3,0> 'a''b')");
  // The argument names what was expected, here path.
  EXPECT_EQ(ErrorOf([&] { parser_at("5")->ParseStringValue("path"); }).second,
            At(1, 1, "Expected path but instead found 5"));
  // An object name may be a quoted identifier with a space, but not a string literal.
  EXPECT_EQ(parser_at("\"Quillon DB\"")->ParseObjectName("database name")->Dump(), "(obj Quillon DB)");
  EXPECT_EQ(ErrorOf([&] { parser_at("'db'")->ParseObjectName("database name"); }).second,
            At(1, 1, "Expected database name but instead found 'db'"));
  // A three-part table name parses when both qualifier flags are given.
  EXPECT_EQ(parser_at("db.Information.t")->ParseTableName(cfDatabaseQualifier | cfSchemaQualifier)->Dump(),
            "(table db.Information.t)");
  // Each qualifier level is checked against its own flag: with none, db is refused, and with only
  // the database flag the schema part s is refused.
  EXPECT_EQ(ErrorOf([&] { parser_at("db.t")->ParseTableName(cfNone); }).second,
            At(1, 1, "Invalid expression db found, database qualifier not allowed"));
  EXPECT_EQ(ErrorOf([&] { parser_at("db.s.t")->ParseTableName(cfDatabaseQualifier); }).second,
            At(1, 1, "Invalid expression s found, schema qualifier not allowed"));
  auto alias = parser_at("x WHERE");
  // A plain word becomes the alias and is consumed.
  EXPECT_EQ(alias->ParseCorrelation(), "x");
  // WHERE is not taken as an alias: the result is empty and the parser stays on WHERE.
  EXPECT_EQ(alias->ParseCorrelation(), "");
  EXPECT_TRUE(alias->Lexer().IsWord("WHERE"));
  // Source capture: the exact text of a construct, comments and spacing included.
  auto captured = parser_at("a +  /* note */ b, c");
  // Capture covers the tokens consumed between BeginCapture and EndCapture.
  captured->BeginCapture();
  captured->ParseEmbeddedExpression(cfNone);
  // The comment and the double space stay, but the comma after b is not part of the capture.
  EXPECT_EQ(captured->EndCapture(), "a +  /* note */ b");
  EXPECT_TRUE(captured->Lexer().IsKind(','));
  auto invalid = parser_at("OUT");
  // RaiseInvalid reports the current token in the Invalid expression form.
  EXPECT_EQ(ErrorOf([&] { invalid->RaiseInvalid("output parameters not allowed"); }).second,
            At(1, 1, "Invalid expression OUT found, output parameters not allowed"));
}

// A node's position is that of its first token or, for a binary operator, of the operator itself.
TEST(ParseExprTest, NodesKnowWhereTheyBegin) {
  TKDBExprParser parser("1 +\n  abs(x)", "expression");
  parser.Lexer().SetOrigin(10, 5);
  const TKDBExprTokenPtr tree = parser.ParseExpression(cfNone);
  EXPECT_EQ(tree->Line(), 10);
  EXPECT_EQ(tree->Column(), 7);  // the "+", shifted on the first line only
  // Child(1) is the right operand, and it links back to the operator through Owner.
  const TKDBExprToken* call = tree->Child(1);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->Owner(), tree.get());
  EXPECT_EQ(call->Line(), 11);
  EXPECT_EQ(call->Column(), 3);
  // SourceOffset ignores the origin: counting the newline, 1 +\n  abs puts abs at offset 6.
  EXPECT_EQ(call->SourceOffset(), 6u);
}

TEST(ParseExprTest, DeepNestingEndsInASyntaxErrorWhileLongChainsParse) {
  // Five forms nest 100000 levels deep: parentheses, unary minus, NOT, function calls and IN
  // lists.
  const int depth = 100000;
  const std::vector<std::string> texts = {
      std::string(depth, '(') + "1" + std::string(depth, ')'),
      [] {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "- ";
        return text + "1";
      }(),
      [] {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "NOT ";
        return text + "a";
      }(),
      [] {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "ABS(";
        return text + "1" + std::string(depth, ')');
      }(),
      [] {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "a IN (";
        return text + "1" + std::string(depth, ')');
      }(),
  };
  // Each must end in error 700 whose message mentions nesting too deep.
  for (const std::string& text : texts) {
    const auto error = ErrorOf([&] { ExpressionDump(text, cfStatementDefault); });
    EXPECT_EQ(error.first, 700) << text.substr(0, 20);
    EXPECT_NE(error.second.find("nesting too deep"), std::string::npos) << error.second;
  }
  // Nesting and chains a real statement would use stay well inside the limit.
  const std::string nested = std::string(200, '(') + "1" + std::string(200, ')');
  // 200 levels parse, and the nested parentheses leave a single () mark on the constant.
  EXPECT_EQ(ExpressionDump(nested, cfNone), "(const <6,0,0,0> '1' ())");
  // For example chain(3, " + ") gives a + a + a.
  auto chain = [](int terms, const std::string& op) {
    std::string text = "a";
    for (int i = 1; i < terms; ++i) text += op + "a";
    return text;
  };
  // A 500-term concatenation parses without error.
  EXPECT_EQ(ErrorOf([&] { ExpressionDump(chain(500, " || "), cfNone); }).first, 0);
  // An operator chain is read in a loop and adds no nesting however long it is: one link per operator.
  for (const std::string op : {" + ", " - ", " * ", " / ", " || ", " AND ", " OR "}) {
    // Each chain has 100000 terms and so 99999 operators.
    TKDBExprParser parser(chain(depth, op), "expression");
    const TKDBExprTokenPtr tree = parser.ParseExpression(cfNone);
    int links = 1;
    // The walk goes up through Owner from the innermost link, with the root counted in the
    // starting 1, so a chain of n terms gives n - 1 links.
    for (TKDBExprToken* link = &InnermostLink(*tree); link != tree.get(); link = link->Owner()) ++links;
    EXPECT_EQ(links, depth - 1) << op;
  }
}

}  // namespace
}  // namespace kdb
