// The local database and statement managers: opening databases, preparing, executing and freeing
// statements, compile errors, statements this engine cannot run yet, and the statement status texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/kdbcatalog.h"
#include "engine/local/sqlstatement_test_util.h"
#include "local/kdblocalstatement.h"

namespace kdb::testing {
namespace {

// Fixture that opens Configuration once through the SQL session and keeps the manager by
// reference; the false argument asks for a non-exclusive open, the opposite of the true used in
// OpeningCreatesTheDatabaseFolder, where Exclusive() then reports true.
class SqlManagerTest : public SqlStatementTest {
 protected:
  SqlManagerTest() : configuration_(*sql_.OpenDatabase("Configuration", false)) {}

  // Dereferences the returned pointer at once; a compile error throws before anything is returned,
  // which CompileErrorsCarryTheirPositionAndRegisterNothing relies on.
  TKDBStatementManager& Prepare(const std::string& sql) { return *configuration_.PrepareStatement(sql); }

  // FreeingAndClosing takes this reference's address to close the database, so the reference must
  // not be used after that call.
  TKDBDatabaseManager& configuration_;
};

// One preparation serves both runs: the first creates the user, and the second fails only when it
// executes, with 400, because the user now exists.
TEST_F(SqlManagerTest, PreparedOnceExecutedTwice) {
  TKDBStatementManager& statement = Prepare("CREATE USER Bob PASSWORD 'Bob-Secret9';");
  EXPECT_TRUE(statement.Prepared());
  EXPECT_EQ(statement.SQL(), "CREATE USER Bob PASSWORD 'Bob-Secret9';");
  EXPECT_EQ(statement.Params().Count(), 0);
  statement.Execute();
  EXPECT_EQ(statement.RowsAffected(), 0);
  // A CREATE USER gives no result set, so StatementResult is false.
  EXPECT_FALSE(statement.StatementResult());
  EXPECT_GE(statement.ExecutionTime(), 0);
  ASSERT_NE(SqlConfig().Users().Find("Bob"), nullptr);
  EXPECT_EQ(ErrorOf([&] { statement.Execute(); }), std::make_pair(400, std::string("The user Bob already exists")));
}

TEST_F(SqlManagerTest, CompileErrorsCarryTheirPositionAndRegisterNothing) {
  const struct {
    const char* sql;
    int32_t line;
    int32_t column;
    const char* message;
  } cases[] = {
      {"CREATE USER u DESCRIPTION 'd'", 1, 15,
       "An error was found in the SQL at line 1 and column 15 (Expected PASSWORD but instead found DESCRIPTION)"},
      {"DROP USER u;\r\nDROP USER v", 2, 1,
       "An error was found in the SQL at line 2 and column 1 (Expected end of expression but instead found DROP)"},
      {"GRANT SELECT ON DATABASE d TO", 1, 30,
       "An error was found in the SQL at line 1 and column 30 (Missing user or role name)"},
  };
  for (const auto& c : cases) {
    try {
      Prepare(c.sql);
      ADD_FAILURE() << "compiled: " << c.sql;
    } catch (const EKDBException& error) {
      EXPECT_EQ(error.ErrorCode(), 700) << c.sql;
      EXPECT_EQ(error.ErrorLine(), c.line) << c.sql;
      EXPECT_EQ(error.ErrorColumn(), c.column) << c.sql;
      EXPECT_EQ(error.ErrorMessage(), c.message);
    }
  }
  // A statement whose preparation throws is never registered with the session, so the count stays
  // at zero.
  EXPECT_EQ(sql_.Statements().Count(), 0);
}

// These texts parse, so preparation succeeds; only Execute fails, with 900, quoting the
// statement's leading words and the position where it starts.
TEST_F(SqlManagerTest, StatementsWithoutTheirLayerFailNamingThem) {
  const struct {
    const char* sql;
    const char* words;
  } cases[] = {
      {"DROP TEXT INDEX i FROM t", "DROP TEXT INDEX"},
      {"EMPTY TABLE t", "EMPTY TABLE"},
      {"SAVE UPDATES FOR DATABASE d AS f TO STORE s", "SAVE UPDATES"},
      {"SET BACKUPS STORE TO s", "SET BACKUPS STORE"},
      {"  DISCONNECT SERVER SESSION 4", "DISCONNECT SERVER SESSION"},
  };
  for (const auto& c : cases) {
    TKDBStatementManager& statement = Prepare(c.sql);
    // Two leading spaces move the start of "  DISCONNECT ..." to column 3.
    const int32_t column = c.sql[0] == ' ' ? 3 : 1;
    EXPECT_EQ(ErrorOf([&] { statement.Execute(); }),
              std::make_pair(900, "An error occurred with the statement at line 1 and column " +
                                      std::to_string(column) + " (The " + c.words +
                                      " statement cannot be executed by this engine yet)"));
  }
  // No status text has been sent since the fixture was built, so these failures report nothing,
  // unlike the data statements in the next test.
  EXPECT_EQ(TakeStatus(), std::vector<std::string>{});
}

// Queries and data changes report their run; the "?" parameters are listed at preparation.
TEST_F(SqlManagerTest, DataStatementsReportTheirRun) {
  Run("CREATE DATABASE Sales PATH 'sales'");
  // The cast throws std::bad_cast unless the session hands out local database managers, which
  // CreateTable needs.
  auto& sales = dynamic_cast<TKDBLocalDatabaseManager&>(*sql_.OpenDatabase("Sales", false));
  sales.CreateTable("t", [](TKDBBaseTable& table) {
    table.AddColumn("a", TypeInteger);
    table.AddColumn("b", TypeInteger);
  });
  // Discards the status texts from creating the database so the checks below see only those from
  // the UPDATE.
  TakeStatus();
  TKDBStatementManager& statement = *sales.PrepareStatement("UPDATE t SET a = ? WHERE b = ?");
  // Each "?" becomes one parameter when the statement is prepared, before any value is set.
  EXPECT_EQ(statement.Params().Count(), 2);
  statement.Params()[0].SetInteger(1);
  statement.Params()[1].SetInteger(2);
  // An UPDATE opens no cursor, so Execute returns nullptr.
  EXPECT_EQ(statement.Execute(), nullptr);
  std::vector<std::string> status = TakeStatus();
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0], "Executing the statement...");
  // The table is empty, so 0 rows are affected; the expected text uses the statement's own
  // measured time, so the check does not depend on timing.
  EXPECT_EQ(status[1], ExecutedStatusText("statement", 0, statement.ExecutionTime(), true));
  // A failed run is reported as incomplete.
  TKDBStatementManager& failing = *sales.PrepareStatement("INSERT INTO t (a) VALUES (1e20)");
  // The failure comes from Execute, after the executing text has been sent, so there are still two
  // status texts and the second one uses the incomplete form.
  EXPECT_EQ(ErrorOf([&] { failing.Execute(); }).first, 1011);
  status = TakeStatus();
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[1], ExecutedStatusText("statement", 0, failing.ExecutionTime(), false));
  // Unprepare also drops the parameters, and running the statement afterwards fails with the same
  // code, 900, as the statements this engine cannot run.
  statement.Unprepare();
  EXPECT_FALSE(statement.Prepared());
  EXPECT_EQ(statement.Params().Count(), 0);
  EXPECT_EQ(ErrorOf([&] { statement.Execute(); }).first, 900);
}

// The time is given in milliseconds and shown in seconds without trailing zeros: 1250 gives 1.25,
// 3000 gives 3 and 7 gives 0.007. The row count keeps "rows" even when it is 1.
TEST(StatementStatusText, Forms) {
  EXPECT_EQ(ExecutingStatusText("statement"), "Executing the statement...");
  EXPECT_EQ(ExecutedStatusText("statement", 12, 1250, true),
            "The statement was executed successfully, 12 rows were affected in 1.25 seconds");
  EXPECT_EQ(ExecutedStatusText("statement", 0, 3000, true),
            "The statement was executed successfully, 0 rows were affected in 3 seconds");
  EXPECT_EQ(ExecutedStatusText("statement", 1, 7, false),
            "The execution of the statement did not complete, 1 rows were affected in 0.007 seconds");
}

TEST_F(SqlManagerTest, FreeingAndClosing) {
  TKDBStatementManager* first = &Prepare("CREATE ROLE A");
  TKDBStatementManager* second = &Prepare("CREATE ROLE B");
  EXPECT_EQ(sql_.Statements().Count(), 2);
  // FreeStatement takes the pointer by reference and sets it to nullptr while removing the
  // statement from the registry.
  sql_.FreeStatement(first);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(sql_.Statements().Count(), 1);
  // Role B is created here, before its database closes, which is why it is still found at the end.
  second->Execute();
  // Closing the database frees the statements prepared through it, and only those.
  TKDBDatabaseManager* other = sql_.OpenDatabase("Configuration", false);
  other->PrepareStatement("CREATE ROLE C");
  TKDBDatabaseManager* configuration = &configuration_;
  // Closing the first manager frees second but leaves C, so one statement remains.
  sql_.CloseDatabase(configuration);
  EXPECT_EQ(sql_.Statements().Count(), 1);
  sql_.CloseDatabase(other);
  EXPECT_EQ(sql_.Statements().Count(), 0);
  EXPECT_EQ(sql_.Databases().Count(), 0);
  EXPECT_NE(SqlConfig().Roles().Find("B"), nullptr);
}

TEST_F(SqlManagerTest, OpeningCreatesTheDatabaseFolder) {
  // Puts a plain file where Blocked's parent folder would go, so that folder cannot be created.
  WriteWholeFile(folder_.File("plain"), "x");
  Run("CREATE DATABASE Sales PATH 'data/sales'");
  Run("CREATE DATABASE Absolute PATH '" + folder_.File("abs/db") + "'");
  Run("CREATE DATABASE Blocked PATH '" + folder_.File("plain/db") + "'");
  Run("CREATE DATABASE Scratch IN MEMORY");
  TKDBDatabaseManager* sales = sql_.OpenDatabase("Sales", true);
  auto& local = dynamic_cast<TKDBLocalDatabaseManager&>(*sales);
  EXPECT_TRUE(local.IsOpen());
  EXPECT_TRUE(local.Exclusive());
  // A relative PATH is resolved under the test folder.
  EXPECT_EQ(local.DatabaseFolder(), folder_.Path() + "/data/sales");
  EXPECT_TRUE(std::filesystem::is_directory(folder_.File("data/sales")));
  // A relative path means the same folder when the drop looks for the database's catalog there.
  const TKDBEngineManagerSettings& settings = engine_.Settings();
  // Placing a catalog file in the opened folder makes DROP DATABASE fail with 202, which shows the
  // drop resolves the relative path to this same folder.
  WriteWholeFile(local.DatabaseFolder() + "/" + settings.CatalogName() + settings.CatalogExtension(), "catalog");
  EXPECT_EQ(ErrorOf([&] { Run("DROP DATABASE Sales"); }).first, 202);
  sql_.OpenDatabase("Absolute", false);
  EXPECT_TRUE(std::filesystem::is_directory(folder_.File("abs/db")));
  // An in-memory database opens without any folder on disk.
  EXPECT_NE(sql_.OpenDatabase("Scratch", false), nullptr);
  const int32_t open = sql_.Databases().Count();
  EXPECT_EQ(ErrorOf([&] { sql_.OpenDatabase("Blocked", false); }),
            std::make_pair(401, "The path specified for the database Blocked does not exist (" +
                                    folder_.File("plain/db") + ")"));
  // The failed open with 401 leaves no extra manager registered.
  EXPECT_EQ(sql_.Databases().Count(), open);
}

}  // namespace
}  // namespace kdb::testing
