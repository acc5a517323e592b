// Login and logout of a local session, and the engine log records they leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/local/local_test_util.h"

namespace kdb::testing {
namespace {

// Used twice here: to log in as Administrator in the fixture, and as one of the passwords searched
// for in the raw log file.
const char* const kAdministratorPassword = kDefaultAdministratorPassword.data();  // the setting's default
// Both messages are compared whole, always with code 501, so a test fails if the wording changes.
const std::string kIncorrect = "Login failed (The user name or password is incorrect)";
const std::string kExceeded = "Login failed (The maximum number of login attempts has been exceeded)";

// Each test starts with a connected session and no user logged in. The Administrator has added Bob
// and Eve. Eve's extra arguments leave her unable to log in, as RefusedCredentials expects.
class LoginTest : public LocalSessionTest {
 protected:
  // Users can only be added while logged in, so the order is: log in as Administrator, add the
  // users, then log out so that no test inherits that login.
  LoginTest() : session_(Connected()) {
    session_.Login("Administrator", kAdministratorPassword);
    AddUser(session_, "Bob", "Bob-Secret9");
    AddUser(session_, "Eve", "Eve-Secret9", false, true);
    session_.Logout();
  }

  // Reads every record, including those of the fixture's own login and logout. Tests therefore
  // take the size first and look only at the records past it.
  std::vector<TKDBLogEvent> Events() { return session_.LogManager()->ReadAll(); }

  // A reference, so the fixture never owns or frees the session.
  TestLocalSession& session_;
};

// Credentials given with the call and no login prompt: one try, then the missing prompt fails it.
TEST_F(LoginTest, RefusedCredentials) {
  struct Case {
    const char* user;
    const char* password;
  };
  // Every case expects the same code and message, so a refusal does not reveal whether the user
  // exists, is disabled or gave a wrong password.
  for (const Case& c : {Case{"Bob", "bob-secret9"},        // passwords compare case-sensitively
                        Case{"Bob", "Bob-Secret"},         // a prefix is not the password
                        Case{"Nobody", "Bob-Secret9"},     // unknown user
                        Case{"System", ""},                // System never logs in...
                        Case{"System", "Bob-Secret9"},     // ...whatever the password
                        Case{"Eve", "Eve-Secret9"},        // LoginDisabled
                        Case{"Bob", ""}}) {                // no password: the prompt is asked at once
    // Labels any failure with the user and password of the case, since all cases share one
    // assertion.
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    EXPECT_EQ(ErrorOf([&] { session_.Login(c.user, c.password); }), std::make_pair(501, kIncorrect));
    EXPECT_FALSE(session_.LoggedIn());
  }
}

// The user is found whatever the case of the name, but LoggedInUser reports the name as it was
// stored.
TEST_F(LoginTest, UserNameIgnoresCase) {
  session_.Login("bOB", "Bob-Secret9");
  ASSERT_TRUE(session_.LoggedIn());
  EXPECT_EQ(session_.LoggedInUser()->Name(), "Bob");
}

// Credentials given with the call and prompt answers share three tries. For example, "third wrong
// try fails" uses the given password as try 1 and two prompted answers as tries 2 and 3, so only 2
// prompts are seen. An empty user skips the call's try, so all three tries can be prompts.
TEST_F(LoginTest, PromptGetsThreeTriesInAll) {
  struct Case {
    const char* name;
    const char* user;      // given with the call
    const char* password;
    // The third field of an answer, when false, aborts the prompt instead of trying it.
    std::vector<LoginScript::Answer> answers;
    int expected_prompts;
    std::string expected_error;  // empty: logged in as Bob
  };
  const std::vector<Case> cases = {
      {"third wrong try fails", "Bob", "wrong", {{"Bob", "wrong1"}, {"Bob", "wrong2"}}, 2, kExceeded},
      {"second try succeeds", "Bob", "wrong", {{"Bob", "Bob-Secret9"}}, 1, ""},
      {"prompted from the start", "", "", {{"x", "y"}, {"Bob", "Bob-Secret9"}}, 2, ""},
      {"all three prompted", "", "", {{"x", "y"}, {"x", "y"}, {"System", "y"}}, 3, kExceeded},
      {"prompt aborts", "Bob", "wrong", {{"Bob", "Bob-Secret9", false}}, 1, "Login failed (Login aborted)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new script for each case, so that its call count starts from zero.
    LoginScript script{c.answers};
    script.Attach(session_);
    const auto error = ErrorOf([&] { session_.Login(c.user, c.password); });
    EXPECT_EQ(script.calls, c.expected_prompts);
    if (c.expected_error.empty()) {
      // On success the code must be 0; any message is printed to help explain the failure.
      EXPECT_EQ(error.first, 0) << error.second;
      ASSERT_TRUE(session_.LoggedIn());
      EXPECT_EQ(session_.LoggedInUser()->Name(), "Bob");
    } else {
      EXPECT_EQ(error, std::make_pair(501, c.expected_error));
      EXPECT_FALSE(session_.LoggedIn());
    }
    // Called after both outcomes, so that each case starts logged out.
    session_.Logout();
  }
}

// The read lock of the configuration is held only during the login.
TEST_F(LoginTest, ReadLockIsReleasedWhateverTheOutcome) {
  // A refused login and a successful one must both leave the read count at zero.
  EXPECT_EQ(ErrorOf([&] { session_.Login("Bob", "wrong"); }).first, 501);
  EXPECT_EQ(session_.ConfigManager()->ReadUseCount(), 0);
  session_.Login("Bob", "Bob-Secret9");
  EXPECT_EQ(session_.ConfigManager()->ReadUseCount(), 0);
}

// A session that was never connected gets 500, not 501: the connection is checked before the
// credentials.
TEST_F(LoginTest, LoginNeedsAConnection) {
  TestLocalSession& idle = NewSession();
  EXPECT_EQ(ErrorOf([&] { idle.Login("Bob", "Bob-Secret9"); }).first, 500);
}

TEST_F(LoginTest, EventsAreLoggedWithoutPasswords) {
  // Records already in the log are skipped; exactly three must follow: refused login, login, and
  // the logout done by Disconnect.
  const size_t before = Events().size();
  EXPECT_EQ(ErrorOf([&] { session_.Login("Bob", "Bad-Guess-77"); }).first, 501);
  session_.Login("Bob", "Bob-Secret9");
  session_.Disconnect();  // logs out
  // Reconnecting writes no record, since the count is exactly before + 3.
  session_.Connect("host:1", "test", "local session test");
  const std::vector<TKDBLogEvent> events = Events();
  ASSERT_EQ(events.size(), before + 3);

  const TKDBLogEvent& failed = events[before];
  EXPECT_EQ(failed.category, lcError);
  // Function 3 marks both login records, whether refused or not, and 4 marks the logout.
  EXPECT_EQ(failed.function, 3);
  EXPECT_EQ(failed.error_code, 501);
  EXPECT_EQ(failed.description, kIncorrect);
  EXPECT_EQ(failed.user, "Bob");
  EXPECT_EQ(failed.session_id, session_.SessionID());
  EXPECT_EQ(failed.session_name, "test");
  EXPECT_EQ(failed.process, "host:1");

  EXPECT_EQ(events[before + 1].category, lcInformation);
  EXPECT_EQ(events[before + 1].function, 3);
  EXPECT_EQ(events[before + 1].user, "Bob");
  EXPECT_EQ(events[before + 2].category, lcInformation);
  EXPECT_EQ(events[before + 2].function, 4);
  EXPECT_EQ(events[before + 2].user, "Bob");

  // No password of any login in any field of any record, nor anywhere in the log file.
  const std::string file = ReadWholeFile(folder_.File("KDBConfig.KDBLog"));
  // The scan includes Eve's password, which was only ever given to AddUser, and the
  // Administrator's from the fixture login.
  for (const char* password : {"Bad-Guess-77", "Bob-Secret9", "Eve-Secret9", kAdministratorPassword}) {
    EXPECT_EQ(file.find(password), std::string::npos) << password;
  }
}

TEST_F(LoginTest, LogCategoriesSelectTheEvents) {
  session_.Disconnect();
  // The category is changed while the session is disconnected, and the session is then connected
  // again before any login.
  session_.Settings().SetLogCategories(lcError);
  session_.Connect("host:1", "test", "");
  const size_t before = Events().size();
  session_.Login("Bob", "Bob-Secret9");
  session_.Logout();
  EXPECT_EQ(ErrorOf([&] { session_.Login("Bob", "x"); }).first, 501);
  const std::vector<TKDBLogEvent> events = Events();
  // With only lcError selected, the successful login and the logout leave no record; only the
  // refused login is counted.
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back().category, lcError);
}

}  // namespace
}  // namespace kdb::testing
