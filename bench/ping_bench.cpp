// Request round trips per second over loopback with 1, 8 and 64 concurrent clients:
// - the protocol: a logged-in remote session asks the server for its name (request 300: a 32-byte
//   request frame, a 48-byte reply frame with signature digest, size and code checks, one session
//   lock on each side and the server's session lookup);
// - the peer: a plain TCP echo of the same byte counts (the client writes 32 bytes, a thread per
//   connection answers with 48), the cost of bare loopback with one thread per connection.
// The server's configuration lives in a private temporary folder removed at exit.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manager/kdbenginemgr.h"
#include "manager/kdbsettings.h"
#include "remote/kdbremotesession.h"
#include "server/kdbservermgr.h"

#include "bench_folder.h"

namespace {

constexpr size_t kRequestBytes = 32;
constexpr size_t kReplyBytes = 48;


// One server engine and one client engine for the whole run.
struct ProtocolServer {
  ProtocolServer() {
    server.Settings().SetConfigPath(folder.path);
    server.SetServerAddress("127.0.0.1");
    server.SetServerPort(0);
    server.SetServerThreadCacheSize(64);
    server.Start();
  }
  ~ProtocolServer() {
    client.Stop();
    server.Stop();
  }
  BenchFolder folder{"kdbpingbench"};
  kdb::TKDBServerEngineManager server;
  kdb::TKDBEngineManager client;
};

ProtocolServer& Protocol() {
  static ProtocolServer instance;
  return instance;
}

void BM_ProtocolRoundTrip(benchmark::State& state) {
  ProtocolServer& protocol = Protocol();
  kdb::TKDBRemoteSessionManager* session = nullptr;
  {
    static std::mutex create_mutex;  // session creation touches the shared client engine
    std::lock_guard<std::mutex> guard(create_mutex);
    session = protocol.client.CreateSession<kdb::TKDBRemoteSessionManager>(0);
    session->SetRemotePort(protocol.server.BoundPort());
    session->SetRemotePing(false);
  }
  session->Connect("bench:" + std::to_string(state.thread_index()), "ping bench", "");
  session->Login("Administrator", std::string(kdb::kDefaultAdministratorPassword));
  for (auto _ : state) {
    benchmark::DoNotOptimize(session->GetServerName());
  }
  state.SetItemsProcessed(state.iterations());
  session->Logout();
  session->Disconnect();
  protocol.client.FreeSession(session);
}

// ----- The peer: a plain TCP echo server -----

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool ReadAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

struct EchoServer {
  EchoServer() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) abort();
    socklen_t length = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    ::listen(listener, 128);
    acceptor = std::thread([this] {
      while (true) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        std::lock_guard<std::mutex> guard(mutex);
        connections.emplace_back([fd] {
          char request[kRequestBytes];
          const char reply[kReplyBytes] = {};
          while (ReadAll(fd, request, sizeof(request)) && WriteAll(fd, reply, sizeof(reply))) {
          }
          ::close(fd);
        });
      }
    });
  }
  ~EchoServer() {
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    acceptor.join();
    std::lock_guard<std::mutex> guard(mutex);
    for (std::thread& connection : connections) connection.join();
  }
  int listener = -1;
  uint16_t port = 0;
  std::thread acceptor;
  std::mutex mutex;
  std::vector<std::thread> connections;
};

EchoServer& Echo() {
  static EchoServer instance;
  return instance;
}

void BM_EchoRoundTrip(benchmark::State& state) {
  EchoServer& echo = Echo();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(echo.port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  const char request[kRequestBytes] = {};
  char reply[kReplyBytes];
  for (auto _ : state) {
    if (!WriteAll(fd, request, sizeof(request)) || !ReadAll(fd, reply, sizeof(reply))) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  ::close(fd);
}

}  // namespace

BENCHMARK(BM_ProtocolRoundTrip)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
BENCHMARK(BM_EchoRoundTrip)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
