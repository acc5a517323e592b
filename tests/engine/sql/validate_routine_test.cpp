/*
 * Tests the validater's checks on procedure bodies and scripts. These cover declarations that are
 * unique per block and visible only after them, the targets of ITERATE and LEAVE, assignment
 * targets and counts, calls against declared routines, RAISE error codes, value types against
 * their targets, and positions in scripts that span lines. ExpectBodies compiles each body with
 * CompileBody against RoutineScope and expects either no error or code 700 at the given line and
 * column.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/test_scope.h"
#include "engine/test_errors.h"
#include "sql/kdbexpr.h"
#include "sql/kdbvalidater.h"

namespace kdb {
namespace {

using testing::CompileBody;
using testing::CompileScript;
using testing::ErrorOf;
using testing::Integer;
using testing::TTestScope;
using testing::VarChar;

// One body and the error it must raise: "" when it compiles, else the reason at (line, column).
struct TBodyCase {
  std::string body;
  std::string reason;
  // Line and column are read only when reason is not empty.
  int line = 1;
  int column = 0;
};

// p_in can only be read and p_out can be assigned. Proc takes an input Integer and an output
// VarChar(10), and Twice takes one Integer and returns an Integer.
TTestScope RoutineScope() {
  TTestScope scope;
  scope.AddParameter("p_in", Integer(), pkInput)
      .AddParameter("p_out", Integer(), pkOutput)
      .AddProcedure("Proc", {{"a", Integer(), pkInput}, {"b", VarChar(10), pkOutput}})
      .AddFunction("Twice", {{"n", Integer(), pkInput}}, Integer());
  return scope;
}

void ExpectBodies(const std::vector<TBodyCase>& cases, const TTestScope& scope = RoutineScope()) {
  for (const TBodyCase& c : cases) {
    const auto error = ErrorOf([&] { CompileBody(c.body, scope); });
    // An expected success checks only for an empty message, and continue skips the check of the
    // code.
    if (c.reason.empty()) {
      EXPECT_EQ(error.second, "") << c.body;
      continue;
    }
    EXPECT_EQ(error.first, 700) << c.body;
    EXPECT_EQ(error.second, "An error was found in the expression at line " + std::to_string(c.line) +
                                " and column " + std::to_string(c.column) + " (" + c.reason + ")")
        << c.body;
  }
}

TEST(ValidateRoutineTest, DeclarationsAreUniquePerBlock) {
  // Declared names are compared without case, so A clashes with a. Each error points at the second
  // name: column 34 for A and column 21 for the second s.
  ExpectBodies({
      {"BEGIN DECLARE a, b INTEGER; DECLARE s STATEMENT; DECLARE c CURSOR FOR s; SET a = b; END", ""},
      {"BEGIN DECLARE a INTEGER; DECLARE A VARCHAR(5); END", "duplicate variable declaration A found", 1, 34},
      {"BEGIN DECLARE s, t, s STATEMENT; END", "duplicate statement declaration s found", 1, 21},
      {"BEGIN DECLARE s STATEMENT; DECLARE c CURSOR FOR s; DECLARE c CURSOR FOR s; END",
       "duplicate cursor declaration c found", 1, 52},
      {"BEGIN DECLARE s STATEMENT; DECLARE c CURSOR WITH RETURN FOR s; DECLARE d CURSOR WITH RETURN FOR s; END",
       "duplicate result cursor declaration d found", 1, 64},
      // An inner block may declare a name again; it hides the outer one there.
      {"BEGIN DECLARE a INTEGER; BEGIN DECLARE a VARCHAR(5); SET a = 'x'; END; END", ""},
      // A default is evaluated before its own names exist.
      {"BEGIN DECLARE a INTEGER DEFAULT a; END", "the referenced variable does not exist", 1, 33},
      {"BEGIN DECLARE c CURSOR FOR nothing; END", "the referenced statement does not exist", 1, 28},
      {"BEGIN OPEN nothing; END", "the referenced cursor does not exist", 1, 12},
      {"BEGIN BEGIN DECLARE a INTEGER; END; SET a = 1; END", "the referenced variable does not exist", 1, 41},
  });
}

// An unlabelled LEAVE is accepted in a plain block, but ITERATE needs a loop. ITERATE blk fails
// because blk labels a block, and a label can no longer be used after its loop ends.
TEST(ValidateRoutineTest, IterateAndLeaveFindTheirTargets) {
  ExpectBodies({
      {"BEGIN LOOP LEAVE; END LOOP; END", ""},
      {"BEGIN LEAVE; END", ""},
      {"BEGIN outer: LOOP LOOP LEAVE outer; END LOOP; END LOOP; END", ""},
      {"BEGIN l: WHILE TRUE DO BEGIN ITERATE; ITERATE l; END; END WHILE; END", ""},
      {"BEGIN blk: BEGIN REPEAT LEAVE blk; UNTIL TRUE END REPEAT; END; END", ""},
      {"BEGIN ITERATE; END", "ITERATE not allowed in non-looping statement block", 1, 7},
      {"BEGIN blk: BEGIN LOOP ITERATE blk; END LOOP; END; END", "ITERATE not allowed in non-looping statement block",
       1, 23},
      {"BEGIN LOOP LEAVE other; END LOOP; END", "the referenced label does not exist", 1, 12},
      {"BEGIN inner: LOOP LEAVE; END LOOP inner; LEAVE inner; END", "the referenced label does not exist", 1, 42},
  });
}

TEST(ValidateRoutineTest, AssignmentTargetsAndCounts) {
  TTestScope scope = RoutineScope();
  scope.AddCursor("cur");
  // The cursor cur is added for the FETCH cases. An array declared ARRAY[3] accepts a[3] but not
  // a[4]. A plain value cannot be assigned to the array as a whole. FETCH needs one target for
  // each of the cursor's two columns.
  ExpectBodies(
      {
          {"BEGIN SET p_out = p_in + 1; END", ""},
          {"BEGIN SET p_in = 1; END", "a value cannot be assigned to an INPUT parameter", 1, 11},
          {"BEGIN SET x = 1; END", "the referenced variable does not exist", 1, 11},
          {"BEGIN DECLARE a INTEGER ARRAY[3]; DECLARE b INTEGER ARRAY[3]; SET a = b; SET a[3] = 1; END", ""},
          {"BEGIN DECLARE a INTEGER ARRAY[3]; SET a = 1; END", "invalid array assignment", 1, 43},
          {"BEGIN DECLARE a INTEGER ARRAY[3]; SET a[4] = 1; END", "maximum array cardinality exceeded", 1, 41},
          {"BEGIN DECLARE a, b INTEGER; FETCH FROM cur ('A', 'B') INTO a, b; END", ""},
          {"BEGIN DECLARE a INTEGER; FETCH FROM cur ('A', 'B') INTO a; END",
           "the number of FETCH target variables does not match the number of columns", 1, 26},
          {"BEGIN FETCH FROM cur INTO p_in; END", "a value cannot be assigned to an INPUT parameter", 1, 27},
      },
      scope);
}

TEST(ValidateRoutineTest, CallsAndRaise) {
  // Proc needs both of its arguments. The output argument must be assignable, so the literal 'x'
  // at column 20 is rejected. Constant codes below 10000 fail, while the code p_in is not a
  // constant and is accepted.
  ExpectBodies({
      {"BEGIN DECLARE v VARCHAR(10); CALL Proc(1, v); SET p_out = Twice(2); END", ""},
      {"BEGIN DECLARE v VARCHAR(10); CALL Proc(1); END", "invalid number of parameters specified", 1, 30},
      {"BEGIN CALL Proc(1, 'x'); END", "a value cannot be assigned to this column reference", 1, 20},
      {"BEGIN CALL Nothing(); END", "The procedure Nothing does not exist", 1, 7},
      {"BEGIN SET p_out = Nothing(1); END", "The function Nothing does not exist", 1, 19},
      {"BEGIN RAISE ERROR CODE 10000 MESSAGE 'm'; END", ""},
      {"BEGIN RAISE ERROR CODE p_in MESSAGE 'm'; END", ""},
      {"BEGIN RAISE ERROR CODE 9999 MESSAGE 'm'; END",
       "an invalid error code was specified, the error code must be greater than or equal to 10000", 1, 24},
      {"BEGIN RAISE ERROR CODE -1 MESSAGE 'm'; END",
       "an invalid error code was specified, the error code must be greater than or equal to 10000", 1, 24},
  });
}

TEST(ValidateRoutineTest, ValuesAreCheckedAgainstTheirTargetsTypes) {
  TTestScope scope = RoutineScope();
  scope.AddCursor("cur");
  // A value is checked against its target's type: 'x' passed for Proc's Integer input, and the
  // Integer p_in set into a VarChar variable. The message lists each accepted type.
  ExpectBodies(
      {
          // Only the validater knows a called routine's parameter types.
          {"BEGIN DECLARE v VARCHAR(10); CALL Proc('x', v); END",
           "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Month, Interval Year, Interval MSecond, "
           "Interval Second, Interval Minute, Interval Hour, Interval Day but instead found VarChar",
           1, 40},
          {"BEGIN DECLARE v VARCHAR(10); SET v = p_in; END", "Expected VarChar, Char, GUID, CLOB but instead found Integer",
           1, 38},
      },
      scope);
}

// With an empty scope, the script's own parameters n and r resolve as routine parameters.
TEST(ValidateRoutineTest, ScriptsResolveTheirOwnParametersAndPositionsSpanLines) {
  const TTestScope scope;
  auto script = CompileScript("SCRIPT (IN n INTEGER, OUT r INTEGER)\r\nBEGIN\r\n  SET r = n * 2;\r\nEND", scope);
  // The path goes to the SET statement in the body, and its target r is Integer.
  const TKDBExprToken* set = script->Tree()->Child(1)->Child(1)->Child(0);
  const TKDBExprToken* target = set->Child(0)->Child(0);
  EXPECT_EQ(target->Kind(), nkVariable);
  EXPECT_EQ(target->ObjectKind(), rkRoutineParameter);
  EXPECT_EQ(target->DataType(), TypeInteger);
  EXPECT_EQ(ErrorOf([&] { CompileScript("SCRIPT (IN n INTEGER)\r\nBEGIN\r\n  SET n = 1;\r\nEND", scope); }).second,
            "An error was found in the expression at line 3 and column 7 (a value cannot be assigned to an INPUT "
            "parameter)");
}

}  // namespace
}  // namespace kdb
