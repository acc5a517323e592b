// Server sessions over TCP: many concurrent clients, session events, dead sessions and their sweep,
// reconnects, and clients that misbehave.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "comms/kdbcommsmgr.h"
#include "comms/kdbpayloads.h"
#include "comms/kdbrequests.h"
#include "comms/kdbsocketcomps.h"
#include "engine/server/server_test_util.h"
#include "engine/test_errors.h"
#include "engine/test_wait.h"
#include "frame/kdbcommon/kdbdigest.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdberror.h"
#include "frame/kdbdatetime.h"
#include "local/kdbconfigoperations.h"
#include "local/kdbjobschedule.h"
#include "server/kdbserverthread.h"

namespace kdb {
namespace {

using testing::ErrorOf;
using testing::ServerFixture;
using testing::WaitUntil;

class ServerSessionsTest : public ServerFixture {};

// Raises the soft limit of open files to `needed` when it is lower; false when the hard limit is lower.
bool EnsureDescriptors(rlim_t needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= needed) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) return false;
  limit.rlim_cur = needed;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST_F(ServerSessionsTest, FiveHundredConcurrentClientsLogInPingAndLeave) {
  server_.SetServerThreadCacheSize(10);
  constexpr int kClients = 500;
  // Both ends of every connection live in this process (a common default allows only 1,024 files).
  if (!EnsureDescriptors(2 * kClients + 256)) GTEST_SKIP() << "fewer open files allowed than 2 x " << kClients;
  StartServer();
  std::atomic<int> succeeded{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  threads.reserve(kClients);
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      try {
        TKDBRemoteSessionManager& session = *client_.CreateSession<TKDBRemoteSessionManager>(0);
        session.SetRemoteAddress("127.0.0.1");
        session.SetRemotePort(port_);
        // Every login and logout writes an engine log record that is flushed to disk under the log's
        // transaction lock, so 500 clients queue behind 1,000 flushes: on a busy disk that takes longer
        // than a short timeout, and the test is about all of them being served, not about speed.
        session.SetRemoteTimeout(180);
        session.Connect("client:" + std::to_string(i), "load", "");
        session.Login("Administrator", std::string(kDefaultAdministratorPassword));
        session.Ping();
        if (session.GetServerName() != "KDBSrvr") throw std::runtime_error("wrong server name");
        session.Logout();
        session.Disconnect();
        client_.FreeSession(&session);
        ++succeeded;
      } catch (const std::exception& error) {
        std::lock_guard<std::mutex> guard(failures_mutex);
        failures.push_back(error.what());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(succeeded.load(), kClients);
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_TRUE(WaitUntil([&] { return server_.ServerSessionCount() == 0; }));
}

TEST_F(ServerSessionsTest, SessionEventsReachTheHookInOrder) {
  std::mutex events_mutex;
  std::vector<TKDBServerSessionEventType> events;
  server_.SetOnSessionEvent([&](TKDBServerSessionEventType type, TKDBServerSessionManager& session) {
    if (type == seLogin) {
      std::string user;
      session.GetLoginUser(user);
      EXPECT_EQ(user, "Administrator");
      EXPECT_EQ(session.Record().Address, "127.0.0.1");
    }
    std::lock_guard<std::mutex> guard(events_mutex);
    events.push_back(type);
  });
  StartServer();
  TKDBRemoteSessionManager& session = LoggedIn();
  session.Logout();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> guard(events_mutex);
    return events.size() == 6;
  }));
  EXPECT_EQ(events, (std::vector<TKDBServerSessionEventType>{seOpen, seConnect, seLogin, seLogout, seDisconnect,
                                                             seClose}));
}

TEST_F(ServerSessionsTest, ClientLeavingBeforeLoginLeavesNoSession) {
  StartServer();
  TKDBRemoteSessionManager& session = Connected();
  EXPECT_EQ(server_.ServerSessionCount(), 1);
  session.Disconnect();
  EXPECT_TRUE(WaitUntil([&] { return server_.ServerSessionCount() == 0; }));
}

TEST_F(ServerSessionsTest, VanishedClientsBecomeDeadAndAreSweptByCountAndAge) {
  server_.SetServerDeadSessionInterval(1);
  server_.SetServerDeadSessionExpiration(0);
  server_.SetServerMaxDeadSessions(2);
  StartServer();
  std::vector<int32_t> ids;
  for (int i = 0; i < 4; ++i) {
    TKDBRemoteSessionManager& session = LoggedIn("dead" + std::to_string(i));
    ids.push_back(session.ServerSessionID());
    // The host cuts the connection: the session stays logged in on the server without a client.
    ASSERT_TRUE(server_.DisconnectSession(session.ServerSessionID()));
  }
  EXPECT_EQ(server_.ConnectedSessionCount(), 0);
  // With expiration off only the count matters: the two highest IDs go, the oldest two stay.
  ASSERT_TRUE(WaitUntil([&] { return server_.ServerSessionCount() == 2; }));
  EXPECT_NE(server_.FindSession(ids[0], false), nullptr);
  EXPECT_NE(server_.FindSession(ids[1], false), nullptr);
  EXPECT_EQ(server_.FindSession(ids[2], false), nullptr);
  EXPECT_EQ(server_.FindSession(ids[3], false), nullptr);

  // With an expiration the rest goes once it is old enough.
  server_.Stop();
  server_.SetServerDeadSessionExpiration(1);
  server_.SetServerMaxDeadSessions(64);
  StartServer();
  TKDBRemoteSessionManager& session = LoggedIn("expiring");
  ASSERT_TRUE(server_.DisconnectSession(session.ServerSessionID()));
  EXPECT_EQ(server_.ServerSessionCount(), 1);
  EXPECT_TRUE(WaitUntil([&] { return server_.ServerSessionCount() == 0; }, std::chrono::seconds(10)));
}

TEST_F(ServerSessionsTest, RemoteSessionResumesItsServerSessionAfterALostConnection) {
  StartServer();
  TKDBRemoteSessionManager& session = LoggedIn();
  const int32_t id = session.ServerSessionID();
  int asked = 0;
  session.SetOnReconnect([&](TKDBRemoteSessionManager&, bool& go_on, bool&) {
    ++asked;
    go_on = true;
  });
  ASSERT_TRUE(server_.DisconnectSession(id));
  EXPECT_EQ(session.GetServerName(), "KDBSrvr");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(session.ServerSessionID(), id);
  EXPECT_EQ(server_.ServerSessionCount(), 1);
  EXPECT_EQ(server_.ConnectedSessionCount(), 1);
}

TEST_F(ServerSessionsTest, RemoteSessionReconnectsAfterTheServerRestarts) {
  StartServer();
  TKDBRemoteSessionManager& session = LoggedIn();
  server_.Stop();
  StartServer();  // same port
  // The connection is made again, but the new server does not know the old session.
  const auto [code, message] = ErrorOf([&] { session.GetServerName(); });
  EXPECT_EQ(code, 1107);
  EXPECT_FALSE(session.LoggedIn());
  // The session object carries on: a new login makes a new server session on the same object.
  session.Login("Administrator", std::string(kDefaultAdministratorPassword));
  EXPECT_EQ(session.GetServerName(), "KDBSrvr");
  EXPECT_EQ(server_.ConnectedSessionCount(), 1);
}

TEST_F(ServerSessionsTest, DeclinedReconnectRaisesThenAborts) {
  StartServer();
  TKDBRemoteSessionManager& session = LoggedIn();
  int asked = 0;
  session.SetOnReconnect([&](TKDBRemoteSessionManager&, bool& go_on, bool& stop_asking) {
    ++asked;
    go_on = false;
    stop_asking = true;
  });
  ASSERT_TRUE(server_.DisconnectSession(session.ServerSessionID()));
  const auto [code, message] = ErrorOf([&] { session.GetServerName(); });
  EXPECT_EQ(code, 1101);
  EXPECT_EQ(message, "The connection to the server at '127.0.0.1' has been lost ('The reconnection was cancelled')");
  EXPECT_THROW(session.GetServerName(), EKDBAbortException);
  EXPECT_EQ(asked, 1);
}

TEST_F(ServerSessionsTest, ReconnectWithAnotherProcessNameIsRefused) {
  StartServer();
  TKDBRemoteSessionManager& owner = LoggedIn();
  const int32_t id = owner.ServerSessionID();
  TKDBClientSocket socket;
  socket.SetAddress("127.0.0.1");
  socket.SetPort(port_);
  socket.Open();
  TKDBEngineManagerSettings settings(nullptr);
  TKDBClientCommsManager comms(settings, "127.0.0.1");
  comms.AttachSocket(&socket.Wrapper());
  comms.SetConnecting(true);
  comms.Begin(rcReconnectSession);
  WriteReconnectRequest(comms.Outgoing(), TKDBReconnectRequest{21100, 1, "KDBVCLCSSRC", false, "intruder:2", "test",
                                                               0, id});
  comms.SendMessage();
  ASSERT_TRUE(comms.Receive());
  EXPECT_EQ(comms.ReceivedCode(), 1107);
  // The owner is untouched.
  EXPECT_EQ(owner.GetServerName(), "KDBSrvr");
}

// ----- Misbehaving clients -----

std::vector<uint8_t> Frame(int32_t stored, int32_t actual, int32_t code, const std::string& signature,
                           size_t payload_bytes) {
  TKDBMemoryStream stream;
  TKDBDigest::Of(signature).WriteTo(stream);
  stream.WriteInt32(stored);
  stream.WriteInt32(actual);
  stream.WriteInt32(0);
  stream.WriteInt32(code);
  for (size_t i = 0; i < payload_bytes; ++i) stream.WriteByte(static_cast<uint8_t>(i * 31));
  return std::vector<uint8_t>(stream.Data(), stream.Data() + stream.GetSize());
}

void SendRaw(TKDBClientSocket& socket, const std::vector<uint8_t>& bytes) {
  TKDBMemoryStream stream;
  if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
  while (stream.GetPosition() < stream.GetSize()) {
    if (socket.Wrapper().Send(stream, static_cast<int32_t>(stream.GetSize() - stream.GetPosition())) <= 0) {
      if (!socket.Wrapper().WaitForWrite(1000)) return;
    }
  }
}

TEST_F(ServerSessionsTest, MalformedInputDropsOnlyThatConnection) {
  server_.SetServerSessionTimeout(2);  // silent clients are let go quickly
  StartServer();
  TKDBRemoteSessionManager& bystander = LoggedIn("bystander");
  std::mt19937 random(42);
  std::vector<uint8_t> noise(4096);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool expect_reply;  // answered with an error before the connection closes
  };
  std::vector<uint8_t> truncated = Frame(64, 64, rcConnectSession, "kdb_signature", 8);
  std::vector<uint8_t> handshake_then_garbage = Frame(40, 40, rcConnectSession, "kdb_signature", 8);
  const std::vector<Case> cases = {
      {"random bytes", noise, false},
      {"wrong signature", Frame(40, 40, rcConnectSession, "another signature", 8), false},
      {"truncated frame", truncated, false},
      {"huge length", Frame(2147483600, 2147483600, rcConnectSession, "kdb_signature", 0), false},
      {"size below the header", Frame(31, 31, rcConnectSession, "kdb_signature", 0), false},
      {"unknown code without session", Frame(40, 40, 4711, "kdb_signature", 8), true},
      {"handshake with a garbage payload", handshake_then_garbage, true},
      {"silent client", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKDBClientSocket socket;
    socket.SetAddress("127.0.0.1");
    socket.SetPort(port_);
    socket.Open();
    SendRaw(socket, c.bytes);
    // Every case ends with the server closing this connection (an error reply may come first).
    ASSERT_TRUE(socket.Wrapper().WaitForData(10000));
    TKDBMemoryStream reply;
    int32_t received = 0;
    while (socket.Wrapper().WaitForData(10000)) {
      const int32_t count = socket.Wrapper().Receive(reply, 65536);
      if (count <= 0) break;
      received += count;
      if (c.expect_reply && received >= 32 && !c.bytes.empty()) {
        // The reply carries an error code; the connection may stay open for a session-less request.
        break;
      }
    }
    if (c.expect_reply) {
      EXPECT_GE(received, 32);
    }
    EXPECT_EQ(bystander.GetServerName(), "KDBSrvr");
  }
  // A client that vanishes mid-request: half a frame, then gone.
  {
    TKDBClientSocket socket;
    socket.SetAddress("127.0.0.1");
    socket.SetPort(port_);
    socket.Open();
    SendRaw(socket, std::vector<uint8_t>(truncated.begin(), truncated.begin() + 40));
  }
  EXPECT_EQ(bystander.GetServerName(), "KDBSrvr");
  TKDBRemoteSessionManager& newcomer = LoggedIn("newcomer");
  EXPECT_EQ(newcomer.GetServerName(), "KDBSrvr");
}

// ----- Memory before and after a login -----

// The process's resident memory in bytes.
int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t total_pages = 0;
  int64_t resident_pages = 0;
  statm >> total_pages >> resident_pages;
  return resident_pages * sysconf(_SC_PAGESIZE);
}

// A frame whose payload is `inflated` zero bytes deflated at level 9: a few bytes per kilobyte it
// claims. Made piece by piece, so that the zeros are never held here.
std::vector<uint8_t> BombFrame(int32_t code, int64_t inflated) {
  z_stream stream{};
  EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
  std::vector<uint8_t> zeros(65536);
  std::vector<uint8_t> payload;
  std::vector<uint8_t> piece(65536);
  for (int64_t left = inflated; left >= 0; left -= static_cast<int64_t>(zeros.size())) {
    const bool last = left <= static_cast<int64_t>(zeros.size());
    stream.next_in = zeros.data();
    stream.avail_in = static_cast<uInt>(last ? left : zeros.size());
    do {
      stream.next_out = piece.data();
      stream.avail_out = static_cast<uInt>(piece.size());
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      payload.insert(payload.end(), piece.data(), piece.data() + (piece.size() - stream.avail_out));
    } while (stream.avail_out == 0);
    if (last) break;
  }
  deflateEnd(&stream);
  TKDBMemoryStream frame;
  TKDBDigest::Of("kdb_signature").WriteTo(frame);
  const int32_t actual = kMessageHeaderSize + static_cast<int32_t>(payload.size());
  frame.WriteInt32((actual + 7) / 8 * 8);
  frame.WriteInt32(actual);
  frame.WriteInt32(9);  // compressed at level 9
  frame.WriteInt32(code);
  frame.Write(payload.data(), static_cast<int32_t>(payload.size()));
  frame.ZeroFill((actual + 7) / 8 * 8 - actual);
  return std::vector<uint8_t>(frame.Data(), frame.Data() + frame.GetSize());
}

// A handshake whose description makes the frame `size` bytes long, sent as it is.
std::vector<uint8_t> LongHandshakeFrame(int32_t size) {
  TKDBEngineManagerSettings settings(nullptr);
  TKDBCommsManager comms(settings);
  comms.Begin(rcConnectSession);
  TKDBHandshakeRequest request{21100, 1, "KDBVCLCSSRC", false, "client:1", "long", ""};
  WriteHandshakeRequest(comms.Outgoing(), request);
  request.session_description.assign(static_cast<size_t>(size - comms.Outgoing().GetSize()), 'd');
  comms.Begin(rcConnectSession);
  WriteHandshakeRequest(comms.Outgoing(), request);
  comms.Finish();
  return std::vector<uint8_t>(comms.Outgoing().Data(), comms.Outgoing().Data() + comms.Outgoing().GetSize());
}

TEST_F(ServerSessionsTest, ClientsWithoutLoginCannotMakeTheServerHoldLargeMessages) {
  StartServer();
  TKDBRemoteSessionManager& bystander = LoggedIn("bystander");
  // A frame just above the limit, and zlib bombs that would inflate to 12 MiB each from frames below
  // it: each closes its connection without a reply, and the server never holds the inflated bytes
  // (before, four bombs at once made it grow by at least 48 MiB and keep it).
  const std::vector<uint8_t> bomb = BombFrame(rcConnectSession, int64_t{12} << 20);
  ASSERT_LT(static_cast<int64_t>(bomb.size()), TKDBServerThread::kPreLoginMessageSize);
  const std::vector<uint8_t> too_long = LongHandshakeFrame(TKDBServerThread::kPreLoginMessageSize + 8);
  const std::vector<std::vector<uint8_t>> frames = {too_long, bomb, bomb, bomb, bomb};
  const int64_t resident_before = ResidentBytes();
  std::vector<std::unique_ptr<TKDBClientSocket>> sockets;
  for (const std::vector<uint8_t>& frame : frames) {
    sockets.push_back(std::make_unique<TKDBClientSocket>());
    sockets.back()->SetAddress("127.0.0.1");
    sockets.back()->SetPort(port_);
    sockets.back()->Open();
    SendRaw(*sockets.back(), frame);
  }
  for (size_t i = 0; i < sockets.size(); ++i) {
    SCOPED_TRACE(i);
    TKDBSocketWrapper& wrapper = sockets[i]->Wrapper();
    ASSERT_TRUE(wrapper.WaitForData(30000));
    // Closed, nothing answered: an orderly close, or a reset when the server left bytes unread.
    TKDBMemoryStream reply;
    int32_t received = 0;
    try {
      received = wrapper.Receive(reply, kMessageHeaderSize);
    } catch (const EKDBSocketException& reset) {
      EXPECT_NE(std::string(reset.what()).find("recv"), std::string::npos) << reset.what();
    }
    EXPECT_EQ(received, 0);
  }
  EXPECT_LT(ResidentBytes() - resident_before, int64_t{24} << 20);
  EXPECT_EQ(bystander.GetServerName(), "KDBSrvr");
  // The same handshake and login within the limit are served as always.
  TKDBRemoteSessionManager& newcomer = LoggedIn("newcomer");
  EXPECT_EQ(newcomer.GetServerName(), "KDBSrvr");
}

TEST_F(ServerSessionsTest, LargeMessagesAfterLoginWorkAndIdleThreadsKeepNoBuffers) {
  StartServer();
  // A megabyte of comment after a statement, plain and compressed (inflated on the server).
  for (const int32_t level : {0, 6}) {
    SCOPED_TRACE(level);
    TKDBRemoteSessionManager& session = NewRemote();
    session.SetRemoteCompression(level);
    session.Connect("client:1", "large", "");
    session.Login("Administrator", std::string(kDefaultAdministratorPassword));
    const std::string user = "Large" + std::to_string(level);
    const std::string sql = "CREATE USER " + user + " PASSWORD 'Large-Secret9' -- " + std::string(1 << 20, 'x');
    TKDBDatabaseManager* database = session.OpenDatabase("Configuration", false);
    TKDBStatementManager* statement = database->PrepareStatement(sql);
    statement->Execute();
    session.FreeStatement(statement);
    TKDBRemoteSessionManager& created = Connected(user);
    created.Login(user, "Large-Secret9");
    client_.FreeSession(&created);
    client_.FreeSession(&session);
  }
  // Once every connection has ended, what the threads kept of those messages is gone.
  TKDBConnectionThreadState state;
  ASSERT_TRUE(WaitUntil([&] {
    state = server_.ConnectionThreadState();
    return state.threads > 0 && state.idle == state.threads;
  }));
  EXPECT_LE(state.idle_buffer_bytes, 16384);
}

TEST_F(ServerSessionsTest, ThousandClientsConnectingAtOnceAreAllServed) {
  constexpr int kClients = 1000;
  constexpr int kClientThreads = 50;
  // Both ends of every connection live in this process.
  if (!EnsureDescriptors(2 * kClients + 256)) GTEST_SKIP() << "fewer open files allowed than 2 x " << kClients;
  StartServer();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  std::atomic<int> served{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  std::latch start(kClientThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kClientThreads; ++t) {
    threads.emplace_back([&, t] {
      TKDBEngineManagerSettings settings(nullptr);
      TKDBClientCommsManager comms(settings, "127.0.0.1");
      std::vector<std::unique_ptr<TKDBClientSocket>> sockets;
      start.arrive_and_wait();
      try {
        // Every client of this thread connects before the first one says anything.
        for (int i = t; i < kClients; i += kClientThreads) {
          sockets.push_back(std::make_unique<TKDBClientSocket>());
          sockets.back()->SetAddress("127.0.0.1");
          sockets.back()->SetPort(port_);
          sockets.back()->Open();
        }
        for (size_t i = 0; i < sockets.size(); ++i) {
          comms.AttachSocket(&sockets[i]->Wrapper());
          comms.SetConnecting(true);
          comms.Begin(rcConnectSession);
          WriteHandshakeRequest(comms.Outgoing(), TKDBHandshakeRequest{21100, 1, "KDBVCLCSSRC", false,
                                                                       "storm:" + std::to_string(t), "storm", ""});
          comms.SendMessage();
        }
        for (auto& socket : sockets) {
          comms.AttachSocket(&socket->Wrapper());
          const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
          comms.SetReceiveTimeout(static_cast<int32_t>(std::max<int64_t>(left.count(), 1)));
          if (!comms.Receive()) throw std::runtime_error("no handshake reply before the deadline");
          if (comms.ReceivedCode() != 0) throw std::runtime_error("reply " + std::to_string(comms.ReceivedCode()));
          ++served;
        }
      } catch (const std::exception& error) {
        std::lock_guard<std::mutex> guard(failures_mutex);
        failures.push_back(error.what());
      }
      comms.DetachSocket();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(served.load(), kClients);
  EXPECT_TRUE(failures.empty()) << failures.size() << " client threads failed, first: " << failures.front();
  EXPECT_TRUE(WaitUntil([&] { return server_.ServerSessionCount() == 0; }, std::chrono::seconds(120)));
}

}  // namespace
}  // namespace kdb

namespace kdb {
namespace {

TEST_F(ServerSessionsTest, DueJobsOfTheServersCategoryAreFoundAndReportedAsNotRunnable) {
  {
    TKDBEngineManager writer;
    writer.Settings().SetConfigPath(folder_.Path());
    auto& session = *writer.CreateSession<testing::TestLocalSession>(0);
    session.Connect("writer:1", "jobs", "");
    session.Login("Administrator", std::string(kDefaultAdministratorPassword));
    for (const auto& [name, category] : std::vector<std::pair<std::string, std::string>>{
             {"Backup", "NIGHTLY"}, {"Report", "Daytime"}, {"Cleanup", "nightly"}}) {
      TKDBJobParams params;
      params.name = name;
      params.properties.category = category;
      params.properties.schedule_type = jsEveryXMinutes;
      params.properties.interval = 1;
      params.properties.start_date = 1;
      params.properties.end_date = EncodeDayNumber(9999, 12, 31);
      params.properties.start_time = 0;
      params.properties.end_time = static_cast<int32_t>(kMillisecondsPerDay - 1);
      params.properties.run_as_user = "Administrator";
      params.properties.body = "BEGIN END";
      CreateJob(session, params);
    }
  }
  server_.SetServerJobCategory("Nightly");
  StartServer();
  server_.CheckJobs();
  EXPECT_EQ(server_.DueJobCount(), 2);
  std::vector<std::string> reported;
  for (const TKDBLogEvent& event : LogEvents()) {
    if (event.description.find("is due but this server cannot run jobs") != std::string::npos) {
      reported.push_back(event.description);
    }
  }
  EXPECT_EQ(reported.size(), 2U);
  // A second pass finds them again but reports each job once per run.
  server_.CheckJobs();
  EXPECT_EQ(server_.DueJobCount(), 4);
}

}  // namespace
}  // namespace kdb
