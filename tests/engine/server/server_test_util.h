// A server engine on 127.0.0.1 with an ephemeral port and a private configuration folder, and remote
// sessions that talk to it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/files_test_util.h"
#include "engine/local/local_test_util.h"
#include "files/kdblogevent.h"
#include "manager/kdbenginemgr.h"
#include "manager/kdbsettings.h"
#include "remote/kdbremotesession.h"
#include "server/kdbservermgr.h"

namespace kdb::testing {

class ServerFixture : public ::testing::Test {
 protected:
  ServerFixture() {
    server_.Settings().SetConfigPath(folder_.Path());
    server_.SetServerAddress("127.0.0.1");
    server_.SetServerPort(0);
  }
  ~ServerFixture() override {
    // Sessions first: their destructors still talk to the server.
    client_.Stop();
    server_.Stop();
  }

  // Starts the server; later starts keep the port of the first one.
  void StartServer() {
    if (port_ != 0) server_.SetServerPort(port_);
    server_.Start();
    port_ = server_.BoundPort();
  }

  // A remote session of the client engine, aimed at the server, not yet connected.
  TKDBRemoteSessionManager& NewRemote() {
    auto& session = *client_.CreateSession<TKDBRemoteSessionManager>(0);
    session.SetRemoteAddress("127.0.0.1");
    session.SetRemotePort(port_);
    session.SetRemoteTimeout(10);
    return session;
  }
  TKDBRemoteSessionManager& Connected(const std::string& name = "test") {
    TKDBRemoteSessionManager& session = NewRemote();
    session.Connect("client:1", name, "remote test session");
    return session;
  }
  TKDBRemoteSessionManager& LoggedIn(const std::string& name = "test") {
    TKDBRemoteSessionManager& session = Connected(name);
    session.Login("Administrator", std::string(kDefaultAdministratorPassword));
    return session;
  }

  // The engine log's entries, read through a local session of another engine on the same folder.
  std::vector<TKDBLogEvent> LogEvents() {
    TKDBEngineManager reader;
    reader.Settings().SetConfigPath(folder_.Path());
    auto& session = *reader.CreateSession<TestLocalSession>(0);
    session.Connect("reader:1", "log reader", "");
    return session.LogManager()->ReadAll();
  }
  bool Logged(int32_t error_code) {
    for (const TKDBLogEvent& event : LogEvents()) {
      if (event.error_code == error_code) return true;
    }
    return false;
  }

  TempFolder folder_;
  TKDBServerEngineManager server_;
  TKDBEngineManager client_;
  uint16_t port_ = 0;
};

}  // namespace kdb::testing
