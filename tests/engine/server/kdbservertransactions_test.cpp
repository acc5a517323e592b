// Transactions over the wire: a remote database manager starts, commits and rolls back through
// requests 40-42 and through prepared statements; the server's session holds the transaction's locks
// until the client ends it or closes the database, and refuses a malformed table list.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "comms/kdbrequests.h"
#include "engine/server/server_test_util.h"
#include "engine/test_errors.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "local/kdblocaldatabase.h"
#include "manager/kdbstatementmgr.h"

namespace kdb {
namespace {

using testing::ErrorOf;
using testing::ServerFixture;

class ServerTransactionTest : public ServerFixture {
 protected:
  static void Run(TKDBSessionManager& session, TKDBDatabaseManager& database, const std::string& sql) {
    TKDBStatementManager* statement = database.PrepareStatement(sql);
    try {
      statement->Execute();
    } catch (...) {
      session.FreeStatement(statement);
      throw;
    }
    session.FreeStatement(statement);
  }

  // The server with the database Sales and its table Items, and a remote session with Sales open.
  TKDBRemoteDatabaseManager& OpenSales(TKDBRemoteSessionManager& session) {
    TKDBDatabaseManager* configuration = session.OpenDatabase("Configuration", false);
    Run(session, *configuration, "CREATE DATABASE Sales PATH 'sales'");
    session.CloseDatabase(configuration);
    auto& sales = dynamic_cast<TKDBRemoteDatabaseManager&>(*session.OpenDatabase("Sales", false));
    Run(session, sales, "CREATE TABLE Items (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
    return sales;
  }

  // Whether a session of another engine on the server's folder can take the transaction lock of
  // Items (a START TRANSACTION that gives up after 100 ms), giving it back at once.
  bool ItemsFree() {
    TKDBEngineManager engine;
    engine.Settings().SetConfigPath(folder_.Path());
    auto& session = *engine.CreateSession<TKDBLocalSessionManager>(0);
    session.Connect("local:1", "probe", "transaction probe");
    session.Login("Administrator", std::string(kDefaultAdministratorPassword));
    TKDBDatabaseManager& sales = *session.OpenDatabase("Sales", false);
    const auto error = ErrorOf([&] { sales.StartTransaction({"Items"}, 100); });
    if (error.first == 0) sales.Rollback();
    EXPECT_TRUE(error.first == 0 || error.first == 300) << error.second;
    return error.first == 0;
  }
};

TEST_F(ServerTransactionTest, RequestsStartCommitAndRollbackTheServersTransaction) {
  StartServer();
  TKDBRemoteSessionManager& client = LoggedIn();
  TKDBRemoteDatabaseManager& sales = OpenSales(client);
  EXPECT_EQ(ErrorOf([&] { sales.Commit(true); }),
            std::make_pair(404, std::string("This operation cannot be performed without an active transaction on "
                                            "the database Sales (COMMIT ON Sales)")));
  EXPECT_EQ(ErrorOf([&] { sales.StartTransaction({"Missing"}, -1); }).first, 401);

  sales.StartTransaction({"Items"}, 500);
  EXPECT_FALSE(ItemsFree());
  EXPECT_EQ(ErrorOf([&] { sales.StartTransaction({}, -1); }).first, 404);
  sales.Rollback();
  EXPECT_TRUE(ItemsFree());

  sales.StartTransaction({}, -1);
  EXPECT_FALSE(ItemsFree());
  sales.Commit(false);
  EXPECT_TRUE(ItemsFree());
  EXPECT_EQ(ErrorOf([&] { sales.Rollback(); }).first, 404);
}

TEST_F(ServerTransactionTest, StatementsRunTheTransactionAndClosingTheDatabaseEndsIt) {
  StartServer();
  TKDBRemoteSessionManager& client = LoggedIn();
  TKDBRemoteDatabaseManager& sales = OpenSales(client);
  Run(client, sales, "START TRANSACTION ON TABLES Items TIMEOUT 500");
  EXPECT_FALSE(ItemsFree());
  EXPECT_EQ(ErrorOf([&] { Run(client, sales, "DROP TABLE Items"); }).first, 404);
  Run(client, sales, "COMMIT WORK");
  EXPECT_TRUE(ItemsFree());

  Run(client, sales, "START TRANSACTION");
  EXPECT_FALSE(ItemsFree());
  TKDBDatabaseManager* closing = &sales;
  client.CloseDatabase(closing);
  EXPECT_TRUE(ItemsFree()) << "the server rolled the transaction back with the database";
}

TEST_F(ServerTransactionTest, ATableCountBeyondThePayloadIsAnInvalidRequest) {
  StartServer();
  TKDBRemoteSessionManager& client = LoggedIn();
  TKDBRemoteDatabaseManager& sales = OpenSales(client);
  const auto send = [&](int32_t count) {
    return ErrorOf([&] {
      client.Request(
          rcStartTransaction,
          [&](TKDBMemoryStream& out) {
            out.WriteInt32(sales.ServerHandle());
            out.WriteInt32(count);
            out.WriteString("Items");
          },
          nullptr);
    });
  };
  for (const int32_t count : {-1, 3, 1 << 30}) EXPECT_EQ(send(count).first, 1103) << count;
  EXPECT_TRUE(ItemsFree()) << "nothing was started";
  // The session goes on.
  sales.StartTransaction({"Items"}, -1);
  sales.Rollback();
}

}  // namespace
}  // namespace kdb
