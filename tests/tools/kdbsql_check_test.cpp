// kdbsql --check run as a program on small files.
#include <gtest/gtest.h>

#include <string>

#include "engine/files/files_test_util.h"
#include "tools/kdbsql_test_util.h"

namespace kdb {
namespace {

using testing::RunKdbsql;
using testing::TempFolder;
using testing::TRun;
using testing::WriteWholeFile;

std::string Failure(const std::string& name, int line, int column, const std::string& reason) {
  return name + ":" + std::to_string(line) + ":" + std::to_string(column) +
         ": KestrelDB Error #700 An error was found in the statement at line " + std::to_string(line) +
         " and column " + std::to_string(column) + " (" + reason + ")\n";
}

TEST(KdbsqlCheckTest, ValidStatementsPassSilently) {
  TempFolder folder;
  // Semicolons inside a line comment, a string, a quoted identifier and a block comment must not
  // split statements. The file also has CRLF line endings, empty statements ";;" and a last
  // statement with no ";", and all of it must pass silently.
  WriteWholeFile(folder.File("good.sql"),
                 "-- a comment; with a semicolon\r\n"
                 "SELECT 'a;b', \"x;y\" FROM t; /* ; */\r\n"
                 "INSERT INTO t (a)\r\n  VALUES (1);\r\n"
                 ";;\r\n"
                 "UPDATE t SET a = 2 WHERE b = 1;\r\n"
                 "DELETE FROM t\r\n");
  const TRun run = RunKdbsql(folder, "--check good.sql");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "");
}

TEST(KdbsqlCheckTest, FailuresArePositionedInTheWholeFile) {
  TempFolder folder;
  WriteWholeFile(folder.File("bad.sql"),
                 "SELECT 1;\n"
                 "SELECT * FROM t WHERE;\n"
                 "SELECT 1; SELECT 1 2;\n"
                 "SELECT a\n  FROM t ORDER BY a UNION SELECT a FROM u;\n"
                 "SELECT 'open\n");
  WriteWholeFile(folder.File("good.sql"), "SELECT 1");
  // good.sql adds no output, yet the exit code is 1 because one file failed.
  const TRun run = RunKdbsql(folder, "--check bad.sql good.sql");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, Failure("bad.sql", 2, 22, "Missing expression") +
                            Failure("bad.sql", 3, 20, "Expected end of expression but instead found 2") +
                            Failure("bad.sql", 5, 21, "Expected end of expression but instead found UNION") +
                            Failure("bad.sql", 7, 1, "Missing '"));
}

// An unreadable file gets its own line, and checking still goes on to good.sql.
TEST(KdbsqlCheckTest, AFileThatCannotBeReadFailsTheCheck) {
  TempFolder folder;
  WriteWholeFile(folder.File("good.sql"), "SELECT 1");
  const TRun run = RunKdbsql(folder, "--check missing.sql good.sql");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, "missing.sql: cannot be read\n");
}

// With no file argument the statements come from standard input, named "-". In "DELETE t;" the 't'
// is column 8. An explicit "-" reads standard input too.
TEST(KdbsqlCheckTest, StandardInputShowsAsADash) {
  TempFolder folder;
  const TRun run = RunKdbsql(folder, "--check", "SELECT 1;\nDELETE t;\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, Failure("-", 2, 8, "Expected FROM but instead found t"));
  const TRun dash = RunKdbsql(folder, "--check -", "SELECT 1");
  EXPECT_EQ(dash.exit_code, 0);
  EXPECT_EQ(dash.output, "");
}

// The semicolons inside BEGIN…END, IF and CASE must not end the statement. Any failure line must
// therefore point at 1:1, where the procedure starts; 13 is the length of "body.sql:1:1:". Empty
// output passes the loop.
TEST(KdbsqlCheckTest, RoutineBodiesStayInOneStatement) {
  TempFolder folder;
  WriteWholeFile(folder.File("body.sql"),
                 "CREATE PROCEDURE p() BEGIN IF a THEN SET x = CASE WHEN b THEN 1 END; END IF; SET y = 2; END;\n"
                 "SELECT 1");
  const TRun run = RunKdbsql(folder, "--check body.sql");
  // Whatever the verdict on the procedure, nothing inside its body is checked as a statement of its own.
  size_t start = 0;
  while (start < run.output.size()) {
    const size_t end = run.output.find('\n', start);
    EXPECT_EQ(run.output.compare(start, 13, "body.sql:1:1:"), 0) << run.output;
    start = end == std::string::npos ? run.output.size() : end + 1;
  }
}

// An option the check mode does not know is named in the message.
TEST(KdbsqlCheckTest, UsageErrorsExitWithTwo) {
  TempFolder folder;
  EXPECT_EQ(RunKdbsql(folder, "").exit_code, 2);
  EXPECT_EQ(RunKdbsql(folder, "--frobnicate").exit_code, 2);
  const TRun unknown = RunKdbsql(folder, "--check --verbose x.sql");
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.output.find("--verbose"), std::string::npos);
}

}  // namespace
}  // namespace kdb
