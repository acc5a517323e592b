// Statements prepared, executed and freed over the wire: a remote session runs configuration
// statements on the server, sees the server's status texts, gets the server's errors with their codes
// and positions, and survives a lost connection in the middle of a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comms/kdbrequests.h"
#include "engine/server/server_test_util.h"
#include "engine/test_errors.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdberror.h"
#include "manager/kdbstatementmgr.h"
#include "remote/kdbremotestatement.h"

namespace kdb {
namespace {

using testing::ErrorOf;
using testing::ServerFixture;

class ServerStatementTest : public ServerFixture {
 protected:
  // Prepares and runs one statement in the session's "Configuration" database, then frees it.
  void Run(TKDBRemoteSessionManager& session, const std::string& sql) {
    TKDBDatabaseManager* database = Configuration(session);
    TKDBStatementManager* statement = database->PrepareStatement(sql);
    try {
      statement->Execute();
    } catch (...) {
      session.FreeStatement(statement);
      throw;
    }
    session.FreeStatement(statement);
  }
  TKDBDatabaseManager* Configuration(TKDBRemoteSessionManager& session) {
    if (session.Databases().Count() == 0) return session.OpenDatabase("Configuration", false);
    return static_cast<TKDBDatabaseManager*>(session.Databases().Next(0));
  }
  TKDBRemoteSessionManager& LoggedInAs(const std::string& user, const std::string& password) {
    TKDBRemoteSessionManager& session = Connected(user);
    session.Login(user, password);
    return session;
  }
};

TEST_F(ServerStatementTest, CreateUserRunsOnTheServerWithItsStatusTexts) {
  StartServer();
  TKDBRemoteSessionManager& admin = LoggedIn("admin");
  std::vector<std::string> status;
  admin.Events().OnStatusMessage = [&](TKDBSessionManager&, const std::string& text) { status.push_back(text); };
  TKDBDatabaseManager* database = admin.OpenDatabase("Configuration", false);
  TKDBStatementManager* statement = database->PrepareStatement("CREATE USER Bob PASSWORD 'Bob-Secret9'");
  ASSERT_NE(statement, nullptr);
  EXPECT_TRUE(statement->Prepared());
  EXPECT_EQ(statement->SQL(), "CREATE USER Bob PASSWORD 'Bob-Secret9'");
  EXPECT_EQ(admin.Statements().Find(statement->Handle()), statement);
  statement->Execute();
  EXPECT_EQ(status, (std::vector<std::string>{"Creating the user Bob...", "The user Bob was created successfully"}));
  admin.FreeStatement(statement);
  EXPECT_EQ(statement, nullptr);
  EXPECT_EQ(admin.Statements().Count(), 0);

  // Bob exists on the server: he can log in, but he is no administrator.
  TKDBRemoteSessionManager& bob = LoggedInAs("Bob", "Bob-Secret9");
  const auto [code, message] = ErrorOf([&] { Run(bob, "CREATE USER Eve PASSWORD 'Eve-Secret9'"); });
  EXPECT_EQ(code, 502);
  EXPECT_NE(message.find("CREATE USER Eve"), std::string::npos) << message;
  EXPECT_EQ(ErrorOf([&] { LoggedInAs("Eve", "Eve-Secret9"); }).first, 501);
}

TEST_F(ServerStatementTest, TracesHideThePasswordsOfStatements) {
  StartServer();
  TKDBRemoteSessionManager& admin = NewRemote();
  std::vector<TKDBRemoteTrace> traces;
  admin.SetRemoteTrace(true);
  admin.SetOnTrace([&](TKDBRemoteSessionManager&, const TKDBRemoteTrace& trace) { traces.push_back(trace); });
  admin.Connect("client:1", "admin", "");
  admin.Login("Administrator", std::string(kDefaultAdministratorPassword));
  Run(admin, "CREATE USER Bob PASSWORD 'Bob-Secret9'");
  Run(admin, "ALTER USER Bob PASSWORD 'Bob-Secret10' DESCRIPTION 'Bob''s account'");
  std::vector<std::string> prepared;
  int executed = 0;
  for (const TKDBRemoteTrace& trace : traces) {
    EXPECT_EQ(trace.Text.find("Secret"), std::string::npos) << trace.Text;
    if (trace.ReplyCode != -1) continue;
    if (trace.RequestCode == rcPrepareStatement) prepared.push_back(trace.Text);
    if (trace.RequestCode == rcExecuteStatement) ++executed;
  }
  EXPECT_EQ(prepared, (std::vector<std::string>{"CREATE USER Bob PASSWORD '********'",
                                                "ALTER USER Bob PASSWORD '********' DESCRIPTION 'Bob''s account'"}));
  EXPECT_EQ(executed, 2);
  // Only the traces are masked: the server got the password itself.
  EXPECT_EQ(LoggedInAs("Bob", "Bob-Secret10").GetServerName(), "KDBSrvr");
}

TEST_F(ServerStatementTest, CompileErrorsArriveWithTheirPosition) {
  StartServer();
  TKDBRemoteSessionManager& admin = LoggedIn();
  TKDBDatabaseManager* database = admin.OpenDatabase("Configuration", false);
  try {
    database->PrepareStatement("CREATE USER Bob\r\n  PASSWORD");
    FAIL() << "compiled";
  } catch (const EKDBException& error) {
    EXPECT_EQ(error.ErrorCode(), 700);
    EXPECT_EQ(error.ErrorLine(), 2);
    EXPECT_GT(error.ErrorColumn(), 0);
    EXPECT_NE(error.ErrorMessage().find("at line 2 and column"), std::string::npos) << error.ErrorMessage();
  }
  // Nothing stays registered on either side.
  EXPECT_EQ(admin.Statements().Count(), 0);
  Run(admin, "CREATE USER Bob PASSWORD 'Bob-Secret9'");
}

TEST_F(ServerStatementTest, FreedAndUnknownHandlesAreRefused) {
  StartServer();
  TKDBRemoteSessionManager& admin = LoggedIn();
  TKDBDatabaseManager* database = admin.OpenDatabase("Configuration", false);
  auto* statement =
      static_cast<TKDBRemoteStatementManager*>(database->PrepareStatement("CREATE USER Bob PASSWORD 'Bob-Secret9'"));
  const int32_t handle = statement->ServerHandle();
  ASSERT_GT(handle, 0);
  auto send = [&](int32_t code, int32_t object) {
    return ErrorOf([&] { admin.Request(code, [&](TKDBMemoryStream& out) { out.WriteInt32(object); }, nullptr); });
  };
  const std::pair<int32_t, std::string> invalid{1103, "An invalid or unknown request was sent to the server"};
  EXPECT_EQ(send(rcFreeStatement, handle + 100), invalid);
  EXPECT_EQ(send(rcExecuteStatement, handle + 100), invalid);

  // Unprepared on the client: the server forgot the handle, and a run of it is refused.
  statement->Unprepare();
  EXPECT_FALSE(statement->Prepared());
  EXPECT_EQ(send(rcExecuteStatement, handle), invalid);
  EXPECT_EQ(send(rcFreeStatement, handle), invalid);
  EXPECT_EQ(ErrorOf([&] { statement->Execute(); }), invalid);
  // Prepared again, the same object runs.
  statement->Prepare("CREATE USER Bob PASSWORD 'Bob-Secret9'");
  statement->Execute();
  TKDBStatementManager* base = statement;
  admin.FreeStatement(base);
}

TEST_F(ServerStatementTest, LostConnectionDuringARunReportsTheSessionGone) {
  StartServer();
  TKDBRemoteSessionManager& bystander = LoggedIn("bystander");
  TKDBRemoteSessionManager& victim = LoggedIn("victim");
  const int32_t id = victim.ServerSessionID();
  TKDBDatabaseManager* database = victim.OpenDatabase("Configuration", false);
  TKDBStatementManager* statement = database->PrepareStatement("CREATE USER Bob PASSWORD 'Bob-Secret9'");
  victim.SetOnReconnect([](TKDBRemoteSessionManager&, bool& go_on, bool&) { go_on = true; });
  // While the server waits for the answer to the first status text, it loses the client's session.
  bool removed = false;
  victim.Events().OnStatusMessage = [&](TKDBSessionManager&, const std::string&) {
    if (!removed) removed = server_.RemoveSession(id);
  };
  // The run reached the server, so it is not sent again: the client learns that the connection went,
  // and its next request finds the session gone.
  EXPECT_EQ(ErrorOf([&] { statement->Execute(); }).first, 1101);
  EXPECT_TRUE(removed);
  const auto [code, message] = ErrorOf([&] { statement->Execute(); });
  EXPECT_EQ(code, 1107);
  EXPECT_EQ(message, "The session ID " + std::to_string(id) + " is no longer present on the server");
  // The server goes on serving the others.
  Run(bystander, "CREATE USER Carl PASSWORD 'Carl-Secret9'");
  EXPECT_EQ(server_.ServerSessionCount(), 1);
}

TEST_F(ServerStatementTest, ARunCutOffAfterItReachedTheServerIsNotSentAgain) {
  StartServer();
  TKDBRemoteSessionManager& admin = LoggedIn("admin");
  const int32_t id = admin.ServerSessionID();
  TKDBDatabaseManager* database = admin.OpenDatabase("Configuration", false);
  TKDBStatementManager* statement = database->PrepareStatement("CREATE USER Bob PASSWORD 'Bob-Secret9'");
  admin.SetOnReconnect([](TKDBRemoteSessionManager&, bool& go_on, bool&) { go_on = true; });
  // The connection goes while the statement runs, but the server session stays: sending the request
  // again after reconnecting would run the statement a second time (and fail on the user it made).
  bool disconnected = false;
  admin.Events().OnStatusMessage = [&](TKDBSessionManager&, const std::string&) {
    if (!disconnected) disconnected = server_.DisconnectSession(id);
  };
  const auto [code, message] = ErrorOf([&] { statement->Execute(); });
  EXPECT_TRUE(disconnected);
  EXPECT_EQ(code, 1101) << message;
  // The statement ran once; the session reconnects for the next request and finds the user there.
  admin.Events().OnStatusMessage = nullptr;
  EXPECT_EQ(ErrorOf([&] { Run(admin, "CREATE USER Bob PASSWORD 'Bob-Secret9'"); }).first, 400);
}

}  // namespace
}  // namespace kdb
