// Handshake and login over TCP: success, every refusal with its code, and the log of each refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comms/kdbrequests.h"
#include "engine/server/server_test_util.h"
#include "engine/test_errors.h"
#include "engine/test_wait.h"
#include "frame/kdberror.h"

namespace kdb {
namespace {

using testing::ErrorOf;
using testing::ServerFixture;

// The fixture adds nothing to ServerFixture; each test uses its server_, client_ and port_ and its
// helpers that start the server and create remote sessions.
class ServerLoginTest : public ServerFixture {};

TEST_F(ServerLoginTest, LoginSucceedsAndSessionRequestsAreServed) {
  StartServer();
  TKDBRemoteSessionManager& session = NewRemote();
  std::vector<TKDBRemoteTrace> traces;
  session.SetRemoteTrace(true);
  // Every trace the session reports is copied here in order, so the checks after the logout can
  // read the last request and scan every text for the password.
  session.SetOnTrace([&](TKDBRemoteSessionManager&, const TKDBRemoteTrace& trace) { traces.push_back(trace); });
  session.Connect("client:1", "test", "");
  session.Login("Administrator", std::string(kDefaultAdministratorPassword));
  EXPECT_TRUE(session.LoggedIn());
  EXPECT_GT(session.ServerSessionID(), 0);
  EXPECT_EQ(session.ServerRelease(), 21100);
  std::string user;
  session.GetLoginUser(user);
  EXPECT_EQ(user, "Administrator");
  EXPECT_EQ(session.GetServerName(), "KDBSrvr");
  EXPECT_EQ(session.GetServerDescription(), "KestrelDB Server");
  EXPECT_GT(session.GetServerDateTime(), 40000.0);  // a day fraction after 2009
  session.Ping();
  // Only this one client is connected, so the count is exactly 1.
  EXPECT_EQ(server_.ConnectedSessionCount(), 1);
  session.Logout();
  // The count is polled with WaitUntil because the server may end its session after the logout
  // reply has already reached the client.
  EXPECT_TRUE(testing::WaitUntil([&] { return server_.ServerSessionCount() == 0; }));
  // The logout was answered on its own connection (no reconnect), and no trace carries the password.
  ASSERT_FALSE(traces.empty());
  // The last trace must be the logout itself, answered with reply code 0.
  EXPECT_EQ(traces.back().RequestCode, rcLogoutSession);
  EXPECT_EQ(traces.back().ReplyCode, 0);
  for (const TKDBRemoteTrace& trace : traces) {
    EXPECT_NE(trace.RequestCode, rcReconnectSession);
    EXPECT_EQ(trace.Text.find(kDefaultAdministratorPassword), std::string::npos);
    // A login trace with ReplyCode -1 must carry only the user name as its text, which keeps the
    // password out of it.
    if (trace.RequestCode == rcLoginSession && trace.ReplyCode == -1) {
      EXPECT_EQ(trace.Text, "Administrator");
    }
  }
}

TEST_F(ServerLoginTest, RefusalsCarryTheirCodesAndAreLogged) {
  // Each case is one refusal. configure, when set, changes the stopped server before it starts;
  // encrypted switches client encryption on; code and message are the error that Connect plus
  // Login must raise.
  struct Case {
    const char* name;
    std::function<void(TKDBServerEngineManager&)> configure;
    bool encrypted;
    std::string user;
    std::string password;
    int32_t code;
    std::string message;
  };
  // Cases that expect a refusal other than a bad password send the real password, so only the
  // configured refusal can stop them.
  const std::string admin_password(kDefaultAdministratorPassword);
  const std::vector<Case> cases = {
      {"wrong password", nullptr, false, "Administrator", "wrong", 501,
       "Login failed (The user name or password is incorrect)"},
      {"system user", nullptr, false, "System", "", 501,
       "Login failed (The user name or password is incorrect)"},
      {"name longer than 40", nullptr, false, std::string(41, 'A'), admin_password, 501,
       "Login failed (Login not allowed)"},
      {"refused by the host",
       [](TKDBServerEngineManager& server) {
         // The host hook refuses every login. The next case differs only in client encryption, and
         // that client gets the "incorrect" text instead.
         server.SetOnSessionLogin([](const TKDBServerLoginRequest&, bool& allow) { allow = false; });
       },
       false, "Administrator", admin_password, 501, "Login failed (Login not allowed)"},
      {"refused, encrypted client",
       [](TKDBServerEngineManager& server) {
         server.SetOnSessionLogin([](const TKDBServerLoginRequest&, bool& allow) { allow = false; });
       },
       true, "Administrator", admin_password, 501, "Login failed (The user name or password is incorrect)"},
      {"encrypted only", [](TKDBServerEngineManager& server) { server.SetServerEncryptedOnly(true); }, false,
       "Administrator", admin_password, 1105, "An encrypted connection is required"},
      {"blocked address",
       [](TKDBServerEngineManager& server) { server.SetServerBlockedAddresses({"127.0.*"}); }, false,
       "Administrator", admin_password, 1104, "The IP address 127.0.0.1 is blocked"},
      {"not authorized",
       [](TKDBServerEngineManager& server) { server.SetServerAuthorizedAddresses({"10.*", "192.168.1.?"}); },
       false, "Administrator", admin_password, 1104, "The IP address 127.0.0.1 is blocked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server is stopped and every setting a case may change is reset, with "*" authorizing any
    // address, so one case's refusal cannot carry over into the next.
    server_.Stop();
    server_.SetOnSessionLogin(nullptr);
    server_.SetServerEncryptedOnly(false);
    server_.SetServerBlockedAddresses({});
    server_.SetServerAuthorizedAddresses({"*"});
    if (c.configure) c.configure(server_);
    // The server starts only after configure, so the new settings apply to this connection.
    StartServer();
    TKDBRemoteSessionManager& session = NewRemote();
    session.SetRemoteEncryption(c.encrypted);
    // Connect and Login run inside one ErrorOf call, so the refusal is caught whichever of the two
    // raises it.
    const auto [code, message] = ErrorOf([&] {
      session.Connect("client:1", "refused", "");
      session.Login(c.user, c.password);
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(message, c.message);
    EXPECT_FALSE(session.LoggedIn());
    // Each refusal must also show up in the server's log under its code.
    EXPECT_TRUE(Logged(c.code));
    // Freeing the session lets the next case start from a fresh remote session.
    client_.FreeSession(&session);
  }
}

TEST_F(ServerLoginTest, EncryptedAndCompressedSessionsWork) {
  StartServer();
  // Each level gets its own encrypted session, and each one does a full handshake and login.
  for (int32_t level : {0, 1, 9}) {
    TKDBRemoteSessionManager& session = NewRemote();
    session.SetRemoteEncryption(true);
    session.SetRemoteCompression(level);
    session.Connect("client:1", "encrypted", "");
    session.Login("Administrator", std::string(kDefaultAdministratorPassword));
    EXPECT_EQ(session.GetServerName(), "KDBSrvr");
    client_.FreeSession(&session);
  }
}

TEST_F(ServerLoginTest, RequestsWithoutTheirSubsystemAreAnsweredWithErrors) {
  StartServer();
  TKDBRemoteSessionManager& session = LoggedIn();
  // No database layer: the local session names the missing database.
  EXPECT_EQ(ErrorOf([&] { session.OpenDatabase("Missing", false); }).first, 401);
  // Unknown handles and codes outside the catalogue.
  for (int32_t code : {int32_t{rcCloseDatabase}, int32_t{rcPrepareStatement}, int32_t{rcFirstRow},
                       int32_t{rcExecuteScript}, int32_t{rcSetSequenceRange}, int32_t{rcUserDefined}, 77, 123456}) {
    SCOPED_TRACE(code);
    const auto [error, message] = ErrorOf([&] {
      // The payload is a single int32 5, which names no object of this session. Each code, whether
      // catalogued or not, must get 1103 while the session stays usable.
      session.Request(code, [](TKDBMemoryStream& out) { out.WriteInt32(5); }, nullptr);
    });
    EXPECT_EQ(error, 1103);
    EXPECT_EQ(message, "An invalid or unknown request was sent to the server");
  }
  // Requests on an object that exists but whose layer the server does not have yet are no requests
  // it serves either.
  auto* database = static_cast<TKDBRemoteDatabaseManager*>(session.OpenDatabase("Configuration", false));
  const int32_t handle = database->ServerHandle();
  // The database really is open and its handle is valid, yet these two requests are still answered
  // with 1103.
  for (int32_t code : {int32_t{rcPrepareProcedure}, int32_t{rcPrepareScript}}) {
    SCOPED_TRACE(code);
    const auto [error, message] = ErrorOf([&] {
      session.Request(code, [&](TKDBMemoryStream& out) { out.WriteInt32(handle); }, nullptr);
    });
    EXPECT_EQ(error, 1103);
    EXPECT_EQ(message, "An invalid or unknown request was sent to the server");
  }
  // The session still serves.
  EXPECT_EQ(session.GetServerName(), "KDBSrvr");
}

TEST_F(ServerLoginTest, BeforeTheLoginOnlySessionRequestsAreServed) {
  StartServer();
  // Connected stops after the handshake, so server information is served but nothing that needs a
  // login.
  TKDBRemoteSessionManager& session = Connected();
  EXPECT_EQ(session.GetServerName(), "KDBSrvr");
  EXPECT_EQ(ErrorOf([&] { session.OpenDatabase("Configuration", false); }),
            std::make_pair(500, std::string("A user must be logged in in order to perform this operation (Open Database)")));
  // A handle names nothing in a session without a login.
  EXPECT_EQ(ErrorOf([&] {
              // With no login the session holds no objects, so handle 1 names nothing and the
              // request gets 1103.
              session.Request(rcCloseStore, [](TKDBMemoryStream& out) { out.WriteInt32(1); }, nullptr);
            }).first,
            1103);
  // After the login, the same session opens the database it was refused before.
  session.Login("Administrator", std::string(kDefaultAdministratorPassword));
  EXPECT_NE(session.OpenDatabase("Configuration", false), nullptr);
}

}  // namespace
}  // namespace kdb
