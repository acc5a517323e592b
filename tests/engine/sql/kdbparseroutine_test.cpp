/*
 * Checks the routine parser on procedure, trigger, function and script bodies by comparing
 * one-line tree dumps, or the exact text of the 700 syntax error. Most tests hand tables of text
 * and expected result to the shared helpers, which parse each text afresh under kProcedureFlags
 * unless a case names its own permissions. The permission sets decide what a body may use, so one
 * text can pass under one set and be refused under another. The last tests drive TKDBExprParser
 * directly for scripts, parameter lists and the nesting limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/parser_test_util.h"
#include "engine/test_errors.h"
#include "sql/kdbparser.h"

namespace kdb {
namespace {

using testing::BodyDump;
using testing::ErrorOf;
using testing::kProcedureFlags;
using testing::ScriptDump;

// Adds row variables, so NEWROW.ID in a trigger body dumps as a rowvar node.
constexpr TKDBParseFlags kTriggerFlags = cfStatementDefault | cfRowVariables;
// Adds RETURN, which the procedure set lacks.
constexpr TKDBParseFlags kFunctionFlags = cfStatementDefault | cfReturn;
// Adds exception handling and RETRY, so RETRY, ERRORCODE() and a bare RAISE parse in the statement
// list itself.
constexpr TKDBParseFlags kErrorTriggerFlags = kTriggerFlags | cfExceptions | cfRetry;

using BodyCase = testing::TParseCase;
using ErrorCase = testing::TParseCase;

// Each case must parse without error to its exact dump.
void ExpectBodies(const std::vector<BodyCase>& cases) { testing::ExpectDumps(cases, BodyDump, kProcedureFlags); }

// Each case must fail with error 700 and match its message to the character, column included.
void ExpectErrors(const std::vector<ErrorCase>& cases) {
  testing::ExpectParseErrors(cases, BodyDump, kProcedureFlags);
}

// Columns are 1-based and mark the offending token's first character: in "BEGIN SET x = 1;
// DECLARE" DECLARE starts at column 18.
std::string At(int line, int column, const std::string& reason) {
  return "An error was found in the procedure at line " + std::to_string(line) + " and column " +
         std::to_string(column) + " (" + reason + ")";
}

// Needs kTriggerFlags for the NEWROW default; CR LF line breaks are accepted.
TEST(ParseRoutineTest, TheConfiguratorsTriggerBody) {
  ExpectBodies({{"BEGIN\r\n"
                 "DECLARE s STATEMENT;\r\n"
                 "DECLARE v INTEGER DEFAULT NEWROW.ID;\r\n"
                 "PREPARE s FROM 'UPDATE t SET a=? WHERE a=0';\r\n"
                 "EXECUTE s USING v;\r\n"
                 "END",
                 "(block (clause (declare:2 (clause (obj s))) (declare:1 (clause (obj v)) (type <6,0,0,0>) - "
                 "(rowvar ID @NEWROW))) (clause (proc:17 (stmtname s) (const <1,0,26,0> 'UPDATE t SET a=? WHERE a=0')) "
                 "(proc:8 (stmtname s) (clause (col v)))) - -)",
                 kTriggerFlags}});
}

// A block dumps as its declarations, its statements, then its FINALLY and EXCEPTION parts, with -
// for an absent part. Under procedure flags RAISE and ERRORMSG() are accepted inside EXCEPTION,
// though RAISE is refused in the statement list in the refusal cases.
TEST(ParseRoutineTest, DeclarationsAndBlockParts) {
  ExpectBodies({
      {"BEGIN DECLARE a, b VARCHAR(10) COLLATE \"ANSI_CI\" ARRAY[5] DEFAULT 'x'; END",
       "(block (clause (declare:1 (clause (obj a) (obj b)) (type <1,0,10,0>/ANSI_CI) (const <6,0,0,0> '5') "
       "(const <1,0,1,0> 'x'))) (clause) - -)"},
      {"BEGIN DECLARE c CURSOR FOR s; DECLARE d SENSITIVE CURSOR WITHOUT RETURN FOR s; "
       "DECLARE e ASENSITIVE CURSOR WITH RETURN FOR \"s\"; END",
       "(block (clause (declare:3 c (stmtname s) - -) (declare:3 d (stmtname s) (clause:1) (clause:2)) "
       "(declare:3 e (stmtname s) (clause:3) (clause:1))) (clause) - -)"},
      {"BEGIN ABORT; FINALLY SET LOG MESSAGE TO 'done'; END",
       "(block (clause) (clause (proc:1)) (clause (proc:24 (const <1,0,4,0> 'done'))) -)"},
      {"BEGIN CALL p(1, x); EXCEPTION SET STATUS MESSAGE TO ERRORMSG(); RAISE; END",
       "(block (clause) (clause (proc:2 p (const <6,0,0,0> '1') (col x))) - "
       "(clause (proc:25 (fn:48)) (proc:18 - -)))"},
      {"BEGIN lbl: BEGIN LEAVE lbl; END; END",
       "(block (clause) (clause (block lbl (clause) (clause (proc:14 lbl)) - -)) - -)"},
      {"BEGIN END", "(block (clause) (clause) - -)"},
  });
}

// IF dumps its ELSE list first, then each condition with its list in source order; a missing ELSE
// shows as -, while an empty ELSE in CASE shows as an empty clause. LEAVE may name an outer label
// and ITERATE may omit one.
TEST(ParseRoutineTest, ControlFlow) {
  ExpectBodies({
      {"BEGIN IF a THEN SET x = 1; ELSEIF b THEN SET x = 2; ELSE SET x = 3; END IF; END",
       "(block (clause) (clause (proc:11 (clause (proc:23 (op:4 (col x) (const <6,0,0,0> '3')))) (col a) "
       "(clause (proc:23 (op:4 (col x) (const <6,0,0,0> '1')))) (col b) "
       "(clause (proc:23 (op:4 (col x) (const <6,0,0,0> '2')))))) - -)"},
      {"BEGIN CASE x WHEN 1 THEN ABORT; ELSE END CASE; CASE WHEN x > 1 THEN ABORT; END CASE; END",
       "(block (clause) (clause (proc:3 (col x) (clause) (const <6,0,0,0> '1') (clause (proc:1))) "
       "(proc:3 - - (op:6 (col x) (const <6,0,0,0> '1')) (clause (proc:1)))) - -)"},
      {"BEGIN outer: LOOP inner: LOOP LEAVE outer; END LOOP inner; ITERATE; END LOOP outer; END",
       "(block (clause) (clause (proc:15 outer (clause (proc:15 inner (clause (proc:14 outer))) (proc:13)))) - -)"},
      {"BEGIN REPEAT SET i = i + 1; UNTIL i > 3 END REPEAT; w: WHILE i > 0 DO SET i = i - 1; END WHILE; END",
       "(block (clause) (clause (proc:20 (clause (proc:23 (op:4 (col i) (op:1 (col i) (const <6,0,0,0> '1'))))) "
       "(op:6 (col i) (const <6,0,0,0> '3'))) (proc:31 w (op:6 (col i) (const <6,0,0,0> '0')) "
       "(clause (proc:23 (op:4 (col i) (op:15 (col i) (const <6,0,0,0> '1'))))))) - -)"},
      {"BEGIN SET a = 1, arr[2] = 'x'; SET PROGRESS TO 50; END",
       "(block (clause) (clause (proc:23 (op:4 (col a) (const <6,0,0,0> '1')) "
       "(op:4 (elem arr (const <6,0,0,0> '2')) (const <1,0,1,0> 'x'))) (proc:26 (const <6,0,0,0> '50'))) - -)"},
      // A function's RETURN ends its list; a later RETURN replaces the result when it runs.
      {"BEGIN IF x > 0 THEN RETURN 1; END IF; RETURN 0; END",
       "(block (clause) (clause (proc:11 - (op:6 (col x) (const <6,0,0,0> '0')) (clause (proc:32 (const <6,0,0,0> '1')))) "
       "(proc:32 (const <6,0,0,0> '0'))) - -)",
       kFunctionFlags},
  });
}

// FETCH dumps its direction, column list and INTO list in that order, each - when absent. A quoted
// word such as 'A' in a column list or SET target stays a string constant, while a bare name is a
// column unless cfNamesAsText is set.
TEST(ParseRoutineTest, StatementsCursorsAndTransactions) {
  ExpectBodies({
      {"BEGIN EXECUTE IMMEDIATE 'DELETE FROM t' USING 1, 2; UNPREPARE s; END",
       "(block (clause) (clause (proc:9 (const <1,0,13,0> 'DELETE FROM t') (clause (const <6,0,0,0> '1') "
       "(const <6,0,0,0> '2'))) (proc:28 (stmtname s))) - -)"},
      {"BEGIN OPEN c USING 1; REFRESH c; FETCH FROM c INTO a; FETCH NEXT FROM c; "
       "FETCH RELATIVE -2 FROM c ('A', col) INTO a, b; FETCH ABSOLUTE n FROM c; CLOSE c; END",
       "(block (clause) (clause (proc:16 (cursor c) (clause (const <6,0,0,0> '1'))) (proc:19 (cursor c)) "
       "(proc:10 (cursor c) - - (clause (col a))) (proc:10 (cursor c) (clause:1) - -) "
       "(proc:10 (cursor c) (clause:6 (unop:12 (const <6,0,0,0> '2'))) (clause (const <1,0,1,0> 'A') (col col)) "
       "(clause (col a) (col b))) (proc:10 (cursor c) (clause:5 (col n)) - -) (proc:4 (cursor c))) - -)"},
      {"BEGIN INSERT INTO c ('A') VALUES (1); UPDATE c SET 'A' = 2, n = 3; DELETE FROM c; END",
       "(block (clause) (clause (proc:12 (cursor c) (clause (const <1,0,1,0> 'A')) (clause (const <6,0,0,0> '1'))) "
       "(proc:29 (cursor c) (clause (op:4 (const <1,0,1,0> 'A') (const <6,0,0,0> '2')) (op:4 (col n) (const <6,0,0,0> '3')))) "
       "(proc:7 (cursor c))) - -)"},
      {"BEGIN START TRANSACTION ON TABLES 't', u TIMEOUT 100; COMMIT WORK NO FLUSH; COMMIT; ROLLBACK WORK; "
       "START TRANSACTION; END",
       "(block (clause) (clause (proc:27 (clause (const <1,0,1,0> 't') (col u)) (const <6,0,0,0> '100')) (proc:6) "
       "(proc:5) (proc:22) (proc:27 - -)) - -)"},
      {"BEGIN RAISE ERROR CODE 10001 MESSAGE 'bad'; END",
       "(block (clause) (clause (proc:18 (const <6,0,0,0> '10001') (const <1,0,3,0> 'bad'))) - -)"},
      // Bodies written before names became expressions take a bare name as the name itself.
      {"BEGIN FETCH FROM c (A, \"B\") INTO x; START TRANSACTION ON TABLES t; UPDATE c SET A = 1; END",
       "(block (clause) (clause (proc:10 (cursor c) - (clause (const <1,0,1,0> 'A') (const <1,0,1,0> 'B')) "
       "(clause (col x))) (proc:27 (clause (const <1,0,1,0> 't')) -) "
       "(proc:29 (cursor c) (clause (op:4 (const <1,0,1,0> 'A') (const <6,0,0,0> '1'))))) - -)",
       kProcedureFlags | cfNamesAsText},
      {"BEGIN RETRY; SET x = ERRORCODE(); RAISE; END",
       "(block (clause) (clause (proc:21) (proc:23 (op:4 (col x) (fn:47))) (proc:18 - -)) - -)", kErrorTriggerFlags},
  });
}

// Each refusal points at the word needing the missing permission. Procedure flags lack exception
// handling: RAISE and ERRORCODE() fail in the statement list, and RETRY fails even inside
// EXCEPTION. DECLARE after a statement or inside IF is refused, as is USE, which scripts accept.
TEST(ParseRoutineTest, ContextRulesRefuseWhatTheBodyMayNotUse) {
  ExpectErrors({
      {"BEGIN SET x = 1; DECLARE y INTEGER; END", At(1, 18, "Invalid expression DECLARE found, declarations not allowed")},
      {"BEGIN IF a THEN DECLARE y INTEGER; END IF; END",
       At(1, 17, "Invalid expression DECLARE found, declarations not allowed")},
      {"BEGIN RETURN 1; END", At(1, 7, "Invalid expression RETURN found, RETURN statement not allowed")},
      {"BEGIN RAISE; END",
       At(1, 7, "Invalid expression RAISE found, exception handling statements and functions not allowed")},
      {"BEGIN SET x = ERRORCODE(); END",
       At(1, 15, "Invalid expression ERRORCODE found, exception handling statements and functions not allowed")},
      {"BEGIN SET x = 1; EXCEPTION RETRY; END",
       At(1, 28, "Invalid expression RETRY found, exception handling statements and functions not allowed")},
      {"BEGIN USE db; END", At(1, 7, "Invalid expression USE found, database operations not allowed")},
      {"BEGIN DECLARE c CURSOR WITH RETURN FOR s; END",
       At(1, 24, "Invalid expression WITH found, result cursor declarations not allowed"), kTriggerFlags},
      {"BEGIN SET x = OLDROW.a; END", At(1, 15, "Invalid expression OLDROW found, table qualifier not allowed"), cfNone},
  });
}

TEST(ParseRoutineTest, SyntaxErrors) {
  ExpectErrors({
      {"BEGIN x: SET a = 1; END", At(1, 10, "Expected BEGIN, LOOP, REPEAT, WHILE, FOR but instead found SET")},
      {"BEGIN l: LOOP ABORT; END LOOP m; END", At(1, 31, "Expected l but instead found m")},
      {"BEGIN LOOP ABORT; END LOOP m; END", At(1, 28, "Expected ; but instead found m")},
      {"BEGIN IF a THEN ABORT; END; END", At(1, 27, "Expected IF but instead found ;")},
      {"BEGIN ABORT END", At(1, 13, "Expected ; but instead found END")},
      {"BEGIN SELECT 1; END",
       At(1, 7, "Expected BEGIN, DECLARE, SET, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, PREPARE, EXECUTE, "
                "UNPREPARE, OPEN, FETCH, CLOSE, REFRESH, INSERT, UPDATE, DELETE, CALL, START, COMMIT, ROLLBACK, "
                "USE, RAISE, RETRY, ABORT, RETURN but instead found SELECT")},
      {"BEGIN RETURN 1; ABORT; END", At(1, 17, "Expected END but instead found ABORT"), kFunctionFlags},
      {"BEGIN FETCH FROM c (a); END", At(1, 23, "Expected INTO but instead found ;")},
      {"BEGIN FETCH c; END", At(1, 13, "Expected FROM but instead found c")},
      {"BEGIN DECLARE a ARRAY; END", At(1, 17, "Expected data type but instead found ARRAY")},
      {"BEGIN DECLARE a INTEGER ARRAY[n]; END", At(1, 31, "Expected numeric constant but instead found n")},
      {"BEGIN DECLARE a, b CURSOR FOR s; END", At(1, 20, "Expected data type but instead found CURSOR")},
      {"BEGIN CALL p; END", At(1, 13, "Expected ( but instead found ;")},
      {"BEGIN RAISE ERROR 1; END", At(1, 19, "Expected CODE but instead found 1")},
      {"BEGIN COMMIT NO; END", At(1, 16, "Expected FLUSH but instead found ;")},
      {"BEGIN ABORT; END x", At(1, 18, "Expected ; but instead found x")},
      {"BEGIN\r\n  SET x = ;\r\nEND", At(2, 11, "Expected expression but instead found ;")},
      {"ABORT;", At(1, 1, "Expected BEGIN but instead found ABORT")},
      {"BEGIN ABORT;", At(1, 13, "Missing END")},
  });
}

// Under only the default statement flags a script body may still declare a result cursor and use
// USE with or without a name; an OUT parameter may carry a DESCRIPTION, and a semicolon after END
// is accepted.
TEST(ParseRoutineTest, Scripts) {
  EXPECT_EQ(ScriptDump("SCRIPT (IN a INTEGER, OUT b VARCHAR(10) DESCRIPTION 'result', INOUT c DATE)\r\n"
                       "BEGIN DECLARE r CURSOR WITH RETURN FOR s; USE db; USE; SET b = 'x'; END;"),
            "(proc:33 (clause (rparam:169 a (type <6,0,0,0>)) (rparam:173 b 'result' (type <1,0,10,0>)) "
            "(rparam:170 c (type <10,0,0,0>))) (block (clause (declare:3 r (stmtname s) - (clause:1))) "
            "(clause (proc:30 db) (proc:30) (proc:23 (op:4 (col b) (const <1,0,1,0> 'x')))) - -))");
  // Keywords match in any case; with no parameter list the first slot dumps as -.
  EXPECT_EQ(ScriptDump("script begin end"), "(proc:33 - (block (clause) (clause) - -))");
  // An empty parameter list parses, so the captured message stays empty.
  const auto error = ErrorOf([] { ScriptDump("SCRIPT () BEGIN END"); });
  EXPECT_EQ(error.second, "");
  // The message names the parser's context, script, and the failure is at the first token.
  const auto missing = ErrorOf([] { ScriptDump("BEGIN END"); });
  EXPECT_EQ(missing.second, "An error was found in the script at line 1 and column 1 (Expected SCRIPT but instead found BEGIN)");
}

TEST(ParseRoutineTest, ParameterListsRefuseOutputParametersUnlessPermitted) {
  TKDBExprParser parser("(OUT a INTEGER)", "trigger");
  // Moves the lexer onto the opening parenthesis before the list is parsed; the error then points
  // at OUT in column 2.
  parser.Lexer().NextToken();
  const auto error = ErrorOf([&] { parser.ParseRoutineParameters(cfNone); });
  EXPECT_EQ(error.second,
            "An error was found in the trigger at line 1 and column 2 (Invalid expression OUT found, output parameters "
            "not allowed)");
  // A parameter without a direction dumps as rparam:169, like an explicit IN.
  TKDBExprParser permitted("(INOUT a INTEGER, b BIGINT) x", "procedure");
  permitted.Lexer().NextToken();
  EXPECT_EQ(permitted.ParseRoutineParameters(cfOutputParams)->Dump(),
            "(clause (rparam:170 a (type <6,0,0,0>)) (rparam:169 b (type <7,0,0,0>)))");
  // Parsing stops after the closing parenthesis, leaving x as the current token for the caller.
  EXPECT_TRUE(permitted.Lexer().IsWord("x"));
}

// Fifty thousand unclosed BEGIN IF openings must end in error 700 naming the nesting depth; only
// that phrase is checked.
TEST(ParseRoutineTest, DeeplyNestedBlocksEndInASyntaxError) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "BEGIN IF a THEN ";
  const auto error = ErrorOf([&] { BodyDump(text); });
  EXPECT_EQ(error.first, 700);
  EXPECT_NE(error.second.find("nesting too deep"), std::string::npos) << error.second;
}

}  // namespace
}  // namespace kdb
