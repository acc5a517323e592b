// Users, roles and privileges through the configuration statements: numbers, default grants, the
// statement frame's status texts and rollback, locks on users logged in elsewhere, and the clearing and
// renaming of references.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/local/statement_test_util.h"

namespace kdb::testing {
namespace {

constexpr uint32_t kAllDatabaseKinds = 0x7FF;  // kinds 0..10
constexpr uint32_t kAllStoreKinds = (1u << pkSelect) | (1u << pkCreate) | (1u << pkAlter) | (1u << pkDrop);

// Builds the grant parameters for a single grantee; the kinds vector is moved in, so callers pass
// it as a temporary.
TKDBPrivilegeGrantParams Privileges(std::vector<int32_t> kinds, TKDBPrivilegeTarget target, const std::string& object,
                                    const std::string& grantee) {
  return {std::move(kinds), target, object, {grantee}};
}

// Users are numbered from the lowest number not in use, get the Public role granted by the
// creating user, and each statement reports a begun line and a done line.
TEST_F(StatementTest, CreateUserNumbersGrantsPublicAndReportsStatus) {
  CreateUser("Bob", "Bob-Secret9");
  EXPECT_EQ(TakeStatus(), (std::vector<std::string>{"Creating the user Bob...", "The user Bob was created successfully"}));
  CreateUser("Carl", "Carl-Secret9");
  TKDBUser& bob = *Config().Users().Find("Bob");
  // System holds 1 and Administrator 2, so the first created user gets 3 and the next 4.
  EXPECT_EQ(bob.UserNumber(), 3);  // System 1, Administrator 2
  EXPECT_EQ(Config().Users().Find("Carl")->UserNumber(), 4);
  EXPECT_GT(bob.PasswordLastChanged(), 0);
  ASSERT_EQ(bob.Roles().Count(), 1);
  EXPECT_EQ(bob.Roles().At(0).GetName(), "Public");
  EXPECT_EQ(bob.Roles().At(0).Grantor(), "Administrator");

  DropObject(admin_, {ckUser, "Bob", false});
  EXPECT_EQ(TakeStatus().back(), "The user Bob was dropped successfully");
  CreateUser("Dan", "Dan-Secret9");
  EXPECT_EQ(Config().Users().Find("Dan")->UserNumber(), 3);  // the lowest free number again
  // The statements were committed: a new session reads them from the file.
  TestLocalSession& dan = LoggedIn("Dan", "Dan-Secret9");
  EXPECT_EQ(dan.Config()->Users().Find("Bob"), nullptr);
}

// Every failure leaves the configuration as it was, in memory and in the file, and reports the failure
// status when the statement had begun.
TEST_F(StatementTest, FailedStatementsChangeNothing) {
  CreateUser("Bob", "Bob-Secret9");
  CreateRole(admin_, {"Clerks", {}});
  GrantRole(admin_, {{"Clerks"}, {"Bob"}});
  CreateDatabase(admin_, {"Sales", {}});
  GrantPrivileges(admin_, Privileges({pkSelect}, ptDatabase, "Sales", "Clerks"));
  // One failing statement: the error code and message it must raise, and the second status line it
  // must leave, or none.
  struct Case {
    const char* label;
    std::function<void()> statement;
    int32_t code;
    std::string message;
    std::string failed_status;  // empty: the statement failed before it began
  };
  // The grants made above are what these cases try to break: Bob holds Clerks, and Clerks has
  // Select on Sales.
  const Case cases[] = {
      {"blank password", [&] { kdb::CreateUser(admin_, {"Eve", {std::string(), {}, {}, {}}}); }, 100,
       "There is an error in the metadata for the user Eve (The user password cannot be blank)",
       "The creation of the user Eve did not complete"},
      {"duplicate user", [&] { CreateUser("bob", "x"); }, 400, "The user bob already exists",
       "The creation of the user bob did not complete"},
      {"bad name", [&] { CreateUser("1st", "x"); }, 406, "Invalid user identifier '1st'",
       "The creation of the user 1st did not complete"},
      {"unknown user", [&] { AlterUser(admin_, {"Nobody", {}}); }, 401, "The user Nobody does not exist", ""},
      {"system user", [&] { DropObject(admin_, {ckUser, "System", false}); }, 200,
       "This operation cannot be performed on the system user System or any privileges granted to it",
       "The drop of the user System did not complete"},
      // The role's privileges are removed before the check that finds Bob still holding it.
      {"role still held", [&] { DropObject(admin_, {ckRole, "Clerks", false}); }, 201,
       "The role Clerks cannot be dropped because it is still referenced by the user Bob",
       "The drop of the role Clerks did not complete"},
      {"rename onto a user", [&] { RenameObject(admin_, {ckUser, "Bob", "Administrator"}); }, 400,
       "The user Administrator already exists", "The rename of the user Bob did not complete"},
      {"grant on a system database",
       [&] { GrantPrivileges(admin_, Privileges({pkInsert}, ptDatabase, "Configuration", "Bob")); }, 200,
       "This operation cannot be performed on the system database Configuration or any privileges granted to it",
       "The grant of the privilege Insert on the database Configuration did not complete"},
      {"unknown grantee", [&] { GrantPrivileges(admin_, Privileges({pkSelect}, ptDatabase, "Sales", "Zed")); }, 401,
       "The user or role Zed does not exist", ""},
  };
  // Snapshots of the file, the in-memory tree and the update counter, taken once, so each case is
  // compared with the state before all of them, not just the one before it.
  const std::string before_file = ReadWholeFile(ConfigFile());
  const std::vector<uint8_t> before_tree = TreeBytes();
  const int32_t before_counter = admin_.ConfigManager()->UpdateCounter();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Discards status left by the setup or by the previous case.
    TakeStatus();
    EXPECT_EQ(ErrorOf(c.statement), std::make_pair(c.code, c.message));
    const std::vector<std::string> status = TakeStatus();
    // Statements that fail on an unknown name are refused before they begin and leave no status at
    // all.
    if (c.failed_status.empty()) {
      EXPECT_TRUE(status.empty());
    } else {
      // A begun statement leaves its begun line first and its did-not-complete line second.
      ASSERT_EQ(status.size(), 2u);
      EXPECT_EQ(status[1], c.failed_status);
    }
    // A rollback must restore the tree byte for byte, leave the file alone and not advance the
    // counter; UpdateInProgress false shows no update was left open after the error.
    EXPECT_EQ(TreeBytes(), before_tree);
    EXPECT_EQ(ReadWholeFile(ConfigFile()), before_file);
    EXPECT_EQ(admin_.ConfigManager()->UpdateCounter(), before_counter);
    EXPECT_FALSE(admin_.ConfigManager()->UpdateInProgress());
  }
  // The role drop case removed this grant before it failed; it is back only because the rollback
  // restored it.
  EXPECT_EQ(GrantedTo(*Config().Databases().Find("Sales"), "Clerks"), 1u << pkSelect);
}

// A user without the Administrators role may change only its own password; the other user
// statements fail with 502, whose message quotes the statement.
TEST_F(StatementTest, RightsOfUsersWhoAreNotAdministrators) {
  CreateUser("Bob", "Bob-Secret9");
  CreateUser("Ann", "Ann-Secret9");
  TestLocalSession& bob = LoggedIn("Bob", "Bob-Secret9");
  EXPECT_EQ(ErrorOf([&] { kdb::CreateUser(bob, {"Carl", {std::string("x"), {}, {}, {}}}); }),
            std::make_pair(502, std::string("Administrator privileges are required to perform this operation "
                                            "(CREATE USER Carl)")));
  // Changing another user's password is refused with the same code as creating a user.
  EXPECT_EQ(ErrorOf([&] { AlterUser(bob, {"Ann", {std::string("Taken-Over1"), {}, {}, {}}}); }).first, 502);
  // A user may change its own password.
  AlterUser(bob, {"Bob", {std::string("Bob-Changed7"), {}, {}, {}}});
  bob.Logout();
  // After the change the old password fails at login with 501, so the new one was stored.
  EXPECT_EQ(ErrorOf([&] { bob.Login("Bob", "Bob-Secret9"); }).first, 501);
  bob.Login("Bob", "Bob-Changed7");
  bob.Logout();
  // Once logged out the session fails with 500, the login check, before any check of administrator
  // rights.
  EXPECT_EQ(ErrorOf([&] { DropObject(bob, {ckUser, "Ann", false}); }),
            std::make_pair(500, std::string("A user must be logged in in order to perform this operation "
                                            "(DROP USER Ann)")));
}

// Bob is logged in through another session, so statements that need him exclusively fail with 300
// until he logs out.
TEST_F(StatementTest, UserLoggedInElsewhereCannotBeChanged) {
  CreateUser("Bob", "Bob-Secret9");
  TestLocalSession& bob = LoggedIn("Bob", "Bob-Secret9");
  // Sets the retry of Bob's exclusive lock to zeros, so the lock attempt fails at once with 300.
  Config().Users().Find("Bob")->SetLockRetry(lkExclusive, {0, 0});
  const std::pair<int32_t, std::string> locked{300, "Cannot lock the user Bob for exclusive access"};
  EXPECT_EQ(ErrorOf([&] { AlterUser(admin_, {"Bob", {{}, std::string("Changed"), {}, {}}}); }), locked);
  EXPECT_EQ(ErrorOf([&] { RenameObject(admin_, {ckUser, "Bob", "Robert"}); }), locked);
  EXPECT_EQ(ErrorOf([&] { DropObject(admin_, {ckUser, "Bob", false}); }), locked);
  // The failed alter left the description as it was.
  EXPECT_EQ(Config().Users().Find("Bob")->Description(), "");
  bob.Logout();
  // After the logout nothing holds Bob, and the same rename succeeds.
  RenameObject(admin_, {ckUser, "Bob", "Robert"});
  EXPECT_NE(Config().Users().Find("Robert"), nullptr);
}

// Bob (an administrator) creates a database, a store and a job running as him, and grants to Carl.
class ReferenceTest : public StatementTest {
 protected:
  // Bob is created as an administrator (third argument) so that he may create the database, store
  // and job whose creator, grants and run-as user the tests then follow.
  ReferenceTest() {
    CreateUser("Bob", "Bob-Secret9", true);
    CreateUser("Carl", "Carl-Secret9");
    CreateRole(admin_, {"Clerks", {}});
    TestLocalSession& bob = LoggedIn("Bob", "Bob-Secret9");
    CreateDatabase(bob, {"Sales", {}});
    CreateStore(bob, {"Vault", {}});
    GrantPrivileges(bob, Privileges({pkSelect}, ptDatabase, "Sales", "Carl"));
    GrantRole(bob, {{"Clerks"}, {"Carl"}});
    TKDBJobParams job;
    job.name = "Nightly";
    job.properties.run_as_user = "Bob";
    CreateJob(bob, job);
    bob.Logout();
    // The administrator's copy of the configuration sees Bob's work at its next read.
    admin_.ConfigManager()->BeginRead();
    admin_.ConfigManager()->EndRead();
  }
  // Helpers that look up the fixture's objects in the administrator's configuration on each call,
  // so they see the tree after each statement.
  TKDBDatabaseContainer& Sales() { return *Config().Databases().Find("Sales"); }
  TKDBStore& Vault() { return *Config().Stores().Find("Vault"); }
  // Carl's membership of Clerks, found by the role's ID; its grantor is Bob, who granted it.
  const TKDBUserRole& CarlsClerks() {
    const TKDBUser& carl = *Config().Users().Find("Carl");
    return *carl.Roles().FindRole(Config().Roles().Find("Clerks")->ID());
  }
};

// Dropping a user hands the objects he created and the grants he made to System, removes his own
// privileges and clears the jobs that ran as him.
TEST_F(ReferenceTest, DropUserPassesWhatItMadeToSystem) {
  // The creator of a database gets all 11 kinds, so the drop has something to remove.
  ASSERT_EQ(GrantedTo(Sales(), "Bob"), kAllDatabaseKinds);
  DropObject(admin_, {ckUser, "Bob", false});
  EXPECT_EQ(Sales().Creator(), "System");
  EXPECT_EQ(Vault().Creator(), "System");
  EXPECT_EQ(GrantedTo(Sales(), "Bob"), 0u);
  EXPECT_EQ(GrantedTo(Vault(), "Bob"), 0u);
  EXPECT_EQ(Sales().Privileges().Find(pkSelect, "Carl")->Grantor(), "System");
  EXPECT_EQ(CarlsClerks().Grantor(), "System");
  EXPECT_EQ(Config().Jobs().Find("Nightly")->Schedule().run_as_user, "");
  // And so it was stored.
  TestLocalSession& carl = LoggedIn("Carl", "Carl-Secret9");
  EXPECT_EQ(carl.Config()->Databases().Find("Sales")->Creator(), "System");
}

// Renaming a user rewrites every place his name is kept: creator, grantee, grantor and the run-as
// user of jobs.
TEST_F(ReferenceTest, RenameUserRenamesEveryReference) {
  RenameObject(admin_, {ckUser, "Bob", "Robert"});
  EXPECT_EQ(TakeStatus().back(), "The user Bob was renamed successfully");
  EXPECT_EQ(Sales().Creator(), "Robert");
  EXPECT_EQ(Vault().Creator(), "Robert");
  EXPECT_EQ(GrantedTo(Sales(), "Robert"), kAllDatabaseKinds);
  EXPECT_EQ(GrantedTo(Vault(), "Robert"), kAllStoreKinds);
  EXPECT_EQ(GrantedTo(Sales(), "Bob"), 0u);
  EXPECT_EQ(Sales().Privileges().Find(pkSelect, "Carl")->Grantor(), "Robert");
  EXPECT_EQ(CarlsClerks().Grantor(), "Robert");
  EXPECT_EQ(Config().Jobs().Find("Nightly")->Schedule().run_as_user, "Robert");
  // The password and the Administrators role survive the rename: Robert logs in with Bob's
  // password and is an administrator.
  TestLocalSession& robert = LoggedIn("Robert", "Bob-Secret9");
  EXPECT_TRUE(robert.IsAdministrator());
  EXPECT_NE(robert.Config()->Databases().FindForUser("Sales", *robert.CurrentUser()), nullptr);
}

TEST_F(ReferenceTest, RolesAndTheirGrants) {
  // Carl already holds Clerks from the fixture, so the count stays at Public plus Clerks.
  GrantRole(admin_, {{"Clerks"}, {"Carl"}});  // granted once only
  EXPECT_EQ(Config().Users().Find("Carl")->Roles().Count(), 2);
  GrantPrivileges(admin_, Privileges({pkInsert}, ptDatabase, "Sales", "Clerks"));
  // Grants made to a role follow it when it is renamed.
  RenameObject(admin_, {ckRole, "Clerks", "Tellers"});
  EXPECT_EQ(GrantedTo(Sales(), "Tellers"), 1u << pkInsert);
  TakeStatus();
  RevokeRole(admin_, {{"Tellers"}, {"Carl"}});
  EXPECT_EQ(TakeStatus(), (std::vector<std::string>{"Revoking the role Tellers on the user Carl...",
                                                     "The role Tellers was revoked successfully on the user Carl"}));
  DropObject(admin_, {ckRole, "Tellers", false});
  EXPECT_EQ(GrantedTo(Sales(), "Tellers"), 0u);  // privileges granted to a dropped role go with it
  // The system user can take no role grants, with the same 200 as other statements on system
  // objects.
  EXPECT_EQ(ErrorOf([&] { GrantRole(admin_, {{"Public"}, {"System"}}); }).first, 200);
}

// A new database or store is created by the session user and gets default grants, each made by
// System.
TEST_F(StatementTest, DefaultPrivilegesOfDatabasesAndStores) {
  CreateDatabase(admin_, {"Sales", {}});
  CreateStore(admin_, {"Vault", {}});
  const TKDBDatabaseContainer& sales = *Config().Databases().Find("Sales");
  const TKDBStore& vault = *Config().Stores().Find("Vault");
  EXPECT_EQ(sales.Creator(), "Administrator");
  for (const char* grantee : {"System", "Administrators", "Administrator"}) {
    EXPECT_EQ(GrantedTo(sales, grantee), kAllDatabaseKinds) << grantee;
    EXPECT_EQ(GrantedTo(vault, grantee), kAllStoreKinds) << grantee;
  }
  // Public gets the four data kinds, bits 0 to 3, on a database, but only Select on a store.
  EXPECT_EQ(GrantedTo(sales, "Public"), 0xFu);  // Select, Insert, Update, Delete
  EXPECT_EQ(GrantedTo(vault, "Public"), 1u << pkSelect);
  // 3 full grantees times 11 kinds plus 4 for Public gives 37 rows.
  EXPECT_EQ(sales.Privileges().Count(), 3 * 11 + 4);
  for (int32_t i = 0; i < sales.Privileges().Count(); ++i) EXPECT_EQ(sales.Privileges().At(i).Grantor(), "System");
}

TEST_F(StatementTest, GrantAndRevokeAllOnStore) {
  CreateUser("Carl", "Carl-Secret9");
  CreateStore(admin_, {"Vault", {}});
  TakeStatus();
  GrantPrivileges(admin_, Privileges({pkAll}, ptStore, "Vault", "Carl"));
  EXPECT_EQ(TakeStatus(), (std::vector<std::string>{"Granting the privilege All on the store Vault...",
                                                     "The privilege All was granted successfully on the store Vault"}));
  const TKDBStore& vault = *Config().Stores().Find("Vault");
  // All is stored as the four store kinds one by one, not as a single row.
  EXPECT_EQ(GrantedTo(vault, "Carl"), kAllStoreKinds);
  GrantPrivileges(admin_, Privileges({pkSelect, pkAll}, ptStore, "Vault", "Carl"));  // nothing twice
  // 3 times 4 default rows, 1 for Public, and 4 for Carl give 17, so the second grant added
  // nothing.
  EXPECT_EQ(vault.Privileges().Count(), 3 * 4 + 1 + 4);
  RevokePrivileges(admin_, Privileges({pkAll}, ptStore, "Vault", "Carl"));
  EXPECT_EQ(GrantedTo(vault, "Carl"), 0u);
  // All on the cursor cache database fails with 200, the code the system objects return.
  EXPECT_EQ(ErrorOf([&] { GrantPrivileges(admin_, Privileges({pkAll}, ptDatabase, "__Cursor__Cache", "Carl")); })
                .first,
            200);
}

}  // namespace
}  // namespace kdb::testing
