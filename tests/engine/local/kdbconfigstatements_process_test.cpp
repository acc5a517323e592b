// Configuration statements of sessions in several processes on one configuration folder: concurrent
// writers lose nothing, readers see commits at their next refresh, and a writer killed at any moment
// leaves a configuration that the next process opens with the old or the new content.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>

#include "engine/local/local_test_util.h"
#include "local/kdbconfigoperations.h"

namespace kdb::testing {
namespace {

const std::string kAdministratorPassword(kDefaultAdministratorPassword);

// One process's engine and session on `folder`, logged in as Administrator. Never destroyed in a
// child: a child leaves through _exit so that nothing it inherited from the parent is touched.
struct ProcessSession {
  explicit ProcessSession(const std::string& folder) {
    engine.Settings().SetConfigPath(folder);
    session = engine.CreateSession<TestLocalSession>(0);
    session->Connect("host:1", "process", "configuration process test");
    session->Login("Administrator", kAdministratorPassword);
  }
  // The users whose names start with `prefix`, as the file holds them now.
  std::set<std::string> UsersNamed(const std::string& prefix) {
    std::set<std::string> names;
    session->ConfigManager()->BeginRead();
    TKDBUsers& users = session->Config()->Users();
    for (int32_t i = 0; i < users.Count(); ++i) {
      if (users.At(i).Name().rfind(prefix, 0) == 0) names.insert(users.At(i).Name());
    }
    session->ConfigManager()->EndRead();
    return names;
  }
  TKDBEngineManager engine;
  TestLocalSession* session = nullptr;
};

TKDBUserParams NewUser(const std::string& name) {
  TKDBUserParams params;
  params.name = name;
  params.properties.password = "Secret-" + name;
  return params;
}

// Creates `count` users named <prefix><i>, writing one byte to `report` (when >= 0) after each commit.
[[noreturn]] void RunCreator(const std::string& folder, const std::string& prefix, int32_t count, int report) {
  try {
    auto* process = new ProcessSession(folder);  // never freed: see ProcessSession
    for (int32_t i = 0; i < count; ++i) {
      kdb::CreateUser(*process->session, NewUser(prefix + std::to_string(i)));
      if (report >= 0 && write(report, "x", 1) != 1) _exit(3);
    }
    _exit(0);
  } catch (...) {
    _exit(2);
  }
}

TEST(ConfigStatementsProcessTest, ConcurrentCreatorsLoseNothingAndReadersSeeCommits) {
  TempFolder folder;
  ProcessSession reader(folder.Path());
  constexpr int32_t kPerProcess = 200;
  pid_t children[2];
  for (int k = 0; k < 2; ++k) {
    children[k] = fork();
    ASSERT_GE(children[k], 0);
    if (children[k] == 0) RunCreator(folder.Path(), "P" + std::to_string(k) + "U", kPerProcess, -1);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // The reader opened the configuration before the writers started; its next read sees all of them.
  EXPECT_EQ(reader.UsersNamed("P0U").size(), static_cast<size_t>(kPerProcess));
  EXPECT_EQ(reader.UsersNamed("P1U").size(), static_cast<size_t>(kPerProcess));
  std::set<int32_t> numbers;
  TKDBUsers& users = reader.session->Config()->Users();
  for (int32_t i = 0; i < users.Count(); ++i) numbers.insert(users.At(i).UserNumber());
  EXPECT_EQ(numbers.size(), static_cast<size_t>(users.Count()));  // every user number is distinct
}

// A writer is killed after a random number of commits, with a random extra delay (busy wait, so that
// the kill lands anywhere in the next commit). Each time a new process must open the configuration and
// find exactly the commits that completed (those reported, plus possibly the one in flight), and must
// be able to write to it.
TEST(ConfigStatementsProcessTest, WriterKilledWhileCommittingLeavesOldOrNewContent) {
  TempFolder folder;
  { ProcessSession creator(folder.Path()); }
  std::mt19937 random(20261216);
  constexpr int kRounds = 60;
  size_t expected_before = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string prefix = "K" + std::to_string(round) + "U";
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      RunCreator(folder.Path(), prefix, 1000000, report[1]);
    }
    close(report[1]);
    size_t acknowledged = 0;
    const int wanted = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < wanted; ++i) {
      ASSERT_TRUE(ReadByte(report[0])) << "round " << round;
      ++acknowledged;
    }
    const auto spin = std::chrono::microseconds(random() % 3000);
    const auto until = std::chrono::steady_clock::now() + spin;
    while (std::chrono::steady_clock::now() < until) {
    }
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    while (ReadByte(report[0], std::chrono::milliseconds(0))) ++acknowledged;
    close(report[0]);

    ProcessSession next(folder.Path());
    const size_t found = next.UsersNamed(prefix).size();
    EXPECT_TRUE(found == acknowledged || found == acknowledged + 1)
        << "round " << round << ": " << found << " users found, " << acknowledged << " commits reported";
    kdb::CreateUser(*next.session, NewUser("After" + std::to_string(round)));
    EXPECT_EQ(next.UsersNamed("After").size(), expected_before + 1);
    expected_before = next.UsersNamed("After").size();
  }
}

}  // namespace
}  // namespace kdb::testing
