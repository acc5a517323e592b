// Whole expressions through parse, validation, typing, binding and evaluation, in both NULL modes,
// with columns bound to row values the test owns.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/test_scope.h"
#include "engine/test_errors.h"
#include "sql/kdbevalfuncs.h"
#include "sql/kdbevaluator.h"
#include "types/kdbcollation.h"
#include "types/kdbrefvalue.h"

namespace kdb::testing {
namespace {

// An evaluator whose column references read the test's row values.
class TRowEvaluator : public TKDBExprEvaluator {
 public:
  // Keeps a reference to the fixture's row map rather than a copy, so the map must outlive the
  // evaluator; `standard` picks the NULL mode that is handed on to the base evaluator.
  TRowEvaluator(bool standard, std::map<std::string, std::unique_ptr<TKDBValue>>& row)
      : TKDBExprEvaluator(standard), row_(row) {}

  // Binding resolves each column reference once. A name found in the row gets a reference value
  // that points at the row's own holder, so every later evaluation reads whatever the row holds at
  // that moment, with no rebinding. Names not in the row fall to the base evaluator, which refuses
  // them with 401, as UnboundReferenceIsRefused shows.
  std::unique_ptr<TKDBValue> BindReference(TKDBExprToken& node) override {
    auto found = row_.find(node.Name());
    if (found == row_.end()) return TKDBExprEvaluator::BindReference(node);
    // The reference does not own the value. The map entry must stay in place as long as a tree
    // bound to it is evaluated, so a name must not be re-added through AddColumn after binding.
    return std::make_unique<TKDBReferenceValue>(found->second.get());
  }

 private:
  std::map<std::string, std::unique_ptr<TKDBValue>>& row_;
};

// Each test gets a fresh scope and row, so values changed by one test never reach another.
class EvalExprTest : public ::testing::Test {
 protected:
  // Columns given empty text stay NULL. The scope knows only these names, so any other column name
  // is refused when the expression is compiled.
  EvalExprTest() {
    AddColumn("i", Integer(), "7");
    AddColumn("n", Integer(), "");  // NULL
    AddColumn("s", VarChar(20), "ABC");
    AddColumn("ns", VarChar(20), "");  // NULL
    AddColumn("nb", Boolean(), "");    // NULL
    // A varying character column with the case-insensitive collation, so comparisons and LIKE on
    // ci ignore case where the same text in s would not.
    AddColumn("ci", MakeType(TypeCharacter, SubtypeVarying, 20, 0, kCollationCaseInsensitive), "ABC");
    AddColumn("amount", Decimal(2), "12.50");
    AddColumn("stamp", Timestamp(), "2024-03-07 10:00");
  }

  // Registers the type in the scope used for compiling and puts a holder of the same type in the
  // row. The two must agree, because the tree is typed from the scope but reads its values from
  // the row.
  void AddColumn(const std::string& name, const TKDBTypeDescriptor& type, const std::string& text) {
    scope_.AddColumn(name, type);
    auto value = std::make_unique<TKDBContainedValue>(type);
    // An empty text skips SetAsString and leaves the holder NULL, so this helper cannot store an
    // empty string.
    if (!text.empty()) value->SetAsString(text);
    row_[name] = std::move(value);
  }

  // The result's text form, "NULL" for NULL.
  std::string Eval(const std::string& text, bool standard = true) {
    // Compiles afresh on every call, so each case gets its own tree bound to the current row. The
    // result is read from the root node after evaluation.
    auto compiled = CompileExpression(text, scope_);
    TRowEvaluator evaluator(standard, row_);
    evaluator.Bind(*compiled->Tree());
    evaluator.Evaluate(*compiled->Tree());
    // The reference points into the compiled tree, so it is only used while compiled is alive.
    const TKDBValue& result = *compiled->Tree()->Value();
    return result.GetIsNull() ? "NULL" : result.AsString();
  }

  TTestScope scope_;
  std::map<std::string, std::unique_ptr<TKDBValue>> row_;
};

// One expression with its expected text in each NULL mode; "NULL" stands for a NULL result.
struct TCase {
  std::string text;
  std::string standard;  // with standard NULL behaviour
  std::string loose;     // without it
};

TEST_F(EvalExprTest, ResultsInBothNullModes) {
  // Without standard NULL behaviour a NULL operand acts as a neutral value: NULL = NULL is TRUE, i
  // + n gives 7, -n gives 0, and a NULL text reads as empty, so UPPER gives "". LENGTH, OCCURS and
  // POSITION give 0 for NULL in both modes, and COALESCE, IFNULL and CASE give the same answer in
  // both.
  const std::vector<TCase> cases = {
      {"NULL = NULL", "NULL", "TRUE"},
      {"n = n", "NULL", "TRUE"},
      {"n < 1", "NULL", "TRUE"},
      {"1 + NULL", "NULL", "1"},
      {"i + n", "NULL", "7"},
      {"-n", "NULL", "0"},
      {"NOT (n = 1)", "NULL", "TRUE"},
      {"n = 1 AND TRUE", "NULL", "FALSE"},
      {"nb AND FALSE", "FALSE", "FALSE"},
      {"nb AND TRUE", "NULL", "TRUE"},  // without: a NULL left operand gives the right's truth
      {"n = 1 OR TRUE", "TRUE", "TRUE"},
      {"n = 1 OR FALSE", "NULL", "FALSE"},
      {"n IS NULL", "TRUE", "TRUE"},
      {"i IS NOT NULL", "TRUE", "TRUE"},
      {"5 IN (1, NULL, 5)", "TRUE", "TRUE"},
      {"6 IN (1, NULL, 5)", "FALSE", "FALSE"},
      {"6 NOT IN (1, NULL, 5)", "TRUE", "TRUE"},
      {"n IN (1, 2)", "NULL", "FALSE"},
      {"i BETWEEN 1 AND n", "NULL", "FALSE"},
      {"i BETWEEN 8 AND n", "FALSE", "FALSE"},
      {"s LIKE ns", "NULL", "FALSE"},
      {"LENGTH(ns)", "0", "0"},
      {"LENGTH(NULL)", "0", "0"},
      {"OCCURS('a' IN CAST(NULL AS VARCHAR(5)))", "0", "0"},
      {"POSITION('a' IN CAST(NULL AS VARCHAR(5)))", "0", "0"},
      {"UPPER(CAST(NULL AS VARCHAR(5)))", "NULL", ""},
      {"COALESCE(n, NULL, 3)", "3", "3"},
      {"IFNULL(n THEN 'none' ELSE 'some')", "none", "none"},
      {"CASE n WHEN 1 THEN 'one' ELSE 'other' END", "other", "other"},
  };
  // Each text is compiled twice, once per mode, so the two modes never share a bound tree.
  for (const TCase& c : cases) {
    EXPECT_EQ(Eval(c.text, true), c.standard) << c.text;
    EXPECT_EQ(Eval(c.text, false), c.loose) << c.text << " (without standard NULL behaviour)";
  }
}

TEST_F(EvalExprTest, OperatorsAndFunctions) {
  // Standard mode only. Dividing two integers yields a fraction, while division or MOD by zero
  // yields NULL rather than an error, and MOD takes the sign of the dividend (-7 MOD 3 = -1).
  // Decimal results keep their scale: 12.50 / 3 = 4.1666… shows as 4.1667. Trailing blanks are
  // ignored in equality, and the default order puts 'B' before 'a'. A timestamp difference of 2
  // days 1:30:30 qualified DAY TO MINUTE drops the seconds and reads "2 1:30".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"7 / 2", "3.5"},
      {"7 MOD 0", "NULL"},
      {"7 / 0", "NULL"},
      {"-7 MOD 3", "-1"},
      {"i * 2 + 1", "15"},
      {"i - 10", "-3"},
      {"i MOD -1", "0"},
      {"-7 MOD i", "0"},
      {"CAST(3 AS SMALLINT) * CAST(4 AS BIGINT)", "12"},
      {"i > CAST(6 AS BIGINT)", "TRUE"},
      {"CAST(i AS SMALLINT) <= 6", "FALSE"},
      {"s <> 'ABC '", "FALSE"},
      {"amount * 2", "25.00"},
      {"amount / 3", "4.1667"},
      {"3 < 3.5", "TRUE"},
      {"'abc' = 'abc   '", "TRUE"},
      {"'B' < 'a'", "TRUE"},
      {"ci = 'abc'", "TRUE"},
      {"'ABC' LIKE 'a%'", "FALSE"},
      {"ci LIKE 'a%'", "TRUE"},
      {"s NOT LIKE '_B_'", "FALSE"},
      {"'10%' LIKE '10!%' ESCAPE '!'", "TRUE"},
      {"SUBSTRING('abcdef' FROM 0 FOR 2)", "ab"},
      {"SUBSTRING('abc' FROM 5)", ""},
      {"POSITION('b' IN 'abc')", "2"},
      {"POSITION('B' IN 'abc')", "0"},
      {"LEFT(s FOR 2) || RIGHT('xyz' FOR 1)", "ABz"},
      {"REPLACE('a' WITH 'bb' IN 'aXa')", "bbXbb"},
      {"TRIM(LEADING 'x' FROM 'xxaxx')", "axx"},
      {"RTRIM('ab  ')", "ab"},
      {"LOWER(s) + UPPER('d')", "abcD"},
      {"QUOTEDSTR('it''s')", "'it''s'"},
      {"REPEAT('ab' FOR 3)", "ababab"},
      {"ROUND(2.345 TO 2)", "2.35"},
      {"TRUNC(-2.5)", "-2"},
      {"ABS(-3)", "3"},
      {"FLOOR(amount)", "12.00"},
      {"CASE 2 WHEN 1 THEN 'a' WHEN 2 THEN 'b' END", "b"},
      {"CASE WHEN i > 10 THEN 'big' END", "NULL"},
      {"IF(i > 5 THEN 'x' ELSE 'y')", "x"},
      {"NULLIF(i, 7)", "NULL"},
      {"NULLIF(i, 8)", "7"},
      {"EXTRACT(DAY FROM DATE '2024-03-07')", "7"},
      {"EXTRACT(HOUR FROM stamp)", "10"},
      {"DATE '2024-01-31' + INTERVAL '1' MONTH", "2024-02-29"},
      {"stamp + INTERVAL '1' YEAR", "2025-03-07 10:00"},
      {"TIME '23:30' + INTERVAL '1' HOUR", "00:30"},
      {"DATE '2024-03-01' - DATE '2024-02-01'", "29"},
      {"(stamp - TIMESTAMP '2024-03-05 08:29:30') DAY TO MINUTE", "2 1:30"},
      {"(DATE '2024-03-07' - DATE '2023-01-15') YEAR TO MONTH", "1-02"},
      {"CAST(DATE '2024-03-07' AS VARCHAR(20) DATE FORMAT 'dd.mm.yyyy')", "07.03.2024"},
      {"CAST(TIME '13:05' AS VARCHAR(20) TIME FORMAT 'h:mm a' AM LITERAL 'am' PM LITERAL 'pm')", "1:05 pm"},
      {"CAST(amount AS VARCHAR(20) DECIMAL CHAR ',')", "12,50"},
      {"CAST(i > 1 AS VARCHAR(5) BOOLEAN TRUE LITERAL 'yes' FALSE LITERAL 'no')", "yes"},
      {"CAST('42' AS INTEGER) + 1", "43"},
      {"CURRENT_VERSION", "2.11 Build 1"},
  };
  // Eval's default argument selects standard NULL behaviour for every case here.
  for (const auto& [text, expected] : cases) EXPECT_EQ(Eval(text), expected) << text;
}

TEST_F(EvalExprTest, FailuresCarryTheirCodes) {
  // Each message carries the value that failed. For 2147483647 + i with i = 7 it is the full sum
  // 2147483654, so the sum is formed wider than Integer before the range is checked.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CAST(40000 AS SMALLINT)",
       "An error occurred with the value 40000 (The value is out of the range of permissible values for the "
       "SmallInt type)"},
      {"CAST('abc' AS INTEGER)", "An error occurred with the value abc (A conversion error occurred)"},
      {"CAST('abcdef' AS VARCHAR(3))", "An error occurred with the value abcdef (The value would result in truncation)"},
      {"2147483647 + i",
       "An error occurred with the value 2147483654 (The value is out of the range of permissible values for the "
       "Integer type)"},
      {"DATE '2024-02-30'", "An error occurred with the value 2024-02-30 (A conversion error occurred)"},
  };
  // Every conversion, truncation and range failure above raises 1011. The bad format string below
  // raises 1400 instead.
  for (const auto& [text, message] : cases) EXPECT_EQ(ErrorOf([&] { Eval(text); }), std::make_pair(1011, message)) << text;
  EXPECT_EQ(ErrorOf([&] { Eval("CAST(DATE '2024-03-07' AS VARCHAR(20) DATE FORMAT 'dd.mm')"); }),
            std::make_pair(1400, std::string("Error in the format string 'dd.mm' (Missing year (y), month (m), or day "
                                             "(d) component)")));
}

// A constant pattern is bound to a handler for its shape (exact, prefix, suffix, contained text,
// anything); every shape must answer as the general matcher does, on column and constant subjects.
TEST_F(EvalExprTest, ConstantLikePatternsAnswerAsTheGeneralMatcher) {
  // Values include the empty string and strings with the literal part at the start, end, middle,
  // split, or absent, so each pattern meets both matches and misses.
  const std::vector<std::string> patterns = {"", "%", "%%", "ab", "ab%", "%ab", "%ab%", "%%ab%%", "a%b", "a_", "%a%b%"};
  const std::vector<std::string> values = {"", "a", "ab", "ba", "aab", "abx", "xab", "xabx", "axxb"};
  for (const std::string& pattern : patterns) {
    for (const std::string& value : values) {
      // Eval recompiles and rebinds on every call, so changing the row value beforehand is enough.
      // None of the values holds a quote, so they can be spliced into SQL text as they are.
      row_["s"]->SetString(value);
      // The general matcher, with no escape and collation 0, serves as the reference answer for
      // every pattern shape.
      const std::string expected = LikeMatch(value, pattern, std::nullopt, 0) ? "TRUE" : "FALSE";
      const std::string negated = expected == "TRUE" ? "FALSE" : "TRUE";
      EXPECT_EQ(Eval("s LIKE '" + pattern + "'"), expected) << "'" << value << "' LIKE '" << pattern << "'";
      EXPECT_EQ(Eval("s NOT LIKE '" + pattern + "'"), negated) << "'" << value << "' NOT LIKE '" << pattern << "'";
      // The same pattern applied to a literal subject must give the same answer as the column
      // case.
      EXPECT_EQ(Eval("'" + value + "' LIKE '" + pattern + "'"), expected) << "constant '" << value << "'";
    }
  }
  // A NULL subject gives NULL in standard mode whatever the pattern.
  EXPECT_EQ(Eval("ns LIKE '%a%'"), "NULL");
  EXPECT_EQ(Eval("ns LIKE '%a%'", false), "FALSE");
  EXPECT_EQ(Eval("ns LIKE '%'", false), "TRUE");  // without standard NULL behaviour NULL reads as ''
}

// The tree is compiled and bound once and then evaluated four times after changes to the row; each
// result follows the row as it stands at that moment.
TEST_F(EvalExprTest, BoundTreeReadsTheCurrentRowEachTime) {
  auto compiled = CompileExpression("i * 2 > 10 AND s LIKE 'A%'", scope_);
  TRowEvaluator evaluator(true, row_);
  evaluator.Bind(*compiled->Tree());
  // With i = 7, 14 > 10 holds and 'ABC' starts with A, so the condition is TRUE.
  EXPECT_TRUE(evaluator.EvaluateCondition(*compiled->Tree()));
  row_["i"]->SetInteger(3);
  // With i = 3, 6 > 10 fails, so the AND is FALSE.
  EXPECT_FALSE(evaluator.EvaluateCondition(*compiled->Tree()));
  row_["i"]->SetIsNull(true);
  EXPECT_FALSE(evaluator.EvaluateCondition(*compiled->Tree()));  // NULL counts as FALSE
  // NULL AND TRUE leaves the root NULL; EvaluateCondition only maps that NULL to false.
  EXPECT_TRUE(compiled->Tree()->Value()->GetIsNull());
  row_["i"]->SetInteger(6);
  row_["s"]->SetString("xA");
  // With i = 6, 12 > 10 holds, but 'xA' does not start with A.
  EXPECT_FALSE(evaluator.EvaluateCondition(*compiled->Tree()));
}

// A collation written with its locale code orders by the locale: in German "\xE4" sorts with "a",
// before "b", where the ANSI byte order puts it after "z". The collation library's own codes are
// unknown names.
TEST_F(EvalExprTest, CollationsNamedByLocaleCodeOrderByTheLocale) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CAST('\xE4' AS VARCHAR(5) COLLATE \"DEU\") < 'b'", "TRUE"},
      {"CAST('\xE4' AS VARCHAR(5) COLLATE DEU) < 'b'", "TRUE"},
      {"CAST('\xE4' AS VARCHAR(5) COLLATE ANSI) < 'b'", "FALSE"},
      {"CAST('\xE4' AS VARCHAR(5) COLLATE \"ANSI\") < 'b'", "FALSE"},
      {"CAST('abc' AS VARCHAR(5) COLLATE \"ENU\") < 'ABC'", "TRUE"},
      {"CAST('abc' AS VARCHAR(5) COLLATE \"ENU_CI\") = 'ABC'", "TRUE"},
      {"CAST('M\xFCller' AS VARCHAR(10) COLLATE \"DEP_AI\") = 'Mueller'", "TRUE"},
      {"CAST('M\xFCller' AS VARCHAR(10) COLLATE \"DEU_AI\") = 'Mueller'", "FALSE"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Eval(text), expected) << text;
  EXPECT_EQ(ErrorOf([&] { Eval("CAST('a' AS VARCHAR(5) COLLATE \"ENUS\")"); }).first, 700);
}

// `first` followed by `terms - 1` times `op` and the term of its position.
std::string Chain(const std::string& first, const std::string& op, int terms,
                  const std::function<std::string(int)>& term) {
  // With terms below 2 the loop does not run, and only `first` is returned.
  std::string text = first;
  for (int i = 1; i < terms; ++i) text += op + term(i);
  return text;
}

// Generated conditions chain many thousand terms: parsing, validation, typing, binding, evaluation and
// freeing the tree go along a chain in loops, in both NULL modes and for every operator level. (A long
// concatenation copies its growing text at every link, so it runs shorter.)
TEST_F(EvalExprTest, LongOperatorChainsCompileAndEvaluate) {
  constexpr int kTerms = 100000;
  // Every arithmetic chain below uses the constant 1 as each later term.
  const auto one = [](int) { return std::string("1"); };
  struct TChainCase {
    std::string text;
    std::string standard, loose;
  };
  // Traced results. With i = 7 the first OR chain meets i = 7. The second only compares i with
  // negatives plus the NULL test n = 0, giving NULL or FALSE. The AND chain has one NULL link
  // among TRUE ones. 1 + 1 … gives 100000, and i - 1 repeated 24999 times gives 7 - 24999 =
  // -24992. Multiplying or dividing by 1 keeps 7. s with 4999 'x' links has length 3 + 4999 =
  // 5002.
  const std::vector<TChainCase> cases = {
      {Chain("i = 0", " OR ", kTerms, [](int i) { return "i = " + std::to_string(i); }), "TRUE", "TRUE"},
      {Chain("n = 0", " OR ", kTerms, [](int i) { return "i = " + std::to_string(-i); }), "NULL", "FALSE"},
      {Chain("i > -1", " AND ", kTerms, [](int i) { return i == kTerms / 2 ? "n > 0" : "i > 0"; }), "NULL",
       "FALSE"},
      {Chain("1", " + ", kTerms, one), "100000", "100000"},
      {Chain("i", " - ", kTerms / 4, one), "-24992", "-24992"},
      {Chain("i", " * ", kTerms / 4, one), "7", "7"},
      {Chain("i", " / ", kTerms / 4, one), "7", "7"},
      {"LENGTH(" + Chain("s", " || ", kTerms / 20, [](int) { return std::string("'x'"); }) + ")", "5002", "5002"},
  };
  for (const TChainCase& c : cases) {
    // One compiled tree is bound and evaluated by two evaluators in turn, one per mode, so binding
    // must work again on a tree that is already bound.
    auto compiled = CompileExpression(c.text, scope_);
    for (const bool standard : {true, false}) {
      TRowEvaluator evaluator(standard, row_);
      evaluator.Bind(*compiled->Tree());
      evaluator.Evaluate(*compiled->Tree());
      const TKDBValue& result = *compiled->Tree()->Value();
      EXPECT_EQ(result.GetIsNull() ? "NULL" : result.AsString(), standard ? c.standard : c.loose)
          << c.text.substr(0, 40) << (standard ? "" : " (without standard NULL behaviour)");
    }
  }
}

// An error inside a long chain leaves the bound tree as it was: the next evaluation computes every link.
TEST_F(EvalExprTest, ChainEvaluatesAgainAfterAnError) {
  // Twenty i terms, then i * 1000000000, then twenty more i terms.
  const std::string text =
      Chain("i", " + ", 20, [](int) { return std::string("i"); }) + " + i * 1000000000 + " +
      Chain("i", " + ", 20, [](int) { return std::string("i"); });
  auto compiled = CompileExpression(text, scope_);
  TRowEvaluator evaluator(true, row_);
  evaluator.Bind(*compiled->Tree());
  row_["i"]->SetInteger(3);
  // With i = 3 the product 3000000000 exceeds the Integer range, so evaluation stops with 1011
  // partway along the chain.
  EXPECT_EQ(ErrorOf([&] { evaluator.Evaluate(*compiled->Tree()); }).first, 1011);
  row_["i"]->SetInteger(1);
  // With i = 1 every link is computed again: 40 + 1000000000 = 1000000040, so nothing left over
  // from the failed run shows in the result.
  evaluator.Evaluate(*compiled->Tree());
  EXPECT_EQ(compiled->Tree()->Value()->AsString(), "1000000040");
}

TEST_F(EvalExprTest, UnboundReferenceIsRefused) {
  auto compiled = CompileExpression("i + 1", scope_);
  // A plain evaluator has no row override, so binding the column is left to the base rule, which
  // refuses it with 401 naming the column.
  TKDBExprEvaluator evaluator(true);
  EXPECT_EQ(ErrorOf([&] { evaluator.Bind(*compiled->Tree()); }),
            std::make_pair(401, std::string("The column i does not exist")));
}

}  // namespace
}  // namespace kdb::testing
