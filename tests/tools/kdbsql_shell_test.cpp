// kdbsql as a shell: options, a local configuration folder, scripts, and a session through a real
// QDBServer process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/files/files_test_util.h"
#include "manager/kdbsettings.h"
#include "server/server_test_util.h"
#include "server/serverinstance.h"
#include "tools/kdbsql_test_util.h"

namespace kdb {
namespace {

using testing::RunKdbsql;
using testing::ServerProcess;
using testing::TempFolder;
using testing::TestMachine;
using testing::TRun;
using testing::UseFreePort;
using testing::WriteWholeFile;

const std::string kAdminPassword(kDefaultAdministratorPassword);

std::string PasswordVariable(const std::string& password) { return "KDBSQL_PASSWORD='" + password + "'"; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The run created `user`: the session's status texts as they arrived, then the statement's outcome.
void ExpectUserCreated(const TRun& run, const std::string& user) {
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "Creating the user " + user + "...\nThe user " + user +
                                       " was created successfully\nOK ("))
      << run.output;
}

TEST(KdbsqlShellTest, HelpDescribesTheCommandLine) {
  TempFolder folder;
  const TRun run = RunKdbsql(folder, "--help");
  EXPECT_EQ(run.exit_code, 0);
  for (const char* part : {"--local FOLDER", "--host HOST", "--port", "--encrypt", "--compress", "--user",
                           "--database", "--csv", "--plan", "-e SQL", "-f FILE", "--check", "KDBSQL_PASSWORD",
                           "\\quit"}) {
    EXPECT_TRUE(Contains(run.output, part)) << part;
  }
}

TEST(KdbsqlShellTest, UsageErrorsExitWithTwoAndSayWhy) {
  TempFolder folder;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-e 'SELECT 1'", "--local FOLDER or --host HOST"},
      {"--local", "--local needs a value"},
      {"--local a --host b", "one of --local and --host"},
      {"--local a --port 12010", "apply to --host only"},
      {"--host h --port 70000", "--port needs a number"},
      {"--host h --compress 10", "--compress needs a level"},
      {"--host h -e 'SELECT 1' -f x.sql", "-e and -f cannot be used together"},
      {"--host h --password secret", "unknown option --password"},
  };
  for (const auto& [arguments, reason] : cases) {
    const TRun run = RunKdbsql(folder, arguments);
    EXPECT_EQ(run.exit_code, 2) << arguments;
    EXPECT_TRUE(Contains(run.output, reason)) << arguments << ": " << run.output;
  }
}

// A local configuration folder, created by the first run, keeps what one run did for the next.
TEST(KdbsqlShellTest, LocalRunsShareTheConfigurationFolder) {
  TempFolder folder;
  const std::string local = "--local cfg ";
  const TRun create = RunKdbsql(folder, local + "-e \"CREATE USER Bob PASSWORD 'b0b-s3cret'\"", "",
                                PasswordVariable(kAdminPassword));
  ExpectUserCreated(create, "Bob");

  const TRun again = RunKdbsql(folder, local + "-e \"CREATE USER Bob PASSWORD 'other'\"", "",
                               PasswordVariable(kAdminPassword));
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_TRUE(Contains(again.output, "Error 400: The user Bob already exists")) << again.output;

  // Bob logs in with his password; he is no administrator.
  const TRun bob = RunKdbsql(folder, local + "--user Bob -e \"CREATE USER Eve PASSWORD 'e'\"", "",
                             PasswordVariable("b0b-s3cret"));
  EXPECT_EQ(bob.exit_code, 1);
  EXPECT_TRUE(Contains(bob.output, "Error 502: Administrator privileges are required")) << bob.output;

  for (const TRun* run : {&create, &again, &bob}) {
    EXPECT_FALSE(Contains(run->output, kAdminPassword)) << run->output;
    EXPECT_FALSE(Contains(run->output, "b0b-s3cret")) << run->output;
  }
}

TEST(KdbsqlShellTest, LoginNeedsTheRightPassword) {
  TempFolder folder;
  const TRun wrong = RunKdbsql(folder, "--local cfg -e 'SELECT 1'", "", PasswordVariable("not-it"));
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_TRUE(Contains(wrong.output, "Error 501: ")) << wrong.output;
  EXPECT_FALSE(Contains(wrong.output, "not-it")) << wrong.output;

  // Without the variable and without a terminal there is nobody to ask.
  const TRun none = RunKdbsql(folder, "--local cfg -e 'SELECT 1'");
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_TRUE(Contains(none.output, "no password: set KDBSQL_PASSWORD")) << none.output;
}

// A script runs statement by statement (";" in strings and comments does not split) and stops at the
// first failure: what follows it does not run.
TEST(KdbsqlShellTest, AScriptStopsAtItsFirstFailure) {
  TempFolder folder;
  WriteWholeFile(folder.File("users.sql"),
                 "-- two users; the second twice\n"
                 "CREATE USER Ann PASSWORD 'a;1' /* ; */;\n"
                 "CREATE USER Cid\n  PASSWORD 'c';\n"
                 "CREATE USER Cid PASSWORD 'c';\n"
                 "CREATE USER Dot PASSWORD 'd';\n");
  const TRun run = RunKdbsql(folder, "--local cfg -f users.sql", "", PasswordVariable(kAdminPassword));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Contains(run.output, "Error 400: The user Cid already exists\nat users.sql line 5")) << run.output;

  // Standard input works the same; Dot was not created by the script, Ann and Cid were.
  const TRun piped = RunKdbsql(folder, "--local cfg -f -",
                               "CREATE USER Dot PASSWORD 'd';\nCREATE USER Ann PASSWORD 'a';\n",
                               PasswordVariable(kAdminPassword));
  EXPECT_EQ(piped.exit_code, 1);
  EXPECT_TRUE(Contains(piped.output, "OK (")) << piped.output;
  EXPECT_TRUE(Contains(piped.output, "Error 400: The user Ann already exists\nat - line 2")) << piped.output;
}

TEST(KdbsqlShellTest, SyntaxErrorsAndUnreadableScriptsFail) {
  TempFolder folder;
  const TRun syntax = RunKdbsql(folder, "--local cfg -e 'CREATE USER' -e 'CREATE USER Never PASSWORD 1'", "",
                                PasswordVariable(kAdminPassword));
  EXPECT_EQ(syntax.exit_code, 1);
  EXPECT_TRUE(Contains(syntax.output, "Error 700: ")) << syntax.output;
  const TRun missing = RunKdbsql(folder, "--local cfg -f nowhere.sql", "", PasswordVariable(kAdminPassword));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(Contains(missing.output, "nowhere.sql cannot be read")) << missing.output;
}

// ----- Through QDBServer -----

// The whole road: an administrator creates a user through the server, the user logs in with the new
// password and is refused what only administrators may do, and the server stops cleanly.
TEST(KdbsqlServerTest, RemoteUsersThroughARunningServer) {
  TestMachine machine;
  TempFolder folder;
  UseFreePort(machine, KDB_QDBSERVER_PROGRAM, "Server");
  ServerProcess server(KDB_QDBSERVER_PROGRAM, machine, machine.File("server.out"));
  ASSERT_TRUE(server.WaitRunning()) << server.Output();
  const std::string remote = "--host 127.0.0.1 --port " + std::to_string(server.Port()) + " ";

  const TRun create = RunKdbsql(folder, remote + "-e \"CREATE USER Carol PASSWORD 'Car0l-pw'\"", "",
                                PasswordVariable(kAdminPassword));
  // Status texts travel back from the server while the statement runs.
  ExpectUserCreated(create, "Carol");

  const TRun carol = RunKdbsql(folder, remote + "--user Carol -e \"CREATE USER Dan PASSWORD 'd'\"", "",
                               PasswordVariable("Car0l-pw"));
  EXPECT_EQ(carol.exit_code, 1);
  EXPECT_TRUE(Contains(carol.output, "Error 502: Administrator privileges are required")) << carol.output;

  // Encrypted and compressed, the administrator drops her again; then her login fails.
  const TRun drop = RunKdbsql(folder, remote + "--encrypt --compress 6 -e 'DROP USER Carol'", "",
                              PasswordVariable(kAdminPassword));
  EXPECT_EQ(drop.exit_code, 0) << drop.output;
  const TRun gone = RunKdbsql(folder, remote + "--user Carol -e 'SELECT 1'", "", PasswordVariable("Car0l-pw"));
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_TRUE(Contains(gone.output, "Error 501: ")) << gone.output;

  for (const TRun* run : {&create, &carol, &drop, &gone}) {
    EXPECT_FALSE(Contains(run->output, kAdminPassword)) << run->output;
    EXPECT_FALSE(Contains(run->output, "Car0l-pw")) << run->output;
  }

  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(), 0) << server.Output();
  EXPECT_TRUE(Contains(server.Output(), "stopped")) << server.Output();
}

// A query's rows come back through the server's result cursor and are printed as tab-separated
// lines (standard output is no terminal here) or, with --csv, as CSV; no outcome line follows them.
TEST(KdbsqlServerTest, QueryRowsArePrintedInTheChosenForm) {
  TestMachine machine;
  TempFolder folder;
  UseFreePort(machine, KDB_QDBSERVER_PROGRAM, "Server");
  ServerProcess server(KDB_QDBSERVER_PROGRAM, machine, machine.File("server.out"));
  ASSERT_TRUE(server.WaitRunning()) << server.Output();
  const std::string remote = "--host 127.0.0.1 --port " + std::to_string(server.Port()) + " ";
  const std::string query = "-e \"SELECT 1 AS One, CAST(NULL AS INTEGER) AS Nothing, 'x,y' AS T\"";

  const TRun tabs = RunKdbsql(folder, remote + query, "", PasswordVariable(kAdminPassword));
  EXPECT_EQ(tabs.exit_code, 0) << tabs.output;
  EXPECT_TRUE(Contains(tabs.output, "\n1\t\\N\tx,y\n")) << tabs.output;
  EXPECT_FALSE(Contains(tabs.output, "OK (")) << tabs.output;

  const TRun csv = RunKdbsql(folder, remote + "--csv " + query, "", PasswordVariable(kAdminPassword));
  EXPECT_EQ(csv.exit_code, 0) << csv.output;
  EXPECT_TRUE(Contains(csv.output, "One,Nothing,T\n1,,\"x,y\"\n")) << csv.output;

  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(), 0) << server.Output();
}

TEST(KdbsqlServerTest, NoServerMeansAConnectionError) {
  TempFolder folder;
  // Port 1 on the loopback address: nothing listens there.
  const TRun run = RunKdbsql(folder, "--host 127.0.0.1 --port 1 -e 'SELECT 1'", "", PasswordVariable("x"));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Contains(run.output, "Error 1100: ")) << run.output;
}

}  // namespace
}  // namespace kdb
