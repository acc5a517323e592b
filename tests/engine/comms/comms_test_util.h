// Helpers of the socket and protocol tests: an echo server on 127.0.0.1 with an ephemeral port whose
// connection threads answer every frame with its payload, and a client connected to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "comms/kdbcommsmgr.h"
#include "comms/kdbsocketcomps.h"
#include "comms/kdbsockthreads.h"
#include "frame/kdberror.h"
#include "manager/kdbsettings.h"

namespace kdb::testing {

// What the echo threads do and what they saw.
struct EchoOptions {
  int32_t timeout_seconds = 5;  // a silent client is dropped after this long
  bool encrypt_all = false;
  std::atomic<int> threads_created{0};
  std::atomic<int> clients_served{0};
  std::atomic<int> connections_dropped{0};  // ended by a timeout or a connection error
  // When set, serves each connection instead of the echo loop.
  std::function<void(TKDBServerClientSocketWrapper& client, TKDBServerCommsManager& comms)> handler;
};

// Answers each message with code 0 and the same payload until the client goes away or stays silent.
class EchoThread : public TKDBServerClientThread {
 public:
  EchoThread(TKDBServerSocketWrapper& server, TKDBServerClientSocketWrapper* client,
             const TKDBEngineManagerSettings& settings, EchoOptions& options)
      : TKDBServerClientThread(server, client), settings_(settings), options_(options) {}

 protected:
  void ClientExecute() override {
    ++options_.clients_served;
    TKDBServerCommsManager comms(settings_);
    comms.SetReceiveTimeout(options_.timeout_seconds);
    comms.SetEncryptAll(options_.encrypt_all);
    comms.AttachSocket(Client());
    try {
      if (options_.handler) {
        options_.handler(*Client(), comms);
        return;
      }
      while (Client()->IsOpen()) {
        if (!comms.Receive()) break;
        TKDBCommsMemoryStream& in = comms.Incoming();
        const int64_t payload = in.GetSize() - in.GetPosition();
        comms.Begin(0);
        comms.Outgoing().Write(in.Data() + in.GetPosition(), static_cast<int32_t>(payload));
        comms.SendMessage();
      }
    } catch (const EKDBException&) {
      // The request loop of a server closes the connection on any failure.
    }
    ++options_.connections_dropped;
  }

 private:
  const TKDBEngineManagerSettings& settings_;
  EchoOptions& options_;
};

class EchoServer {
 public:
  explicit EchoServer(int32_t cache_size = TKDBServerSocketWrapper::kDefaultThreadCacheSize) {
    socket_.SetAddress("127.0.0.1");
    socket_.SetPort(0);
    socket_.SetThreadCacheSize(cache_size);
    socket_.SetOnGetThread([this](TKDBServerSocketWrapper& server, TKDBServerClientSocketWrapper* client) {
      ++options.threads_created;
      return new EchoThread(server, client, settings, options);
    });
  }
  ~EchoServer() { socket_.Close(); }

  void Start() { socket_.Open(); }
  uint16_t Port() const { return socket_.BoundPort(); }
  TKDBServerSocket& Socket() { return socket_; }
  TKDBServerSocketWrapper& Wrapper() { return socket_.Wrapper(); }

  TKDBEngineManagerSettings settings{nullptr};
  EchoOptions options;

 private:
  TKDBServerSocket socket_;
};

// A client socket with its comms manager, connected to 127.0.0.1:port.
class EchoClient {
 public:
  EchoClient(const TKDBEngineManagerSettings& settings, uint16_t port) : comms_(settings, "127.0.0.1") {
    socket_.SetAddress("127.0.0.1");
    socket_.SetPort(port);
    socket_.Open();
    comms_.AttachSocket(&socket_.Wrapper());
    comms_.SetReceiveTimeout(10);
  }

  // Sends `payload` with `code` and returns the payload of the reply.
  std::string Call(int32_t code, const std::string& payload) {
    comms_.Begin(code);
    comms_.Outgoing().Write(payload.data(), static_cast<int32_t>(payload.size()));
    comms_.SendMessage();
    if (!comms_.Receive()) return "<no reply>";
    TKDBCommsMemoryStream& in = comms_.Incoming();
    return std::string(reinterpret_cast<const char*>(in.Data()) + in.GetPosition(),
                       static_cast<size_t>(in.GetSize() - in.GetPosition()));
  }

  TKDBClientSocket& Socket() { return socket_; }
  TKDBClientCommsManager& Comms() { return comms_; }

 private:
  TKDBClientSocket socket_;
  TKDBClientCommsManager comms_;
};

}  // namespace kdb::testing
