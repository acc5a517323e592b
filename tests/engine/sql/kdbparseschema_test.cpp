// Tests of CREATE and ALTER of views, text indexes, triggers, procedures and functions: tree shapes, stored definition texts, the context each body gets, and the syntax errors.
#include <gtest/gtest.h>

#include "engine/sql/parsedef_test_util.h"

namespace kdb {
namespace {

using testing::ExpectStatements;

// The stored query text is the SELECT alone, as typed, and trailing options become clauses in
// source order. CREATE dumps as stmt:219 and ALTER as stmt:215, views carrying #14 and text
// indexes #11. A view refuses a dynamic parameter ?, reported at its column, and needs AS before
// the query and CHECK between WITH and OPTION.
TEST(ParseSchemaTest, ViewsAndTextIndexes) {
  // A text index needs its columns in parentheses; its options, such as the word length and filter
  // column, follow in source order, and a quoted generator name dumps without its quotes.
  ExpectStatements({
      {"CREATE View \"View_Accounts\" as\r\nSelect * from Accounts",
       "(stmt:219 #14 (obj View_Accounts) (query 'Select * from Accounts' - (clause (item (col *))) - "
       "(clause (table Accounts)) - - - - - - - -) (clause))"},
      {"CREATE VIEW v AS SELECT a FROM t WHERE a > 1 WITH CHECK OPTION DESCRIPTION 'd' VERSION 1.5 "
       "ATTRIBUTES 'x'",
       "(stmt:219 #14 (obj v) (query 'SELECT a FROM t WHERE a > 1' - (clause (item (col a))) - (clause "
       "(table t)) (op:6 (col a) (const <6,0,0,0> '1')) - - - - - - -) (clause (clause WITH CHECK "
       "OPTION) (clause DESCRIPTION (const <1,0,1,0> 'd')) (clause VERSION (const <8,0,0,0> '1.5')) "
       "(clause ATTRIBUTES (const <1,0,1,0> 'x'))))"},
      {"ALTER VIEW v AS SELECT 1 FROM t WITHOUT CHECK OPTION",
       "(stmt:215 #14 (obj v) (query 'SELECT 1 FROM t' - (clause (item (const <6,0,0,0> '1'))) - "
       "(clause (table t)) - - - - - - - -) (clause (clause WITHOUT CHECK OPTION)))"},
      {"CREATE VIEW v SELECT 1",
       "An error was found in the SQL at line 1 and column 15 (Expected AS but instead found SELECT)"},
      {"CREATE VIEW v AS SELECT a FROM t WITH OPTION",
       "An error was found in the SQL at line 1 and column 39 (Expected CHECK but instead found OPTION)"},
      {"CREATE VIEW v AS SELECT a FROM t WHERE a = ?",
       "An error was found in the SQL at line 1 and column 44 (Invalid expression ? found, dynamic "
       "parameter references not allowed)"},
      {"CREATE TEXT INDEX ti ON t (Body) DESCRIPTION 'd' INDEXED WORD LENGTH 20 FILTER TYPE COLUMN Kind "
       "WORD GENERATOR \"Default\"",
       "(stmt:219 #11 (obj ti) (table t) (clause (col Body)) (clause (clause DESCRIPTION (const "
       "<1,0,1,0> 'd')) (clause INDEXED WORD LENGTH (const <6,0,0,0> '20')) (clause FILTER TYPE COLUMN "
       "(obj Kind)) (clause WORD GENERATOR (obj Default))))"},
      {"CREATE TEXT INDEX ti ON t Body",
       "An error was found in the SQL at line 1 and column 27 (Expected ( but instead found Body)"},
  });
}

// A trigger's stored text is rebuilt as TRIGGER, the name in double quotes even when typed bare, a
// CR LF, then the body from BEGIN to END as typed with its single quotes doubled; the event line
// and the options after END are left out. A WHEN condition keeps its own text beside its tree, and
// inside the body NEWROW and OLDROW become rowvar nodes.
TEST(ParseSchemaTest, Triggers) {
  // An OF column list is accepted after BEFORE UPDATE and BEFORE ALL but refused after AFTER
  // INSERT and ERROR UPDATE, where ON was expected. LOAD must be followed by UPDATE. RETRY and
  // ERRORCODE() pass in an ERROR trigger but fail in an AFTER trigger, in the body and in WHEN
  // alike. Missing BEGIN is reported at column 36, one past the 35-character text.
  ExpectStatements({
      {"CREATE TRIGGER \"Money\" AFTER UPDATE ON \"AccountsMoney\"\r\nBEGIN\r\nDECLARE s "
       "STATEMENT;\r\nPREPARE s FROM 'UPDATE Accounts SET Money=? WHERE Account=?';\r\nEXECUTE s USING "
       "NEWROW.Money, NEWROW.Account;\r\nEND",
       "(stmt:219 #12 'TRIGGER \"Money\"\r\nBEGIN\r\nDECLARE s STATEMENT;\r\nPREPARE s FROM ''UPDATE "
       "Accounts SET Money=? WHERE Account=?'';\r\nEXECUTE s USING NEWROW.Money, "
       "NEWROW.Account;\r\nEND' (obj Money) (table AccountsMoney) (clause:147) - - (block "
       "'BEGIN\r\nDECLARE s STATEMENT;\r\nPREPARE s FROM ''UPDATE Accounts SET Money=? WHERE "
       "Account=?'';\r\nEXECUTE s USING NEWROW.Money, NEWROW.Account;\r\nEND' (clause (declare:2 "
       "(clause (obj s)))) (clause (proc:17 (stmtname s) (const <1,0,43,0> 'UPDATE Accounts SET Money=? "
       "WHERE Account=?')) (proc:8 (stmtname s) (clause (rowvar Money @NEWROW) (rowvar Account "
       "@NEWROW)))) - -) (clause))"},
      {"CREATE TRIGGER tr BEFORE UPDATE OF a, b ON t AT 2 WHEN NEWROW.a > OLDROW.a BEGIN END "
       "DESCRIPTION 'd'",
       "(stmt:219 #12 'TRIGGER \"tr\"\r\nBEGIN END' (obj tr) (table t) (clause:152) (clause (col a) "
       "(col b)) (clause 'NEWROW.a > OLDROW.a' (op:6 (rowvar a @NEWROW) (rowvar a @OLDROW))) (block 'BEGIN "
       "END' (clause) (clause) - -) "
       "(clause (clause AT (const <6,0,0,0> '2')) (clause DESCRIPTION (const <1,0,1,0> 'd'))))"},
      {"ALTER TRIGGER tr BEFORE ALL OF a ON t BEGIN ABORT; END",
       "(stmt:215 #12 'TRIGGER \"tr\"\r\nBEGIN ABORT; END' (obj tr) (table t) (clause:148) (clause (col "
       "a)) - (block 'BEGIN ABORT; END' (clause) (clause (proc:1)) - -) (clause))"},
      {"CREATE TRIGGER tr ERROR INSERT ON t WHEN ERRORCODE() = 1 BEGIN RETRY; END",
       "(stmt:219 #12 'TRIGGER \"tr\"\r\nBEGIN RETRY; END' (obj tr) (table t) (clause:161) - (clause "
       "'ERRORCODE() = 1' (op:4 (fn:47) (const <6,0,0,0> '1'))) (block 'BEGIN RETRY; END' (clause) (clause (proc:21)) - -) "
       "(clause))"},
      {"CREATE TRIGGER tr AFTER LOAD UPDATE ON t BEGIN END",
       "(stmt:219 #12 'TRIGGER \"tr\"\r\nBEGIN END' (obj tr) (table t) (clause:146) - - (block 'BEGIN "
       "END' (clause) (clause) - -) (clause))"},
      {"CREATE TRIGGER tr BEFORE DELETE ON t BEGIN END",
       "(stmt:219 #12 'TRIGGER \"tr\"\r\nBEGIN END' (obj tr) (table t) (clause:149) - - (block 'BEGIN "
       "END' (clause) (clause) - -) (clause))"},
      {"CREATE TRIGGER tr AFTER INSERT OF a ON t BEGIN END",
       "An error was found in the SQL at line 1 and column 32 (Expected ON but instead found OF)"},
      {"CREATE TRIGGER tr ERROR UPDATE OF a ON t BEGIN END",
       "An error was found in the SQL at line 1 and column 32 (Expected ON but instead found OF)"},
      {"CREATE TRIGGER tr AFTER DELETE BEGIN END",
       "An error was found in the SQL at line 1 and column 32 (Expected ON but instead found BEGIN)"},
      {"CREATE TRIGGER tr BEFORE LOAD INSERT ON t BEGIN END",
       "An error was found in the SQL at line 1 and column 31 (Expected UPDATE but instead found INSERT)"},
      {"CREATE TRIGGER tr DURING INSERT ON t BEGIN END",
       "An error was found in the SQL at line 1 and column 19 (Expected BEFORE, AFTER, ERROR but "
       "instead found DURING)"},
      {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN RETRY; END",
       "An error was found in the SQL at line 1 and column 43 (Invalid expression RETRY found, "
       "exception handling statements and functions not allowed)"},
      {"CREATE TRIGGER tr AFTER INSERT ON t WHEN ERRORCODE() = 1 BEGIN END",
       "An error was found in the SQL at line 1 and column 42 (Invalid expression ERRORCODE found, "
       "exception handling statements and functions not allowed)"},
      {"CREATE TRIGGER tr AFTER INSERT ON t",
       "An error was found in the SQL at line 1 and column 36 (Missing BEGIN)"},
  });
}

// Procedures and functions store PROCEDURE or FUNCTION, the quoted name and a CR LF ahead of the
// body text, while an EXTERNAL NAME routine stores no text, dumps - for the body and puts the
// module name in the next slot. Each parameter dumps with its direction and optional DESCRIPTION,
// and a function adds its RETURNS type after the list.
TEST(ParseSchemaTest, ProceduresAndFunctions) {
  // The permissions follow the routine kind: a function refuses OUT and INOUT parameters and
  // result cursors, a procedure refuses RETURN, and a function without RETURNS fails at BEGIN.
  // Both need a parameter list, even an empty one, then EXTERNAL or BEGIN; INT and INTEGER dump
  // alike.
  ExpectStatements({
      {"CREATE PROCEDURE p (IN a INTEGER, OUT b VARCHAR(10) DESCRIPTION 'bee', INOUT c INT) BEGIN "
       "DECLARE r CURSOR WITH RETURN FOR s; END DESCRIPTION 'd' VERSION 2 ATTRIBUTES 'x'",
       "(stmt:219 #7 'PROCEDURE \"p\"\r\nBEGIN DECLARE r CURSOR WITH RETURN FOR s; END' (obj p) (clause "
       "(rparam:169 a (type <6,0,0,0>)) (rparam:173 b 'bee' (type <1,0,10,0>)) (rparam:170 c (type "
       "<6,0,0,0>))) - (block 'BEGIN DECLARE r CURSOR WITH RETURN FOR s; END' (clause (declare:3 r "
       "(stmtname s) - (clause:1))) (clause) - -) - (clause (clause DESCRIPTION (const <1,0,1,0> 'd')) "
       "(clause VERSION (const <6,0,0,0> '2')) (clause ATTRIBUTES (const <1,0,1,0> 'x'))))"},
      {"CREATE PROCEDURE p () EXTERNAL NAME \"ExtMod\"",
       "(stmt:219 #7 (obj p) (clause) - - (obj ExtMod) (clause))"},
      {"CREATE FUNCTION f (IN a INTEGER, b INTEGER) RETURNS INTEGER BEGIN RETURN a + b; END",
       "(stmt:219 #2 'FUNCTION \"f\"\r\nBEGIN RETURN a + b; END' (obj f) (clause (rparam:169 a (type "
       "<6,0,0,0>)) (rparam:169 b (type <6,0,0,0>))) (type <6,0,0,0>) (block 'BEGIN RETURN a + b; END' "
       "(clause) (clause (proc:32 (op:1 (col a) (col b)))) - -) - (clause))"},
      {"CREATE FUNCTION f (a INT) RETURNS VARCHAR(10) EXTERNAL NAME m DESCRIPTION 'd'",
       "(stmt:219 #2 (obj f) (clause (rparam:169 a (type <6,0,0,0>))) (type <1,0,10,0>) - (obj m) "
       "(clause (clause DESCRIPTION (const <1,0,1,0> 'd'))))"},
      {"ALTER PROCEDURE p () BEGIN END",
       "(stmt:215 #7 'PROCEDURE \"p\"\r\nBEGIN END' (obj p) (clause) - (block 'BEGIN END' (clause) "
       "(clause) - -) - (clause))"},
      {"CREATE FUNCTION f (OUT a INTEGER) RETURNS INTEGER BEGIN RETURN 1; END",
       "An error was found in the SQL at line 1 and column 20 (Invalid expression OUT found, output "
       "parameters not allowed)"},
      {"CREATE FUNCTION f (INOUT a INTEGER) RETURNS INTEGER BEGIN RETURN 1; END",
       "An error was found in the SQL at line 1 and column 20 (Invalid expression INOUT found, output "
       "parameters not allowed)"},
      {"CREATE PROCEDURE p () BEGIN RETURN 1; END",
       "An error was found in the SQL at line 1 and column 29 (Invalid expression RETURN found, RETURN "
       "statement not allowed)"},
      {"CREATE FUNCTION f () BEGIN RETURN 1; END",
       "An error was found in the SQL at line 1 and column 22 (Expected RETURNS but instead found BEGIN)"},
      {"CREATE FUNCTION f () RETURNS INTEGER BEGIN DECLARE r CURSOR WITH RETURN FOR s; RETURN 1; END",
       "An error was found in the SQL at line 1 and column 61 (Invalid expression WITH found, result "
       "cursor declarations not allowed)"},
      {"CREATE PROCEDURE p () DESCRIPTION 'd'",
       "An error was found in the SQL at line 1 and column 23 (Expected EXTERNAL, BEGIN but instead "
       "found DESCRIPTION)"},
      {"CREATE PROCEDURE p BEGIN END",
       "An error was found in the SQL at line 1 and column 20 (Expected ( but instead found BEGIN)"},
  });
}

}  // namespace
}  // namespace kdb
