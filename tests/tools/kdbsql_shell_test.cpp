// kdbsql as a shell: options, a local configuration folder, scripts, and a session through a real
// QDBServer process.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/files/files_test_util.h"
#include "manager/kdbsettings.h"
#include "platform/inifile.h"
#include "server/server_test_util.h"
#include "server/serverinstance.h"
#include "tools/kdbsql_test_util.h"

namespace kdb {
namespace {

using testing::RunKdbsql;
using testing::TempFolder;
using testing::TestMachine;
using testing::TestProcess;
using testing::TRun;
using testing::WaitUntil;
using testing::WriteWholeFile;

const std::string kAdminPassword(kDefaultAdministratorPassword);

std::string PasswordVariable(const std::string& password) { return "KDBSQL_PASSWORD='" + password + "'"; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(KdbsqlShellTest, HelpDescribesTheCommandLine) {
  TempFolder folder;
  const TRun run = RunKdbsql(folder, "--help");
  EXPECT_EQ(run.exit_code, 0);
  for (const char* part : {"--local FOLDER", "--host HOST", "--port", "--encrypt", "--compress", "--user",
                           "--database", "-e SQL", "-f FILE", "--check", "KDBSQL_PASSWORD", "\\quit"}) {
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

// ----- Through QDBServer -----

TEST(KdbsqlServerTest, NoServerMeansAConnectionError) {
  TempFolder folder;
  // Port 1 on the loopback address: nothing listens there.
  const TRun run = RunKdbsql(folder, "--host 127.0.0.1 --port 1 -e 'SELECT 1'", "", PasswordVariable("x"));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Contains(run.output, "Error 1100: ")) << run.output;
}

}  // namespace
}  // namespace kdb
