// The checks that open configuration statements, and privilege checks on databases.
#include <gtest/gtest.h>

#include <string>

#include "config/kdbprivilege.h"
#include "local/kdbauthorization.h"
#include "engine/local/local_test_util.h"

namespace kdb::testing {
namespace {

const std::string kStatement = "CREATE USER Carl";

class AuthorizationTest : public LocalSessionTest {
 protected:
  // Logs in as the administrator only to add Bob and Ann. Ann is added with the extra flag, which
  // the later tests show makes her an administrator. The constructor then logs out, so each test
  // starts with no user.
  AuthorizationTest() : session_(Connected()) {
    session_.Login("Administrator", "Pv7Kj3Rx9N");
    AddUser(session_, "Bob", "Bob-Secret9");
    AddUser(session_, "Ann", "Ann-Secret9", true);
    session_.Logout();
  }
  // The lookup result is dereferenced without a check, so the name must be a database the
  // configuration holds.
  TKDBDatabaseContainer& Database(const char* name) { return *session_.Config()->Databases().Find(name); }

  TestLocalSession& session_;
};

// The checks run in a fixed order: no user gives 500 and a plain user gives 502. The read-only
// state only shows up, as 403, once an administrator passes the first two checks. Each message
// ends with the statement in parentheses.
TEST_F(AuthorizationTest, StatementChecksInOrder) {
  EXPECT_EQ(ErrorOf([&] { session_.CheckConfigurationStatement(kStatement); }),
            std::make_pair(500, "A user must be logged in in order to perform this operation (" + kStatement + ")"));
  session_.Login("Bob", "Bob-Secret9");
  EXPECT_FALSE(session_.IsAdministrator());
  EXPECT_EQ(ErrorOf([&] { session_.CheckConfigurationStatement(kStatement); }),
            std::make_pair(502, "Administrator privileges are required to perform this operation (" + kStatement + ")"));
  // A second Login without a Logout replaces Bob as the session's user.
  session_.Login("Ann", "Ann-Secret9");  // holds Administrators
  EXPECT_TRUE(session_.IsAdministrator());
  EXPECT_EQ(ErrorOf([&] { session_.CheckConfigurationStatement(kStatement); }).first, 0);
  session_.Config()->SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { session_.CheckConfigurationStatement(kStatement); }),
            std::make_pair(403, "The configuration KDBConfig is read-only and this operation cannot be performed (" +
                                    kStatement + ")"));
}

TEST_F(AuthorizationTest, PushedSystemUserIsAdministrator) {
  session_.Login("Bob", "Bob-Secret9");
  // PushUser stacks the system user over the login, so both the privilege check and GetLoginUser
  // see it. PopUser puts Bob back, after which the logged-in and current user are the same again.
  session_.PushUser(session_.Config()->SystemUser());
  EXPECT_TRUE(session_.IsAdministrator());
  std::string name;
  session_.GetLoginUser(name);
  EXPECT_EQ(name, "System");
  session_.PopUser();
  EXPECT_FALSE(session_.IsAdministrator());
  EXPECT_EQ(session_.LoggedInUser(), session_.CurrentUser());
}

// Bob holds only Public: Select on Configuration, every kind on __Cursor__Cache; Ann and Administrator
// hold Administrators, which has no grant on these two databases.
TEST_F(AuthorizationTest, PrivilegesComeFromTheUserAndItsRoles) {
  const std::string operation = "OPEN DATABASE";
  // Before any login even a kind that Public holds fails with 500, so the login check comes before
  // the privilege lookup.
  EXPECT_EQ(ErrorOf([&] { session_.CheckPrivilege(Database("Configuration"), pkSelect, operation); }).first, 500);
  session_.Login("Bob", "Bob-Secret9");
  EXPECT_EQ(ErrorOf([&] { session_.CheckPrivilege(Database("Configuration"), pkSelect, operation); }).first, 0);
  EXPECT_EQ(ErrorOf([&] { session_.CheckPrivilege(Database("Configuration"), pkInsert, operation); }),
            std::make_pair(503, "The current user does not have the proper privileges to perform this operation (" +
                                    operation + ")"));
  // Every kind from pkSelect up to, but not including, pkAll passes through Public's grants on the
  // cache database.
  for (int32_t kind = pkSelect; kind < pkAll; ++kind) {
    EXPECT_EQ(ErrorOf([&] { session_.CheckPrivilege(Database("__Cursor__Cache"), kind, operation); }).first, 0)
        << kind;
  }

  // A grant to the user itself counts too, and a change of the privileges is seen at once.
  TKDBDatabaseContainer& configuration = Database("Configuration");
  configuration.Privileges().Create([](TKDBPrivilege& privilege) {
    privilege.SetKind(pkInsert);
    privilege.SetGrantee("Bob");
    privilege.SetGrantor("System");
  });
  // The new grant to Bob himself counts at once, without a new login. A single granted kind does
  // not amount to pkAll.
  EXPECT_TRUE(HoldsPrivilege(configuration, *session_.CurrentUser(), pkInsert));
  EXPECT_FALSE(HoldsPrivilege(configuration, *session_.CurrentUser(), pkDelete));
  EXPECT_FALSE(HoldsPrivilege(configuration, *session_.CurrentUser(), pkAll));
}

}  // namespace
}  // namespace kdb::testing
