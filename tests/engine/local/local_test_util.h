// A local session made concrete for tests, and an engine whose configuration lives in a private folder.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/kdbconfig.h"
#include "frame/kdberror.h"
#include "local/kdblocalsession.h"
#include "manager/kdbenginemgr.h"
#include "engine/files/files_test_util.h"

#include "engine/test_errors.h"

namespace kdb::testing {

// The database and store layers are not under test here: opening succeeds without an object.
class TestLocalSession : public TKDBLocalSessionManager {
 public:
  using TKDBLocalSessionManager::TKDBLocalSessionManager;

 protected:
  TKDBDatabaseManager* OpenDatabaseManager(TKDBDatabaseContainer&, bool) override { return nullptr; }
  TKDBStoreManager* OpenStoreManager(TKDBStore&, bool) override { return nullptr; }
};

// Answers of a scripted login prompt, in order; `calls` counts the prompts.
struct LoginScript {
  struct Answer {
    std::string user;
    std::string password;
    bool go_on = true;
  };
  std::vector<Answer> answers;
  int calls = 0;

  void Attach(TKDBSessionManager& session) {
    session.Events().OnLogin = [this](TKDBSessionManager&, std::string& user, std::string& password, bool& go_on) {
      const Answer& answer = answers.at(static_cast<size_t>(calls++));
      user = answer.user;
      password = answer.password;
      go_on = answer.go_on;
    };
  }
};

class LocalSessionTest : public ::testing::Test {
 protected:
  LocalSessionTest() { engine_.Settings().SetConfigPath(folder_.Path()); }

  TestLocalSession& NewSession() { return *engine_.CreateSession<TestLocalSession>(0); }
  TestLocalSession& Connected() {
    TestLocalSession& session = NewSession();
    session.Connect("host:1", "test", "local session test");
    return session;
  }
  std::string ConfigFile() const { return folder_.File("KDBConfig.KDBCfg"); }

  // Adds a user through one update of the configuration.
  static void AddUser(TKDBLocalSessionManager& session, const std::string& name, const std::string& password,
                      bool administrator = false, bool login_disabled = false) {
    TKDBConfig& config = *session.Config();
    session.ConfigManager()->BeginUpdate();
    TKDBUser& user = config.Users().Create([&](TKDBUser& created) {
      created.SetName(name);
      created.SetPassword(password);
      created.SetLoginDisabled(login_disabled);
      created.SetUserNumber(config.Users().Count() + 1);
    });
    user.Roles().Create([&](TKDBUserRole& role) {
      role.SetRoleID(config.PublicRole().ID());
      role.SetGrantor("System");
    });
    if (administrator) {
      user.Roles().Create([&](TKDBUserRole& role) {
        role.SetRoleID(config.AdministratorsRole().ID());
        role.SetGrantor("System");
      });
    }
    session.ConfigManager()->CommitUpdate();
  }

  TempFolder folder_;
  TKDBEngineManager engine_;
};

// Waits (bounded) until `fd` has a byte to read and reads it; false at end of input or after the
// deadline. Process tests hear from their children this way.
inline bool ReadByte(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
  char byte = 0;
  return read(fd, &byte, 1) == 1;
}

}  // namespace kdb::testing
