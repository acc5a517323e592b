// The engine component: defaults, clamping, the started check, shared instance, start and stop events,
// and a server started through it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

  // Each setter clamps to a minimum: 30 s rises to 60, 5 to 10, 1 to 30, 0 and -3 to 1, 100000 to
  // 262144, and 0 to 1024.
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
  engine.SetMaxLobSize(0);
  EXPECT_EQ(engine.MaxLobSize(), 1024);
  // The extension is given a leading dot when it has none.
  engine.SetTableExtension("KDBTbl");
  EXPECT_EQ(engine.TableExtension(), ".KDBTbl");

  // A second component is a view of the same instance.
  TKDBEngine second;
  // Values set through the first component are read back through a new one, so both reach one
  // shared engine state.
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
    // Port 0 lets the system choose a free port; GetServerBoundPort reports the one actually
    // bound.
    engine.SetServerPort(0);
    engine.SetBeforeStart([&](TKDBEngine&) { calls.push_back("BeforeStart"); });
    engine.SetAfterStart([&](TKDBEngine&) { calls.push_back("AfterStart"); });
    engine.SetBeforeStop([&](TKDBEngine&) { calls.push_back("BeforeStop"); });
    engine.SetAfterStop([&](TKDBEngine&) { calls.push_back("AfterStop"); });
    int logins = 0;
    // The handler sees the client's user and release, and `allow` arrives already true, so a
    // handler that leaves it alone accepts the login.
    engine.SetOnServerSessionLogin([&](TKDBEngine&, const std::string& user, const std::string&, const std::string&,
                                       int32_t, int64_t release, int32_t, bool& allow) {
      ++logins;
      EXPECT_EQ(user, "Administrator");
      EXPECT_EQ(release, 21100);
      EXPECT_TRUE(allow);
    });
    // The up time exists only while the engine is started; before that, asking for it raises an
    // engine error.
    EXPECT_THROW(engine.GetServerUpTime(), EKDBDatabaseError);
    engine.SetActive(true);
    EXPECT_TRUE(engine.Active());
    EXPECT_GE(engine.GetServerUpTime(), 0);
    EXPECT_EQ(engine.GetServerSessionCount(), 0);
    // An unknown session id returns false rather than raising.
    EXPECT_FALSE(engine.DisconnectServerSession(999));

    // Settings are fixed while started; the same text in other letters is no change.
    EXPECT_THROW(engine.SetConfigPath("/elsewhere"), EKDBDatabaseError);
    std::string upper = folder.Path();
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // The path compares without regard to letter case, so the upper-case spelling of the same
    // folder counts as no change while started.
    EXPECT_NO_THROW(engine.SetConfigPath(upper));
    EXPECT_THROW(engine.SetEngineType(etClient), EKDBDatabaseError);
    EXPECT_THROW(engine.SetServerPort(1), EKDBDatabaseError);

    {
      TKDBEngineManager client;
      // The client has its own manager and connects over the network to the bound port.
      auto& session = *client.CreateSession<TKDBRemoteSessionManager>(0);
      session.SetRemotePort(engine.GetServerBoundPort());
      session.Connect("client:1", "component", "");
      session.Login("Administrator", std::string(kDefaultAdministratorPassword));
      EXPECT_EQ(engine.GetServerSessionCount(), 1);
      EXPECT_EQ(logins, 1);
      // Removing by the id the server gave the session drops the count back to 0.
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
    // Set back to client after stopping, because later tests share the same engine state.
    engine.SetEngineType(etClient);
  }
  // All four events fired once, in this order, across one start and one stop.
  EXPECT_EQ(calls, (std::vector<std::string>{"BeforeStart", "AfterStart", "BeforeStop", "AfterStop"}));
}

TEST(EngineComponentTest, FailedStartCallsStopEventsAndRaisesEngineError) {
  TKDBEngine engine;
  engine.SetEngineType(etServer);
  // An empty configuration path makes the start fail with engine error 409.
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
  // A failed start still runs the stop handlers, in this order, and leaves the engine inactive.
  EXPECT_EQ(calls, (std::vector<std::string>{"BeforeStop", "AfterStop"}));
  // The handlers capture this test's locals, so they are cleared before the shared engine outlives
  // them.
  engine.SetBeforeStop(nullptr);
  engine.SetAfterStop(nullptr);
  engine.SetEngineType(etClient);
}

// A server engine started through a component, listening on an ephemeral port of 127.0.0.1.
class ComponentServerTest : public ::testing::Test {
 protected:
  // Only configures the server. Each test starts it with SetActive(true), so it can install
  // handlers first.
  ComponentServerTest() {
    engine_.SetEngineType(etServer);
    engine_.SetConfigPath(folder_.Path());
    engine_.SetServerAddress("127.0.0.1");
    engine_.SetServerPort(0);
  }
  // Stops first, then clears the handlers, whose captures refer to test locals, and returns the
  // shared engine to client mode.
  ~ComponentServerTest() override {
    engine_.SetActive(false);
    engine_.SetOnServerSessionEvent(nullptr);
    engine_.SetOnServerSessionLogin(nullptr);
    engine_.SetEngineType(etClient);
  }

  // Logs in to the server `count` times through one client session, on the calling thread.
  void LogIn(int count) {
    TKDBEngineManager client;
    auto& session = *client.CreateSession<TKDBRemoteSessionManager>(0);
    session.SetRemotePort(engine_.GetServerBoundPort());
    session.Connect("client:1", "component", "");
    for (int i = 0; i < count; ++i) session.Login("Administrator", std::string(kDefaultAdministratorPassword));
    session.Disconnect();
  }

  testing::TempFolder folder_;
  TKDBEngine engine_;
};

// What a login handler that is replaced while it runs sees, kept outside the handler.
struct ReplacedHandlerState {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool replaced = false;
  // Set from the probe's destructor, which runs on whichever thread drops the last reference to
  // the handler.
  std::atomic<bool> captures_freed{false};
  bool captures_alive_after_replace = false;
};

// Frees with the handler that captures it and says so.
struct CaptureProbe {
  explicit CaptureProbe(ReplacedHandlerState* state) : state(state) {}
  ~CaptureProbe() { state->captures_freed = true; }
  ReplacedHandlerState* state;
};

TEST_F(ComponentServerTest, HandlerReplacedWhileARequestThreadRunsItLivesUntilItReturns) {
  ReplacedHandlerState state;
  // The handler alone owns the probe, so the probe's destructor marks the moment the engine frees
  // this handler.
  engine_.SetOnServerSessionLogin([probe = std::make_shared<CaptureProbe>(&state)](
                                      TKDBEngine&, const std::string&, const std::string&, const std::string&,
                                      int32_t, int64_t, int32_t, bool&) {
    // Only locals are used once the handler may have been replaced.
    ReplacedHandlerState* const seen = probe->state;
    std::unique_lock<std::mutex> lock(seen->mutex);
    seen->entered = true;
    seen->changed.notify_all();
    // The wait is bounded at 20 s, so a missed notification fails the test instead of hanging it.
    seen->changed.wait_for(lock, std::chrono::seconds(20), [seen] { return seen->replaced; });
    // Had replacing the handler freed it mid-call, the probe would already have set captures_freed
    // here.
    seen->captures_alive_after_replace = !seen->captures_freed;
  });
  engine_.SetActive(true);
  std::string failure;
  // The login runs on another thread, so the handler runs on a server request thread while this
  // thread replaces it.
  std::thread client([&] {
    try {
      LogIn(1);
    } catch (const std::exception& error) {
      failure = error.what();
    }
  });
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    EXPECT_TRUE(state.changed.wait_for(lock, std::chrono::seconds(20), [&] { return state.entered; }));
  }
  // The replacement is installed while the first handler is still blocked inside its call.
  engine_.SetOnServerSessionLogin([](TKDBEngine&, const std::string&, const std::string&, const std::string&,
                                     int32_t, int64_t, int32_t, bool&) {});
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.replaced = true;
  }
  state.changed.notify_all();
  client.join();
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(state.captures_alive_after_replace);
  EXPECT_TRUE(state.captures_freed);  // and freed once its call returned
}

// Request threads call the session handlers while the host keeps assigning new ones: every login
// reaches exactly one of them (run under the sanitizers, any unguarded access shows).
TEST_F(ComponentServerTest, HandlersAssignedWhileEventsFire) {
  std::atomic<int> logins{0};
  std::atomic<int> events{0};
  // Every assignment creates fresh captures, so each replacement frees the previous handler's
  // shared int.
  const auto assign = [&] {
    engine_.SetOnServerSessionLogin([&logins, keep = std::make_shared<int>(1)](
                                        TKDBEngine&, const std::string&, const std::string&, const std::string&,
                                        int32_t, int64_t, int32_t, bool& allow) { logins += *keep; allow = true; });
    engine_.SetOnServerSessionEvent([&events, keep = std::make_shared<int>(1)](
                                        TKDBEngine&, TKDBServerSessionEventType, const TKDBServerSession&,
                                        void*&) { events += *keep; });
  };
  assign();
  engine_.SetActive(true);
  constexpr int kLogins = 40;
  std::atomic<bool> done{false};
  std::string failure;
  std::thread client([&] {
    try {
      LogIn(kLogins);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    done = true;
  });
  // Keeps replacing both handlers until the client has finished all its logins.
  while (!done) {
    assign();
    std::this_thread::yield();
  }
  client.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(logins, kLogins);
  // One login can fire more than one session event, so only a lower bound is checked.
  EXPECT_GE(events, kLogins);
}

}  // namespace
}  // namespace kdb
