// A local session logged in as Administrator that records its status texts, for the tests of the
// configuration statements.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/local/local_test_util.h"
#include "local/kdbconfigoperations.h"

namespace kdb::testing {

inline const std::string kAdministratorPassword(kDefaultAdministratorPassword);

class StatementTest : public LocalSessionTest {
 protected:
  StatementTest() : admin_(Connected()) {
    admin_.Login("Administrator", kAdministratorPassword);
    admin_.Events().OnStatusMessage = [this](TKDBSessionManager&, const std::string& text) {
      status_.push_back(text);
    };
  }

  // CREATE USER through the statement; `administrator` also grants the Administrators role.
  void CreateUser(const std::string& name, const std::string& password, bool administrator = false) {
    TKDBUserParams params;
    params.name = name;
    params.properties.password = password;
    kdb::CreateUser(admin_, params);
    if (administrator) GrantRole(admin_, {{"Administrators"}, {name}});
  }
  // A second session of this engine, logged in as `user`.
  TestLocalSession& LoggedIn(const std::string& user, const std::string& password) {
    TestLocalSession& session = Connected();
    session.Login(user, password);
    return session;
  }
  // The status texts sent since the last call.
  std::vector<std::string> TakeStatus() {
    std::vector<std::string> taken;
    taken.swap(status_);
    return taken;
  }
  TKDBConfig& Config() { return *admin_.Config(); }
  // The stored content of the tree in memory.
  std::vector<uint8_t> TreeBytes() {
    TKDBMemoryStream stream;
    Config().WriteToStream(stream, false);
    return {stream.Data(), stream.Data() + stream.GetSize()};
  }
  // Privilege bits granted on `object` to `grantee` (bit k for kind k).
  static uint32_t GrantedTo(const TKDBPrivilegedConfigObject& object, const std::string& grantee) {
    uint32_t bits = 0;
    const TKDBPrivileges& privileges = object.Privileges();
    for (int32_t i = 0; i < privileges.Count(); ++i) {
      if (privileges.At(i).Grantee() == grantee) bits |= 1u << privileges.At(i).Kind();
    }
    return bits;
  }

  TestLocalSession& admin_;
  std::vector<std::string> status_;
};

}  // namespace kdb::testing
