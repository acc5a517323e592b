// Definition statements through kdbsql: the product's upgrade forms (CREATE TABLE with identity and
// NUMERIC columns, CREATE INDEX with COLLATE, triggers dropped FROM their table) run in a database of
// a local configuration, and the next run sees what the first created.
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

TEST(KdbsqlDefinitionTest, UpgradeStatementsRunInADatabase) {
  TempFolder folder;
  const TRun database = RunKdbsql(folder, "--local cfg -e \"CREATE DATABASE Sales PATH 'sales'\"", "", kPassword);
  ASSERT_EQ(database.exit_code, 0) << database.output;

  const TRun upgrade = RunKdbsql(
      folder, "--local cfg --database Sales -f -",
      "CREATE TABLE \"Accounts\" ( \"ID\" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1),\n"
      "  \"Account\" VARCHAR(50) COLLATE \"ANSI\", \"Money\" NUMERIC(20,4) DEFAULT 0.0,\n"
      "  CONSTRAINT \"ID\" PRIMARY KEY (\"ID\") ) DESCRIPTION 'text';\n"
      "CREATE INDEX \"Account\" ON \"Accounts\" (\"Account\" COLLATE \"ANSI\");\n"
      "CREATE TRIGGER \"AccountsInsertAccount\" BEFORE INSERT ON \"Accounts\" BEGIN END;\n"
      "DROP TRIGGER \"AccountsInsertAccount\" FROM \"Accounts\";\n",
      kPassword);
  EXPECT_EQ(upgrade.exit_code, 0) << upgrade.output;
  for (const char* done : {"The table Accounts was created successfully", "The index Account was created successfully",
                           "The trigger AccountsInsertAccount was created successfully",
                           "The trigger AccountsInsertAccount was dropped successfully"}) {
    EXPECT_TRUE(Contains(upgrade.output, done)) << upgrade.output;
  }

  // The catalog was written: another run finds the table, and the index name is taken.
  const TRun again =
      RunKdbsql(folder, "--local cfg --database Sales -e 'CREATE INDEX \"Account\" ON Accounts (ID)'", "", kPassword);
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_TRUE(Contains(again.output, "Error 400")) << again.output;
}

}  // namespace
}  // namespace kdb
