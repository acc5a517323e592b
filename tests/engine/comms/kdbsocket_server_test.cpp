// Sockets, connection threads and frames over TCP on 127.0.0.1 with ephemeral ports.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comms/kdbcommsmgr.h"
#include "comms/kdbsocket.h"
#include "comms/kdbsocketcomps.h"
#include "comms/kdbsockthreads.h"
#include "comms/kdbmessage.h"
#include "engine/comms/comms_test_util.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdbcommon/kdbdigest.h"
#include "engine/test_errors.h"
#include "engine/test_wait.h"

namespace kdb {
namespace {

using testing::EchoClient;
using testing::EchoServer;
using testing::ErrorOf;
using testing::WaitUntil;

std::string SocketErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EKDBSocketException& error) {
    return error.what();
  }
  return "";
}

std::string Payload(size_t size, char seed) {
  std::string text(size, seed);
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + (i * 7 + i / 13) % 41);
  return text;
}

// Writes raw bytes on a client socket (a misbehaving peer).
void SendRaw(TKDBClientSocket& socket, const std::vector<uint8_t>& bytes) {
  TKDBMemoryStream stream;
  stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
  while (stream.GetPosition() < stream.GetSize()) {
    ASSERT_GT(socket.Wrapper().Send(stream, static_cast<int32_t>(stream.GetSize() - stream.GetPosition())), 0);
  }
}

// A header announcing `stored` bytes with the default signature.
std::vector<uint8_t> Header(int32_t stored) {
  TKDBMemoryStream stream;
  TKDBDigest::Of("kdb_signature").WriteTo(stream);
  stream.WriteInt32(stored);
  stream.WriteInt32(stored);
  stream.WriteInt32(0);
  stream.WriteInt32(250);
  return std::vector<uint8_t>(stream.Data(), stream.Data() + stream.GetSize());
}

// Whether the server closed this client's connection within the deadline: the socket turns readable
// and the read gives 0 bytes, without an exception.
bool ClosedByServer(TKDBClientSocket& socket) {
  if (!socket.Wrapper().WaitForData(10000)) return false;
  TKDBMemoryStream sink;
  return socket.Wrapper().Receive(sink, 16) == 0;
}

TEST(ServerSocketTest, ClientsOnSeveralThreadsExchangeFrames) {
  struct Case {
    int32_t level;
    bool encrypt_all;
  };
  for (const Case& c : {Case{0, false}, Case{6, false}, Case{0, true}, Case{9, true}}) {
    SCOPED_TRACE(::testing::Message() << "level " << c.level << " encrypt " << c.encrypt_all);
    EchoServer server;
    server.options.encrypt_all = c.encrypt_all;
    server.Start();
    std::vector<std::future<std::string>> results;
    for (int t = 0; t < 4; ++t) {
      results.push_back(std::async(std::launch::async, [&, t]() -> std::string {
        EchoClient client(server.settings, server.Port());
        client.Comms().SetCompressionLevel(c.level);
        client.Comms().SetEncryptAll(c.encrypt_all);
        for (size_t size : {size_t{0}, size_t{17}, size_t{2000}, size_t{200000}}) {
          const std::string payload = Payload(size, static_cast<char>('A' + t));
          const std::string reply = client.Call(251, payload);
          if (reply != payload) return "mismatch at size " + std::to_string(size);
          if (client.Comms().ReceivedCode() != 0) return "reply code";
        }
        // The server answers with the level this client asked for.
        return std::to_string(client.Comms().Incoming().CompressionValue() % 10);
      }));
    }
    for (auto& result : results) {
      ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      EXPECT_EQ(result.get(), std::to_string(c.level));
    }
  }
}

TEST(ServerSocketTest, SilentAndVanishingClientsDoNotBlockOthers) {
  EchoServer server;
  server.options.timeout_seconds = 1;
  server.Start();

  TKDBClientSocket silent;
  silent.SetAddress("127.0.0.1");
  silent.SetPort(server.Port());
  silent.Open();

  TKDBClientSocket stalled;  // half a frame, then nothing
  stalled.SetAddress("127.0.0.1");
  stalled.SetPort(server.Port());
  stalled.Open();
  std::vector<uint8_t> partial = Header(1024);
  partial.resize(partial.size() + 100, 0x55);
  SendRaw(stalled, partial);

  {
    TKDBClientSocket vanishing;  // part of a header, then gone
    vanishing.SetAddress("127.0.0.1");
    vanishing.SetPort(server.Port());
    vanishing.Open();
    const std::vector<uint8_t> header = Header(64);
    SendRaw(vanishing, std::vector<uint8_t>(header.begin(), header.begin() + 10));
  }

  const auto started = std::chrono::steady_clock::now();
  EchoClient good(server.settings, server.Port());
  EXPECT_EQ(good.Call(251, "still served"), "still served");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));

  // The silent and the stalled connection are dropped after the server's timeout; the read that sees
  // the close gives 0 bytes and no exception.
  EXPECT_TRUE(ClosedByServer(silent));
  EXPECT_TRUE(ClosedByServer(stalled));
  EXPECT_TRUE(WaitUntil([&] { return server.options.connections_dropped.load() >= 3; }));
  // (The good client has been idle for the timeout by now too: a new one is served as well.)
  EchoClient later(server.settings, server.Port());
  EXPECT_EQ(later.Call(251, "after"), "after");
}

TEST(ServerSocketTest, ClientThatStopsReadingIsDroppedAfterTheTimeout) {
  EchoServer server;
  server.options.timeout_seconds = 1;
  server.Start();
  // A request whose echo is far larger than the socket buffers, and the client never reads it. The
  // frame is built before connecting, so that the client is not idle past the timeout meanwhile.
  TKDBClientCommsManager comms(server.settings, "127.0.0.1");
  comms.Begin(251);
  const std::string payload = Payload(32 << 20, 'z');
  comms.Outgoing().Write(payload.data(), static_cast<int32_t>(payload.size()));
  comms.Finish();
  TKDBClientSocket socket;
  socket.SetAddress("127.0.0.1");
  socket.SetPort(server.Port());
  socket.Open();
  comms.AttachSocket(&socket.Wrapper());
  comms.Send();
  EXPECT_TRUE(WaitUntil([&] { return server.options.connections_dropped.load() == 1; }));
  EchoClient other(server.settings, server.Port());
  EXPECT_EQ(other.Call(251, "served"), "served");
}

TEST(ServerSocketTest, EndpointAndStateRules) {
  EchoServer server;
  server.Socket().SetAddress("");
  server.Start();
  EXPECT_EQ(server.Wrapper().SocketAddress(), 0u);  // all local addresses
  EXPECT_NE(server.Port(), 0);
  {
    EchoClient client(server.settings, server.Port());
    EXPECT_EQ(client.Call(250, "x"), "x");
    EXPECT_EQ(client.Socket().Wrapper().PeerAddress(), "127.0.0.1");
    EXPECT_EQ(SocketErrorOf([&] { client.Socket().Wrapper().Connect({"", "127.0.0.1", server.Port(), ""}); }),
              "Socket already open");
  }
  const std::string open_text = "Cannot perform this operation when the socket is open";
  EXPECT_EQ(SocketErrorOf([&] { server.Socket().SetPort(1234); }), open_text);
  EXPECT_EQ(SocketErrorOf([&] { server.Socket().SetAddress("127.0.0.1"); }), open_text);
  EXPECT_EQ(SocketErrorOf([&] { server.Socket().SetHost("localhost"); }), open_text);
  EXPECT_EQ(SocketErrorOf([&] { server.Socket().SetService("echo"); }), open_text);
  EXPECT_EQ(SocketErrorOf([&] { server.Wrapper().Listen({}); }), "Cannot listen on an open socket");

  TKDBClientSocket nowhere;
  EXPECT_EQ(SocketErrorOf([&] { nowhere.Open(); }), "No socket address specified");
  EXPECT_FALSE(nowhere.Active());

  // A port nobody listens on any more.
  const uint16_t port = server.Port();
  server.Socket().Close();
  EXPECT_FALSE(server.Socket().Active());
  nowhere.SetAddress("127.0.0.1");
  nowhere.SetPort(port);
  EXPECT_EQ(SocketErrorOf([&] { nowhere.Open(); }), "Socket error: Connection refused (111), on API 'connect'");
  EXPECT_EQ(nowhere.Wrapper().Handle(), -1);

  // A host name is looked up.
  TKDBServerSocket by_host;
  by_host.SetHost("localhost");
  by_host.Open();
  TKDBClientSocket to_host;
  to_host.SetHost("localhost");
  to_host.SetPort(by_host.BoundPort());
  to_host.Open();
  EXPECT_TRUE(to_host.Active());

  // A service name replaces the port; one the service table does not know gives port 0, so this
  // listens on a port of the system's choice instead of failing on the busy one.
  TKDBServerSocket by_service;
  by_service.SetAddress("127.0.0.1");
  by_service.SetPort(by_host.BoundPort());
  by_service.SetService("no-such-service-here");
  by_service.Open();
  EXPECT_NE(by_service.BoundPort(), by_host.BoundPort());
}

TEST(ServerThreadCacheTest, ElevenClientsLeaveTenCachedThreads) {
  EchoServer server(10);
  server.Start();
  {
    std::vector<std::unique_ptr<EchoClient>> clients;
    for (int i = 0; i < 11; ++i) {
      clients.push_back(std::make_unique<EchoClient>(server.settings, server.Port()));
      EXPECT_EQ(clients.back()->Call(250, "hello"), "hello");
    }
    EXPECT_EQ(server.Wrapper().ThreadCount(), 11);
  }
  EXPECT_TRUE(WaitUntil([&] { return server.Wrapper().ThreadCount() == 10 && server.Wrapper().IdleThreadCount() == 10; }));
  EXPECT_TRUE(WaitUntil([&] { return server.Wrapper().ClientCount() == 0; }));

  // Ten new clients at once are served by the cached threads.
  {
    std::vector<std::unique_ptr<EchoClient>> clients;
    for (int i = 0; i < 10; ++i) {
      clients.push_back(std::make_unique<EchoClient>(server.settings, server.Port()));
      EXPECT_EQ(clients.back()->Call(250, "again"), "again");
    }
    EXPECT_EQ(server.Wrapper().ThreadCount(), 10);
  }
  EXPECT_EQ(server.options.threads_created.load(), 11);
  EXPECT_EQ(server.options.clients_served.load(), 21);

  // Shrinking the cache: threads 0 and 1 stay; the others end after their next client.
  ASSERT_TRUE(WaitUntil([&] { return server.Wrapper().IdleThreadCount() == 10; }));
  server.Socket().SetThreadCacheSize(2);
  EXPECT_EQ(server.Wrapper().ThreadCount(), 10);
  {
    std::vector<std::unique_ptr<EchoClient>> clients;
    for (int i = 0; i < 10; ++i) {
      clients.push_back(std::make_unique<EchoClient>(server.settings, server.Port()));
      EXPECT_EQ(clients.back()->Call(250, "last"), "last");
    }
  }
  EXPECT_TRUE(WaitUntil([&] { return server.Wrapper().ThreadCount() == 2; }));
  EXPECT_EQ(server.options.threads_created.load(), 11);
}

TEST(ServerThreadCacheTest, ClosingTheServerEndsBusyAndIdleThreads) {
  EchoServer server(2);
  server.options.timeout_seconds = 600;  // only the close can end the connections
  server.Start();
  std::vector<std::unique_ptr<EchoClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<EchoClient>(server.settings, server.Port()));
    EXPECT_EQ(clients.back()->Call(250, "x"), "x");
  }
  clients.pop_back();  // one thread goes idle (or ends: it is not cached)
  auto closed = std::async(std::launch::async, [&] { server.Socket().Close(); });
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  closed.get();
  EXPECT_EQ(server.Wrapper().ThreadCount(), 0);
  EXPECT_EQ(server.Wrapper().ClientCount(), 0);
  for (auto& client : clients) EXPECT_TRUE(ClosedByServer(client->Socket()));
  EXPECT_EQ(server.Wrapper().ThreadCacheSize(), 2);
}

TEST(ServerCommsTest, ClientSeesTheConnectionLostWhenTheServerStopsMidReply) {
  EchoServer server;
  server.options.handler = [](TKDBServerClientSocketWrapper& client, TKDBServerCommsManager& comms) {
    if (!comms.Receive()) return;
    comms.Begin(0);
    comms.Outgoing().Write(std::string(5000, 'r').data(), 5000);
    comms.Finish();
    comms.Outgoing().SetSize(1000);  // half a reply, then the connection goes
    comms.Send();
    client.CloseSocket();
  };
  server.Start();
  for (bool connecting : {false, true}) {
    EchoClient client(server.settings, server.Port());
    client.Comms().SetConnecting(connecting);
    const auto error = ErrorOf([&] { client.Call(251, "request"); });
    if (connecting) {
      EXPECT_EQ(error, std::make_pair(1100, std::string("A connection to the server at '127.0.0.1' cannot be "
                                                        "established ('There was an error while receiving the stream')")));
    } else {
      EXPECT_EQ(error, std::make_pair(1101, std::string("The connection to the server at '127.0.0.1' has been "
                                                        "lost ('There was an error while receiving the stream')")));
    }
    EXPECT_FALSE(client.Socket().Active());
  }
}

TEST(ServerCommsTest, ClientTimeoutAsksWhetherToKeepWaiting) {
  EchoServer server;
  server.options.handler = [](TKDBServerClientSocketWrapper& client, TKDBServerCommsManager& comms) {
    comms.Receive();
    client.WaitForData(10000);  // never answers; waits for the client to go
  };
  server.Start();
  EchoClient client(server.settings, server.Port());
  client.Comms().SetReceiveTimeout(1);
  int asked = 0;
  client.Comms().SetOnTimeout([&] { return ++asked < 2; });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Call(251, "anyone?"), "<no reply>");
  EXPECT_EQ(asked, 2);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
  // While connecting the application is not asked.
  client.Comms().SetConnecting(true);
  EXPECT_FALSE(client.Comms().Receive());
  EXPECT_EQ(asked, 2);
}

TEST(ServerCommsTest, ProgressIsReportedPerChunk) {
  EchoServer server;
  server.Start();
  EchoClient client(server.settings, server.Port());
  std::vector<int32_t> sent;
  std::vector<int32_t> received;
  client.Comms().SetOnSendProgress([&](int64_t, int64_t, int32_t percent) { sent.push_back(percent); });
  client.Comms().SetOnReceiveProgress([&](int64_t, int64_t, int32_t percent) { received.push_back(percent); });
  const std::string payload = Payload(200000, 'p');
  EXPECT_EQ(client.Call(251, payload), payload);
  // 200,032 bytes in chunks of 65,536: four reports each way, ending at 100 percent.
  EXPECT_EQ(sent, (std::vector<int32_t>{32, 65, 98, 100}));
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), 100);
}

}  // namespace
}  // namespace kdb
