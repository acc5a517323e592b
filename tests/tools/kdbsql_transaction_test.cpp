// Transaction statements through kdbsql: a script starts, commits and rolls back transactions in a
// database of a local configuration, stops at the 404 of a statement that needs or refuses an active
// transaction, and --check accepts every form.
#include <gtest/gtest.h>

#include <string>

#include "engine/files/files_test_util.h"
#include "manager/kdbsettings.h"
#include "tools/kdbsql_test_util.h"

namespace kdb {
namespace {

using testing::RunKdbsql;
using testing::TempFolder;
using testing::TRun;

const std::string kPassword = "KDBSQL_PASSWORD='" + std::string(kDefaultAdministratorPassword) + "'";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(KdbsqlTransactionTest, ScriptsRunTransactionsAndStopAtTheirRefusals) {
  TempFolder folder;
  ASSERT_EQ(RunKdbsql(folder, "--local cfg -e \"CREATE DATABASE Sales PATH 'sales'\"", "", kPassword).exit_code, 0);
  const TRun table = RunKdbsql(folder, "--local cfg --database Sales -e 'CREATE TABLE Items (ID INTEGER)'", "", kPassword);
  ASSERT_EQ(table.exit_code, 0) << table.output;

  const TRun fine = RunKdbsql(folder, "--local cfg --database Sales -f -",
                              "START TRANSACTION ON TABLES Items TIMEOUT 500;\nCOMMIT NO FLUSH;\n"
                              "START TRANSACTION;\nROLLBACK WORK;\nSTART TRANSACTION;\nCOMMIT WORK;\n",
                              kPassword);
  EXPECT_EQ(fine.exit_code, 0) << fine.output;

  struct Case {
    const char* script;
    const char* message;
  };
  const Case refused[] = {
      {"START TRANSACTION;\nCOMMIT;\nCOMMIT;\nCREATE TABLE Never (A INTEGER);\n",
       "This operation cannot be performed without an active transaction on the database Sales (COMMIT ON Sales)"},
      {"START TRANSACTION ON TABLES Items;\nDROP TABLE Items;\n",
       "This operation cannot be performed while the database Sales has an active transaction (DROP TABLE Items)"},
  };
  for (const Case& c : refused) {
    const TRun run = RunKdbsql(folder, "--local cfg --database Sales -f -", c.script, kPassword);
    EXPECT_EQ(run.exit_code, 1) << c.script;
    EXPECT_TRUE(Contains(run.output, "404")) << run.output;
    EXPECT_TRUE(Contains(run.output, c.message)) << run.output;
  }
  // The first script stopped before its CREATE TABLE; the second one's DROP was refused and its
  // transaction rolled back when kdbsql closed the database: Items is still there and free.
  const TRun after = RunKdbsql(folder, "--local cfg --database Sales -f -",
                               "CREATE TABLE Never (A INTEGER);\nSTART TRANSACTION ON TABLES Items TIMEOUT 100;\n"
                               "ROLLBACK;\nDROP TABLE Items;\n",
                               kPassword);
  EXPECT_EQ(after.exit_code, 0) << after.output;
  EXPECT_TRUE(Contains(after.output, "The table Items was dropped successfully")) << after.output;

  const TRun check = RunKdbsql(folder, "--check -", "START TRANSACTION ON TABLES A, \"B\" TIMEOUT 10;\n"
                                                    "COMMIT WORK NO FLUSH;\nROLLBACK;\n");
  EXPECT_EQ(check.exit_code, 0) << check.output;
}

}  // namespace
}  // namespace kdb
