// Statements prepared over the wire are validated against the database's catalog on the server: the
// client gets back the types inferred for the "?" parameters, and a misspelt column is refused at
// prepare with its line and column.
#include <gtest/gtest.h>

#include <string>

#include "catalog/kdbcatalog.h"
#include "engine/server/server_test_util.h"
#include "frame/kdberror.h"
#include "local/kdblocaldatabase.h"
#include "manager/kdbstatementmgr.h"
#include "types/kdbparams.h"

namespace kdb {
namespace {

using testing::ServerFixture;

class ServerPrepareTest : public ServerFixture {
 protected:
  // Creates the database Sales over the wire and, through a session of the server's own engine, the
  // table T(ID Integer, Name VarChar(40), Version BigInt) in it.
  void CreateSalesWithT(TKDBRemoteSessionManager& admin) {
    TKDBDatabaseManager* configuration = admin.OpenDatabase("Configuration", false);
    TKDBStatementManager* statement = configuration->PrepareStatement("CREATE DATABASE Sales PATH 'sales'");
    statement->Execute();
    admin.FreeStatement(statement);
    admin.CloseDatabase(configuration);

    TKDBLocalSessionManager& local = *server_.CreateSession<TKDBLocalSessionManager>(0);
    local.Connect("server:1", "table maker", "");
    local.Login("Administrator", std::string(kDefaultAdministratorPassword));
    TKDBDatabaseManager* sales = local.OpenDatabase("Sales", false);
    dynamic_cast<TKDBLocalDatabaseManager&>(*sales).CreateTable("T", [](TKDBBaseTable& table) {
      table.AddColumn("ID", TypeInteger);
      table.AddColumn("Name", TypeCharacter, SubtypeVarying, 40);
      table.AddColumn("Version", TypeBigInt);
    });
    local.CloseDatabase(sales);
  }
};

TEST_F(ServerPrepareTest, ParametersComeBackWithTheColumnsTypesAndMisspeltColumnsAreRefused) {
  StartServer();
  TKDBRemoteSessionManager& admin = LoggedIn();
  CreateSalesWithT(admin);
  TKDBDatabaseManager* sales = admin.OpenDatabase("Sales", false);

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
