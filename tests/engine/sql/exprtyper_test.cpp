// Typing of expressions, statements and routine bodies: operand compatibility, result types,
// inference of "?" and NULL, built-in function checks, data type descriptors and error positions.
// Trees come from the real parser; a small table of column types stands in for name resolution.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "engine/sql/parser_test_util.h"
#include "engine/types/types_test_util.h"
#include "sql/kdbexprtyper.h"
#include "sql/kdbparser.h"
#include "sql/kdbtypecompat.h"
#include "types/kdbcollation.h"

namespace kdb {
namespace {

using testing::MakeType;

// What a failed typing reported through the sink.
struct TCompileFailure {
  // The message as passed to RaiseCompileError.
  std::string message;
  // Line and column are 1-based, as the position tests below show.
  int32_t line;
  int32_t column;
};

// Turns the report into an exception, so typing stops at the first error and the caller can
// inspect it. The throw also keeps the noreturn promise.
class TThrowingSink : public TKDBCompileErrorSink {
 public:
  [[noreturn]] void RaiseCompileError(const std::string& message, int32_t line, int32_t column) override {
    throw TCompileFailure{message, line, column};
  }
};

// Column types by name: the part of name resolution the typer relies on.
const std::map<std::string, TKDBTypeDescriptor>& Columns() {
  // Built once on first use, with keys in the upper case the cases use. V has length 20 and C
  // length 5, and these set the lengths in the expected results.
  static const std::map<std::string, TKDBTypeDescriptor> columns = {
      {"S", MakeType(TypeSmallInt)},
      {"I", MakeType(TypeInteger)},
      {"BI", MakeType(TypeBigInt)},
      {"F", MakeType(TypeFloat)},
      {"D", MakeType(TypeDecimal, 0, 0, 2)},
      {"V", MakeType(TypeCharacter, SubtypeVarying, 20)},
      {"C", MakeType(TypeCharacter, SubtypeFixed, 5)},
      {"CL", MakeType(TypeLob, SubtypeClob)},
      {"BL", MakeType(TypeLob)},
      {"VB", MakeType(TypeBinary, SubtypeVarying, 8)},
      {"B", MakeType(TypeBoolean)},
      {"DT", MakeType(TypeDate)},
      {"TM", MakeType(TypeTime)},
      {"TS", MakeType(TypeTimestamp)},
      {"IY", MakeType(TypeYearMonthInterval, kIntervalYear)},
      {"IM", MakeType(TypeYearMonthInterval, kIntervalMonth)},
      {"IYM", MakeType(TypeYearMonthInterval, kIntervalYear | kIntervalMonth)},
      {"ID", MakeType(TypeDayTimeInterval, kIntervalDay)},
      {"IH", MakeType(TypeDayTimeInterval, kIntervalHour)},
      {"IDS", MakeType(TypeDayTimeInterval, 240)},
      {"IHM", MakeType(TypeDayTimeInterval, 96)},
  };
  return columns;
}

// Walks the whole tree depth-first and sets the type on each column node whose name is in the
// table. Other names stay untyped, and empty child slots are skipped.
void StampColumns(TKDBExprToken& node) {
  if (node.Kind() == nkColumn) {
    auto found = Columns().find(node.Name());
    if (found != Columns().end()) SetNodeType(node, found->second);
  }
  for (size_t i = 0; i < node.ChildCount(); ++i) {
    if (node.Child(i) != nullptr) StampColumns(*node.Child(i));
  }
}

// Statement defaults plus aggregates, so COUNT, SUM, AVG, MAX and LIST parse.
constexpr TKDBParseFlags kFlags = cfStatementDefault | cfAggregates;

enum class TText { kExpression, kStatement, kBody };

// kExpression falls into the default branch.
std::unique_ptr<TKDBExprToken> Parse(const std::string& text, TText kind) {
  TKDBExprParser parser(text);
  switch (kind) {
    case TText::kStatement:
      return parser.ParseStatement(kFlags);
    case TText::kBody:
      return parser.ParseRoutineBody(testing::kProcedureFlags);
    default:
      return parser.ParseExpression(kFlags);
  }
}

// Parses, stamps the columns and types the tree; returns the typed tree.
std::unique_ptr<TKDBExprToken> Typed(const std::string& text, TText kind = TText::kExpression) {
  std::unique_ptr<TKDBExprToken> tree = Parse(text, kind);
  StampColumns(*tree);
  TThrowingSink sink;
  TKDBExprTyper(sink).TypeTree(*tree);
  return tree;
}

// The SQL type text of a node, "UNKNOWN" for an untyped one.
std::string TypeText(const TKDBExprToken& node) {
  return GetDataTypeSQL(node.DataType(), node.Subtype(), node.Length(), node.Scale());
}

// The failure typing a text reports; fails the test when typing succeeds.
TCompileFailure FailureOf(const std::string& text, TText kind = TText::kExpression) {
  // A typing error ends in the catch. When typing succeeds, a test failure is recorded and an
  // empty value is returned, so the caller's checks fail as well.
  try {
    Typed(text, kind);
  } catch (const TCompileFailure& failure) {
    return failure;
  }
  ADD_FAILURE() << "typing succeeded: " << text;
  // Value-initialised: an empty message, with line and column 0.
  return {};
}

struct TTypeCase {
  std::string text;
  std::string type;
};

// A refused case records a failure and the loop goes on, so one bad case does not hide the rest.
void ExpectTypes(const std::vector<TTypeCase>& cases) {
  for (const TTypeCase& c : cases) {
    try {
      EXPECT_EQ(TypeText(*Typed(c.text)), c.type) << c.text;
    } catch (const TCompileFailure& failure) {
      ADD_FAILURE() << c.text << ": " << failure.message;
    }
  }
}

// A refused text: the operand type the message names and the column it is reported at.
struct TRefusedCase {
  std::string text;
  std::string found;
  int32_t column;
};

// Only the start, the found type at the end and the column are checked; the list of accepted types
// between them is checked in MessagesListTheAcceptedTypes.
void ExpectRefused(const std::vector<TRefusedCase>& cases) {
  for (const TRefusedCase& c : cases) {
    const TCompileFailure failure = FailureOf(c.text);
    EXPECT_TRUE(failure.message.starts_with("Expected ")) << c.text << ": " << failure.message;
    EXPECT_TRUE(failure.message.ends_with(" but instead found " + c.found)) << c.text << ": " << failure.message;
    EXPECT_EQ(failure.column, c.column) << c.text;
  }
}

TEST(ExprTyperTest, ArithmeticResultTypes) {
  ExpectTypes({
      {"S + S", "INTEGER"},
      {"I + BI", "BIGINT"},
      {"I - F", "FLOAT"},
      {"D + I", "DECIMAL(19,2)"},
      {"D * D", "DECIMAL(19,4)"},
      {"7 / 2", "FLOAT"},
      {"D / I", "DECIMAL(19,4)"},
      {"D / F", "FLOAT"},
      {"S MOD I", "INTEGER"},
      {"I MOD BI", "BIGINT"},
      {"-D", "DECIMAL(19,2)"},
      {"V + C", "VARCHAR(25)"},
      {"C || C", "CHAR(10)"},
      {"V + CL", "CLOB"},
      {"VB + BL", "BLOB"},
      {"CONCAT(V WITH 'ab')", "VARCHAR(22)"},
      {"I = 1.5", "BOOLEAN"},
      {"B = 1", "BOOLEAN"},
      {"V < CL", "BOOLEAN"},
      {"TS >= DT", "BOOLEAN"},
      {"B AND NOT (I > 2)", "BOOLEAN"},
  });
}

TEST(ExprTyperTest, IntervalArithmeticTypes) {
  // A date plus hours becomes TIMESTAMP, while days or months keep it a DATE. DATE - DATE counts
  // days, and differences involving time reach down to milliseconds. Joining two intervals gives
  // the span of both fields, and a qualifier after a parenthesised difference sets the fields.
  ExpectTypes({
      {"DT + IM", "DATE"},
      {"DT + ID", "DATE"},
      {"DT + IH", "TIMESTAMP"},
      {"DT - ID", "DATE"},
      {"DT - DT", "INTERVAL DAY"},
      {"TM - TM", "INTERVAL HOUR TO MSECOND"},
      {"TS - DT", "INTERVAL DAY TO MSECOND"},
      {"TM + IHM", "TIME"},
      {"TS - IYM", "TIMESTAMP"},
      {"IM + DT", "DATE"},
      {"IYM + TM", "TIMESTAMP"},
      {"IH + DT", "TIMESTAMP"},
      {"IY + IM", "INTERVAL YEAR TO MONTH"},
      {"ID + INTERVAL '5' MINUTE", "INTERVAL DAY TO MINUTE"},
      {"2 * ID", "INTERVAL DAY"},
      {"IM / 3", "INTERVAL MONTH"},
      {"IH MOD 2", "INTERVAL HOUR"},
      {"I + IY", "INTERVAL YEAR"},
      {"(TS - DT) YEAR TO MONTH", "INTERVAL YEAR TO MONTH"},
      {"(TM - TM) MINUTE", "INTERVAL MINUTE"},
  });
}

TEST(ExprTyperTest, RefusedOperandsNameTheOperandAndItsPosition) {
  // The column is the 1-based position of the operand the message names; in "DT + 1", for example,
  // it is the 1 at column 6.
  ExpectRefused({
      {"B < TRUE", "Boolean", 1},
      {"F MOD 2", "Float", 1},
      {"I MOD F", "Float", 7},
      {"DT + 1", "Integer", 6},
      {"DT - TS", "Timestamp", 6},
      {"TM + ID", "Interval Day", 6},
      {"IYM * 2", "Interval Year To Month", 1},
      {"IM * IM", "Interval Month", 6},
      {"IDS = 1", "Integer", 7},
      {"DT = TM", "Time", 6},
      {"V + 1", "Integer", 5},
      {"VB = V", "VarChar", 6},
      {"NOT I", "Integer", 5},
      {"B AND I", "Integer", 7},
      {"-V", "VarChar", 2},
      {"(I - I) DAY", "Integer", 2},
      {"(TM - TM) DAY", "Time", 2},
      {"(DT + ID) YEAR", "Date", 5},  // a binary node stands at its operator
      {"V LIKE 1", "Integer", 8},
      {"I BETWEEN 1 AND 'x'", "VarChar", 17},
      {"I IN (1, 2, DT)", "Date", 13},
  });
}

TEST(ExprTyperTest, MessagesListTheAcceptedTypes) {
  // A comparison with a number lists the accepted types in a fixed order: Boolean and the numeric
  // types first, then the intervals.
  EXPECT_EQ(FailureOf("1 = 'x'").message,
            "Expected Boolean, SmallInt, Integer, BigInt, Float, Decimal, Interval Month, Interval Year, "
            "Interval Year To Month, Interval MSecond, Interval Second, Interval Second To MSecond, Interval Minute, "
            "Interval Minute To Second, Interval Minute To MSecond, Interval Hour, Interval Hour To Minute, "
            "Interval Hour To Second, Interval Hour To MSecond, Interval Day, Interval Day To Hour, "
            "Interval Day To Minute, Interval Day To Second, Interval Day To MSecond but instead found VarChar");
  // MOD accepts only integer types, subtraction from a date accepts a date or the listed
  // intervals, and + on text accepts only text types.
  EXPECT_EQ(FailureOf("I MOD F").message, "Expected SmallInt, Integer, BigInt but instead found Float");
  EXPECT_EQ(FailureOf("DT - TS").message,
            "Expected Date, Interval Month, Interval Year, Interval Year To Month, Interval Day but instead found "
            "Timestamp");
  EXPECT_EQ(FailureOf("V + 1").message, "Expected VarChar, Char, GUID, CLOB but instead found Integer");
  // Ordering comparisons accept every type but Boolean on the left.
  const std::string ordering = FailureOf("B < TRUE").message;
  EXPECT_TRUE(ordering.starts_with("Expected VarChar, Char, GUID, VarByte, Byte, BLOB, CLOB, SmallInt,")) << ordering;
  EXPECT_EQ(ordering.find("Boolean,"), std::string::npos) << ordering;
}

TEST(ExprTyperTest, ErrorsAreReportedAtTheOffendingNodeOnItsLine) {
  const TCompileFailure operand = FailureOf("I +\r\n  B");
  EXPECT_EQ(operand.line, 2);
  EXPECT_EQ(operand.column, 3);
  const TCompileFailure where = FailureOf("SELECT I\nFROM t\nWHERE I", TText::kStatement);
  EXPECT_EQ(where.message, "Expected Boolean but instead found Integer");
  EXPECT_EQ(where.line, 3);
  EXPECT_EQ(where.column, 7);
}

TEST(ExprTyperTest, NullConstantsTakeTheOtherOperandsType) {
  // The NULL takes the other operand's type, so its node reports INTEGER while the comparison is
  // BOOLEAN.
  auto tree = Typed("I = NULL");
  EXPECT_EQ(TypeText(*tree), "BOOLEAN");
  EXPECT_EQ(TypeText(*tree->Child(1)), "INTEGER");
  EXPECT_TRUE(IsNullConstantNode(*tree->Child(1)));
  // Only the NULL keyword is a NULL constant; the string 'NULL' is not.
  EXPECT_FALSE(IsNullConstantNode(*Typed("V = 'NULL'")->Child(1)));
  // With NULL on both sides arithmetic stays UNKNOWN until an outer operand supplies a type, so
  // (NULL + NULL) * 2 becomes INTEGER; a comparison is BOOLEAN either way.
  ExpectTypes({
      {"1 + NULL", "INTEGER"},
      {"DT + NULL", "DATE"},
      {"NULL + NULL", "UNKNOWN"},
      {"NULL = NULL", "BOOLEAN"},
      {"(NULL + NULL) * 2", "INTEGER"},
      {"CAST(NULL AS INTEGER)", "INTEGER"},
  });
  // The typed operand must still suit the operator.
  ExpectRefused({{"B < NULL", "Boolean", 1}, {"NULL * V", "VarChar", 8}});
}

TEST(ExprTyperTest, DynamicParametersAreInferredFromTheirContext) {
  struct TParamCase {
    std::string text;
    TText kind;
    std::vector<std::string> types;  // of the parameters in order
  };
  // A parameter takes the type of what it meets: the other operand, the LIKE subject (its ESCAPE
  // gets CHAR(1)), the BETWEEN or IN subject, the argument type of the function, the CAST target,
  // or the column it is inserted into or assigned to, in every row of a multi-row VALUES. A WHERE
  // parameter becomes BOOLEAN.
  const std::vector<TParamCase> cases = {
      {"I = ?", TText::kExpression, {"INTEGER"}},
      {"? + D", TText::kExpression, {"DECIMAL(19,2)"}},
      {"? AND B", TText::kExpression, {"BOOLEAN"}},
      {"ID * ?", TText::kExpression, {"INTEGER"}},
      {"V LIKE ? ESCAPE ?", TText::kExpression, {"VARCHAR(20)", "CHAR(1)"}},
      {"DT BETWEEN ? AND ?", TText::kExpression, {"DATE", "DATE"}},
      {"? IN (1, 2)", TText::kExpression, {"INTEGER"}},
      {"SUBSTRING(V FROM ? FOR ?)", TText::kExpression, {"INTEGER", "INTEGER"}},
      {"UPPER(?)", TText::kExpression, {"VARCHAR"}},
      {"CAST(? AS DATE)", TText::kExpression, {"DATE"}},
      {"INSERT INTO t (I, V) VALUES (?, ?)", TText::kStatement, {"INTEGER", "VARCHAR(20)"}},
      {"INSERT INTO t (D) VALUES (?), (?)", TText::kStatement, {"DECIMAL(19,2)", "DECIMAL(19,2)"}},
      {"UPDATE t SET V = ? WHERE TS > ?", TText::kStatement, {"VARCHAR(20)", "TIMESTAMP"}},
      {"SELECT I FROM t WHERE ? RANGE ? TO ?", TText::kStatement, {"BOOLEAN", "INTEGER", "INTEGER"}},
  };
  for (const TParamCase& c : cases) {
    // tree stays empty when typing fails, and continue skips collecting from it.
    std::unique_ptr<TKDBExprToken> tree;
    try {
      tree = Typed(c.text, c.kind);
    } catch (const TCompileFailure& failure) {
      ADD_FAILURE() << c.text << ": " << failure.message;
      continue;
    }
    std::vector<std::string> types;
    // Visits each node before its children and the children in index order, so the types come out
    // in the order the parser stores the parameters.
    std::function<void(const TKDBExprToken&)> collect = [&](const TKDBExprToken& node) {
      if (node.Kind() == nkDynamicParam) types.push_back(TypeText(node));
      for (size_t i = 0; i < node.ChildCount(); ++i) {
        if (node.Child(i) != nullptr) collect(*node.Child(i));
      }
    };
    collect(*tree);
    EXPECT_EQ(types, c.types) << c.text;
  }
}

TEST(ExprTyperTest, DynamicParametersWithoutAContextAreRefused) {
  struct TCase {
    std::string text;
    TText kind;
    int32_t column;
  };
  // In each text nothing around the parameter fixes its type; the error sits at that parameter, as
  // the columns show.
  for (const TCase& c : std::vector<TCase>{{"? = ?", TText::kExpression, 1},
                                           {"? + NULL", TText::kExpression, 1},
                                           {"? IS NULL", TText::kExpression, 1},
                                           {"ABS(?)", TText::kExpression, 5},
                                           {"-?", TText::kExpression, 2},
                                           {"SELECT ? FROM t", TText::kStatement, 8}}) {
    const TCompileFailure failure = FailureOf(c.text, c.kind);
    EXPECT_EQ(failure.message, "dynamic parameter type cannot be inferred") << c.text;
    EXPECT_EQ(failure.column, c.column) << c.text;
  }
}

TEST(ExprTyperTest, FunctionResultTypes) {
  // SUBSTRING and LEFT keep their argument's type and length, while REPLACE gives an unbounded
  // VARCHAR. ROUND and ABS keep the argument type, and SQRT and POWER give FLOAT. CASE and IF take
  // the widest branch: 'ab' and 'abcd' give VARCHAR(4), and 1 with 2.5 gives FLOAT. SUM widens
  // SmallInt to INTEGER, AVG gives FLOAT, and a CAST to DECIMAL reports precision 19 whatever
  // precision is written.
  ExpectTypes({
      {"LENGTH(V)", "INTEGER"},
      {"LENGTH(VB)", "INTEGER"},
      {"SUBSTRING(C FROM 1 FOR 2)", "CHAR(5)"},
      {"LEFT(V FOR 3)", "VARCHAR(20)"},
      {"REPLACE('a' WITH 'bb' IN V)", "VARCHAR"},
      {"TRIM(LEADING 'x' FROM V)", "VARCHAR(20)"},
      {"ROUND(D TO 1)", "DECIMAL(19,2)"},
      {"ROUND(I)", "INTEGER"},
      {"ABS(S)", "SMALLINT"},
      {"SQRT(I)", "FLOAT"},
      {"POWER(2 TO 10)", "FLOAT"},
      {"EXTRACT(YEAR FROM DT)", "INTEGER"},
      {"EXTRACT(HOUR FROM IDS)", "INTEGER"},
      {"POSITION('b' IN V)", "INTEGER"},
      {"CAST(I AS VARCHAR(10))", "VARCHAR(10)"},
      {"CAST(V AS DECIMAL(10,3))", "DECIMAL(19,3)"},
      {"CURRENT_GUID", "GUID"},
      {"CURRENT_TIMESTAMP", "TIMESTAMP"},
      {"COALESCE(NULL, I, F)", "FLOAT"},
      {"CASE WHEN B THEN 'ab' ELSE NULL END", "VARCHAR(2)"},
      {"CASE I WHEN 1 THEN 'ab' WHEN 2 THEN 'abcd' END", "VARCHAR(4)"},
      {"IF(B THEN 1 ELSE 2.5)", "FLOAT"},
      {"IFNULL(V THEN 'x' ELSE V)", "VARCHAR(20)"},
      {"NULLIF(D, 0)", "DECIMAL(19,2)"},
      {"COUNT(*)", "INTEGER"},
      {"AVG(I)", "FLOAT"},
      {"SUM(D)", "DECIMAL(19,2)"},
      {"SUM(S)", "INTEGER"},
      {"MAX(TS)", "TIMESTAMP"},
      {"LIST(V)", "VARCHAR"},
  });
}

TEST(ExprTyperTest, FunctionArgumentChecks) {
  struct TCase {
    std::string text;
    std::string message;
    int32_t column;
  };
  // The checks cover the argument count, non-NULL results, a single character for TRIM and ESCAPE,
  // lengths and argument types. Count and result rules are reported at column 1, where the
  // function starts; the others at the argument at fault.
  for (const TCase& c : std::vector<TCase>{
           {"COALESCE(I)", "the COALESCE function must contain more than one argument", 1},
           {"CASE WHEN B THEN NULL ELSE NULL END", "at least one of the result expressions must be non-NULL", 1},
           {"CASE WHEN B THEN NULL END", "at least one of the result expressions must be non-NULL", 1},
           {"IF(B THEN NULL ELSE NULL)", "at least one of the result expressions must be non-NULL", 1},
           {"TRIM('ab' FROM V)", "only a single character allowed", 6},
           {"V LIKE 'a%' ESCAPE ''", "only a single character allowed", 20},
           {"CAST(I AS VARCHAR)", "an invalid length was specified", 11},
           {"SQRT('x')", "Expected SmallInt, Integer, BigInt, Float, Decimal but instead found VarChar", 6},
           {"LEFT(V FOR 'x')", "Expected SmallInt, Integer, BigInt but instead found VarChar", 12},
           {"EXTRACT(DAY FROM I)", "Expected Date, Time, Timestamp, Interval Month, Interval Year, Interval Year To Month, "
                                   "Interval MSecond, Interval Second, Interval Second To MSecond, Interval Minute, "
                                   "Interval Minute To Second, Interval Minute To MSecond, Interval Hour, Interval Hour To "
                                   "Minute, Interval Hour To Second, Interval Hour To MSecond, Interval Day, Interval Day "
                                   "To Hour, Interval Day To Minute, Interval Day To Second, Interval Day To MSecond but "
                                   "instead found Integer", 18},
           {"CASE WHEN I THEN 1 END", "Expected Boolean but instead found Integer", 11},
           {"IF(B THEN 1 ELSE 'x')", "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Month, Interval Year, "
                                     "Interval MSecond, Interval Second, Interval Minute, Interval Hour, Interval Day but "
                                     "instead found VarChar", 18},
           {"SUM(V)", "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Month, Interval Year, Interval Year "
                      "To Month, Interval MSecond, Interval Second, Interval Second To MSecond, Interval Minute, Interval "
                      "Minute To Second, Interval Minute To MSecond, Interval Hour, Interval Hour To Minute, Interval Hour "
                      "To Second, Interval Hour To MSecond, Interval Day, Interval Day To Hour, Interval Day To Minute, "
                      "Interval Day To Second, Interval Day To MSecond but instead found VarChar", 5},
       }) {
    const TCompileFailure failure = FailureOf(c.text);
    EXPECT_EQ(failure.message, c.message) << c.text;
    EXPECT_EQ(failure.column, c.column) << c.text;
  }
}

// Trees that the parser never builds but a stored or rewritten tree might hold.
TEST(ExprTyperTest, MalformedFunctionTreesAreRefused) {
  TThrowingSink sink;
  // A typed Integer constant is appended as an extra argument, so the only fault left is the
  // argument count.
  auto extra = Parse("ABS(I)", TText::kExpression);
  extra->Add(std::make_unique<TKDBExprToken>(nkConstant, 0, 1, 1))->SetDataType(TypeInteger);
  StampColumns(*extra);
  try {
    TKDBExprTyper(sink).TypeTree(*extra);
    ADD_FAILURE() << "an extra argument was accepted";
  } catch (const TCompileFailure& failure) {
    EXPECT_EQ(failure.message, "invalid number of parameters specified");
  }
  auto missing = Parse("SUBSTRING(V FROM 1)", TText::kExpression);
  // Takes the child at index 1 out of the SUBSTRING node, so the count check is reached with an
  // argument missing.
  missing->Release(1);
  StampColumns(*missing);
  try {
    TKDBExprTyper(sink).TypeTree(*missing);
    ADD_FAILURE() << "a missing argument was accepted";
  } catch (const TCompileFailure& failure) {
    EXPECT_EQ(failure.message, "invalid number of parameters specified");
  }
  auto untyped = Parse("CAST(I AS INTEGER)", TText::kExpression);
  // Clearing the CAST target's type must be refused as an unknown type rather than passed on.
  untyped->Child(1)->SetDataType(TypeUnknown);
  try {
    TKDBExprTyper(sink).TypeTree(*untyped);
    ADD_FAILURE() << "data type 0 was accepted";
  } catch (const TCompileFailure& failure) {
    EXPECT_EQ(failure.message, "an invalid or unknown data type was specified");
  }
}

// AssignmentAccepts takes the target first and the source second.
TEST(ExprTyperTest, AssignmentCompatibility) {
  struct TCase {
    TKDBTypeDescriptor target;
    TKDBTypeDescriptor source;
    bool accepted;
  };
  const TKDBTypeDescriptor varchar = MakeType(TypeCharacter, 0, 10);
  const TKDBTypeDescriptor integer = MakeType(TypeInteger);
  // A TIMESTAMP takes a DATE but a DATE does not take a TIMESTAMP. An integer takes a float and a
  // day interval, and a month interval takes an integer but not a year interval.
  for (const TCase& c : std::vector<TCase>{
           {varchar, MakeType(TypeLob, SubtypeClob), true},
           {varchar, MakeType(TypeBinary, 0, 4), false},
           {MakeType(TypeLob), MakeType(TypeBinary, 0, 4), true},
           {MakeType(TypeBoolean), integer, true},
           {MakeType(TypeBoolean), MakeType(TypeFloat), false},
           {integer, MakeType(TypeFloat), true},
           {integer, MakeType(TypeDayTimeInterval, kIntervalDay), true},
           {integer, MakeType(TypeDayTimeInterval, 192), false},
           {MakeType(TypeDecimal), MakeType(TypeDayTimeInterval, kIntervalDay), false},
           {MakeType(TypeDate), MakeType(TypeTimestamp), false},
           {MakeType(TypeTimestamp), MakeType(TypeDate), true},
           {MakeType(TypeYearMonthInterval, kIntervalMonth), MakeType(TypeYearMonthInterval, kIntervalYear), false},
           {MakeType(TypeYearMonthInterval, kIntervalMonth), integer, true},
           {MakeType(TypeYearMonthInterval, 6), MakeType(TypeYearMonthInterval, kIntervalYear), true},
           {MakeType(TypeDayTimeInterval, kIntervalHour), MakeType(TypeDayTimeInterval, kIntervalMinute), false},
           {MakeType(TypeDayTimeInterval, 240), MakeType(TypeDayTimeInterval, 96), true},
           {MakeType(TypeDayTimeInterval, 240), MakeType(TypeDayTimeInterval, 248), false},
           {MakeType(TypeDayTimeInterval, 240), integer, false},
           {integer, TKDBTypeDescriptor{}, true},  // an untyped NULL
       }) {
    EXPECT_EQ(AssignmentAccepts(c.target, c.source), c.accepted) << c.target.Name() << " <- " << c.source.Name();
  }
}

TEST(ExprTyperTest, StatementsCheckAssignedValues) {
  struct TCase {
    std::string text;
    TText kind;
    std::string message;
    int32_t column;
  };
  // Each assigned value is checked against its target: an INSERT value or a selected item against
  // its column, a SET value, a DECLARE default and a RAISE ERROR code. A condition in a sub-query,
  // IF or WHILE must be Boolean. The column is where the offending value starts.
  for (const TCase& c : std::vector<TCase>{
           {"INSERT INTO t (I, V) VALUES (1, 2)", TText::kStatement,
            "Expected VarChar, Char, GUID, CLOB but instead found Integer", 33},
           {"INSERT INTO t (I, V) VALUES (1)", TText::kStatement,
            "the number of INSERT values does not match the number of columns", 30},
           {"INSERT INTO t (DT) SELECT TS FROM t", TText::kStatement, "Expected Date but instead found Timestamp", 27},
           {"UPDATE t SET B = 'x'", TText::kStatement,
            "Expected Boolean, SmallInt, Integer, BigInt but instead found VarChar", 18},
           {"SELECT I FROM t WHERE EXISTS (SELECT V FROM u WHERE V = 1)", TText::kStatement,
            "Expected VarChar, Char, GUID, CLOB but instead found Integer", 57},
           {"BEGIN DECLARE x INTEGER DEFAULT 'x'; END", TText::kBody,
            "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Month, Interval Year, Interval MSecond, "
            "Interval Second, Interval Minute, Interval Hour, Interval Day but instead found VarChar", 33},
           {"BEGIN IF I THEN SET V = 'a'; END IF; END", TText::kBody, "Expected Boolean but instead found Integer", 10},
           {"BEGIN WHILE B DO SET DT = TS; END WHILE; END", TText::kBody, "Expected Date but instead found Timestamp",
            27},
           {"BEGIN RAISE ERROR CODE 'x' MESSAGE 'y'; END", TText::kBody,
            "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Month, Interval Year, Interval MSecond, "
            "Interval Second, Interval Minute, Interval Hour, Interval Day but instead found VarChar", 24},
       }) {
    const TCompileFailure failure = FailureOf(c.text, c.kind);
    EXPECT_EQ(failure.message, c.message) << c.text;
    EXPECT_EQ(failure.column, c.column) << c.text;
  }
  // Select items carry their expression's type; a one-column sub-query has that column's type.
  auto query = Typed("SELECT I + D, (SELECT MAX(DT) FROM u) FROM t", TText::kStatement);
  // The select list of the query is the child at index kQuerySelectList.
  const TKDBExprToken* list = query->Child(0)->Child(TKDBExprParser::kQuerySelectList);
  // I + D takes D's DECIMAL(19,2), and the scalar sub-query takes the DATE of MAX(DT).
  EXPECT_EQ(TypeText(*list->Child(0)), "DECIMAL(19,2)");
  EXPECT_EQ(TypeText(*list->Child(1)), "DATE");
}

TEST(ExprTyperTest, DataTypeDescriptors) {
  // The quoted collation name resolves to the case-insensitive collation, and GUID gets the fixed
  // GUID text length.
  auto table = Typed("CREATE TABLE x (a VARCHAR(10) COLLATE \"ANSI_CI\", b GUID, c INTEGER)", TText::kStatement);
  std::vector<const TKDBExprToken*> types;
  std::function<void(const TKDBExprToken&)> collect = [&](const TKDBExprToken& node) {
    if (node.Kind() == nkDataType) types.push_back(&node);
    for (size_t i = 0; i < node.ChildCount(); ++i) {
      if (node.Child(i) != nullptr) collect(*node.Child(i));
    }
  };
  collect(*table);
  // There is one data type node per column definition.
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[0]->Collation(), kCollationCaseInsensitive);
  EXPECT_EQ(types[1]->Length(), kGuidTextLength);
  // Definition statements keep their expressions for their own holders: column names stay unchecked.
  EXPECT_NO_THROW(Typed("CREATE TABLE x (a INTEGER DEFAULT Unknown + 'x')", TText::kStatement));

  // Zero and negative lengths are refused, and so is a VARCHAR without a length in a routine's
  // DECLARE.
  EXPECT_EQ(FailureOf("CREATE TABLE x (a VARCHAR(0))", TText::kStatement).message, "an invalid length was specified");
  EXPECT_EQ(FailureOf("CREATE TABLE x (a BYTE(-1))", TText::kStatement).message, "an invalid length was specified");
  const TCompileFailure collation = FailureOf("CREATE TABLE x (a CHAR(4) COLLATE Nowhere)", TText::kStatement);
  EXPECT_EQ(collation.message, "The collation Nowhere does not exist");
  // The unknown collation is reported where the column's type starts, at column 19, not at the
  // name after COLLATE.
  EXPECT_EQ(collation.column, 19);
  EXPECT_EQ(FailureOf("BEGIN DECLARE v VARCHAR; END", TText::kBody).message, "an invalid length was specified");
}

}  // namespace
}  // namespace kdb
