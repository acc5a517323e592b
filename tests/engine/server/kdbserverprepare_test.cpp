// Definition statements run over the wire, and statements prepared over the wire are validated against the database's
// catalog on the server: the client gets back the types inferred for the "?" parameters, and a misspelt column is
// refused at prepare with its line and column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/server/server_test_util.h"
#include "frame/kdberror.h"
#include "manager/kdbstatementmgr.h"
#include "types/kdbparams.h"

namespace kdb {
namespace {

using testing::ServerFixture;

class ServerPrepareTest : public ServerFixture {
 protected:
  // Runs one statement over the wire through `database`, then frees it.
  static void Exec(TKDBRemoteSessionManager& session, TKDBDatabaseManager& database, const std::string& sql) {
    TKDBStatementManager* statement = database.PrepareStatement(sql);
    statement->Execute();
    session.FreeStatement(statement);
  }
};

TEST_F(ServerPrepareTest, ParametersComeBackWithTheColumnsTypesAndMisspeltColumnsAreRefused) {
  StartServer();
  TKDBRemoteSessionManager& admin = LoggedIn();
  Exec(admin, *admin.OpenDatabase("Configuration", false), "CREATE DATABASE Sales PATH 'sales'");
  TKDBDatabaseManager* sales = admin.OpenDatabase("Sales", false);
  // The table is created over the wire too, with the server's status texts.
  std::vector<std::string> status;
  admin.Events().OnStatusMessage = [&](TKDBSessionManager&, const std::string& text) { status.push_back(text); };
  Exec(admin, *sales, "CREATE TABLE T (ID INTEGER, Name VARCHAR(40), Version BIGINT)");
  EXPECT_EQ(status, (std::vector<std::string>{"Creating the table T...", "The table T was created successfully"}));

  TKDBStatementManager* statement = sales->PrepareStatement("SELECT * FROM T WHERE Name = ? AND Version > ?");
  ASSERT_EQ(statement->Params().Count(), 2);
  TKDBTypeDescriptor name;
  name.SetDataType(TypeCharacter);
  name.SetSubtype(SubtypeVarying);
  name.SetLength(40);
  TKDBTypeDescriptor version;
  version.SetDataType(TypeBigInt);
  EXPECT_EQ(statement->Params()[0].Type(), name) << statement->Params()[0].Type().SQL();
  EXPECT_EQ(statement->Params()[1].Type(), version) << statement->Params()[1].Type().SQL();
  admin.FreeStatement(statement);

  const int32_t registered = admin.Statements().Count();
  try {
    sales->PrepareStatement("SELECT *\r\nFROM T\r\nWHERE Name = ? AND Versoin > ?");
    FAIL() << "prepared";
  } catch (const EKDBException& error) {
    EXPECT_EQ(error.ErrorCode(), 700);
    EXPECT_EQ(error.ErrorLine(), 3);
    EXPECT_EQ(error.ErrorColumn(), 20);
    EXPECT_EQ(error.ErrorMessage(),
              "An error was found in the SQL at line 3 and column 20 (The column Versoin does not exist)");
  }
  EXPECT_EQ(admin.Statements().Count(), registered);
}

}  // namespace
}  // namespace kdb
