// The engine component: defaults, clamping, the started check, shared instance, start and stop events,
// and a server started through it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comps/kdbcomps.h"
#include "engine/files/files_test_util.h"
#include "manager/kdbenginemgr.h"
#include "manager/kdbsettings.h"
#include "remote/kdbremotesession.h"

namespace kdb {
namespace {

TEST(EngineComponentTest, DefaultsClampingAndDots) {
  TKDBEngine engine;
  EXPECT_FALSE(engine.Active());
  EXPECT_EQ(engine.EngineVersion(), "2.11 Build 1");
  EXPECT_EQ(engine.EngineType(), etClient);
  EXPECT_EQ(engine.EncryptionPassword(), "quirkmantel");
  EXPECT_EQ(engine.ServerPort(), 12010);
  EXPECT_EQ(engine.ServerAuthorizedAddresses(), std::vector<std::string>{"*"});
  EXPECT_EQ(engine.TempTablesPath(), TKDBEngine::GetDefaultTempTablesPath());

  engine.SetServerSessionTimeout(30);
  EXPECT_EQ(engine.ServerSessionTimeout(), 60);
  engine.SetServerDeadSessionExpiration(5);
  EXPECT_EQ(engine.ServerDeadSessionExpiration(), 10);
  engine.SetServerDeadSessionInterval(1);
  EXPECT_EQ(engine.ServerDeadSessionInterval(), 30);
  engine.SetServerThreadCacheSize(0);
  EXPECT_EQ(engine.ServerThreadCacheSize(), 1);
  engine.SetServerMaxDeadSessions(-3);
  EXPECT_EQ(engine.ServerMaxDeadSessions(), 1);
  engine.SetMaxLogFileSize(100000);
  EXPECT_EQ(engine.MaxLogFileSize(), 262144);
  engine.SetTableExtension("KDBTbl");
  EXPECT_EQ(engine.TableExtension(), ".KDBTbl");

  // A second component is a view of the same instance.
  TKDBEngine second;
  EXPECT_EQ(second.ServerSessionTimeout(), 60);
  EXPECT_EQ(second.TableExtension(), ".KDBTbl");
}

TEST(EngineComponentTest, ServerModeStartsStopsAndChecksSettings) {
  testing::TempFolder folder;
  std::vector<std::string> calls;
  {
    TKDBEngine engine;
    engine.SetEngineType(etServer);
    engine.SetConfigPath(folder.Path());
    engine.SetServerAddress("127.0.0.1");
    engine.SetServerPort(0);
    engine.SetBeforeStart([&](TKDBEngine&) { calls.push_back("BeforeStart"); });
    engine.SetAfterStart([&](TKDBEngine&) { calls.push_back("AfterStart"); });
    engine.SetBeforeStop([&](TKDBEngine&) { calls.push_back("BeforeStop"); });
    engine.SetAfterStop([&](TKDBEngine&) { calls.push_back("AfterStop"); });
    int logins = 0;
    engine.SetOnServerSessionLogin([&](TKDBEngine&, const std::string& user, const std::string&, const std::string&,
                                       int32_t, int64_t release, int32_t, bool& allow) {
      ++logins;
      EXPECT_EQ(user, "Administrator");
      EXPECT_EQ(release, 21100);
      EXPECT_TRUE(allow);
    });
    EXPECT_THROW(engine.GetServerUpTime(), EKDBDatabaseError);
    engine.SetActive(true);
    EXPECT_TRUE(engine.Active());
    EXPECT_GE(engine.GetServerUpTime(), 0);
    EXPECT_EQ(engine.GetServerSessionCount(), 0);
    EXPECT_FALSE(engine.DisconnectServerSession(999));

    // Settings are fixed while started; the same text in other letters is no change.
    EXPECT_THROW(engine.SetConfigPath("/elsewhere"), EKDBDatabaseError);
    std::string upper = folder.Path();
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_NO_THROW(engine.SetConfigPath(upper));
    EXPECT_THROW(engine.SetEngineType(etClient), EKDBDatabaseError);
    EXPECT_THROW(engine.SetServerPort(1), EKDBDatabaseError);

    {
      TKDBEngineManager client;
      auto& session = *client.CreateSession<TKDBRemoteSessionManager>(0);
      session.SetRemotePort(engine.GetServerBoundPort());
      session.Connect("client:1", "component", "");
      session.Login("Administrator", std::string(kDefaultAdministratorPassword));
      EXPECT_EQ(engine.GetServerSessionCount(), 1);
      EXPECT_EQ(logins, 1);
      EXPECT_TRUE(engine.RemoveServerSession(session.ServerSessionID()));
      EXPECT_EQ(engine.GetServerSessionCount(), 0);
    }
    {
      // Destroying another view leaves the engine running.
      TKDBEngine other;
      EXPECT_TRUE(other.Active());
    }
    EXPECT_TRUE(engine.Active());
    engine.SetActive(false);
    EXPECT_FALSE(engine.Active());
    engine.SetEngineType(etClient);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"BeforeStart", "AfterStart", "BeforeStop", "AfterStop"}));
}

TEST(EngineComponentTest, FailedStartCallsStopEventsAndRaisesEngineError) {
  TKDBEngine engine;
  engine.SetEngineType(etServer);
  engine.SetConfigPath("");  // no configuration: the log session cannot open it
  engine.SetServerPort(0);
  std::vector<std::string> calls;
  engine.SetBeforeStop([&](TKDBEngine&) { calls.push_back("BeforeStop"); });
  engine.SetAfterStop([&](TKDBEngine&) { calls.push_back("AfterStop"); });
  try {
    engine.SetActive(true);
    FAIL() << "the start should fail";
  } catch (const EKDBError& error) {
    EXPECT_EQ(error.ErrorCode(), 409);
  }
  EXPECT_FALSE(engine.Active());
  EXPECT_EQ(calls, (std::vector<std::string>{"BeforeStop", "AfterStop"}));
  engine.SetBeforeStop(nullptr);
  engine.SetAfterStop(nullptr);
  engine.SetEngineType(etClient);
}

}  // namespace
}  // namespace kdb
