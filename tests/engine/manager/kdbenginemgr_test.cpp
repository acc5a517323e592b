/*
 * Tests the engine manager: its default and changeable settings, how Start and Stop react when
 * their hooks fail, which file manager each kind of database gets, how timestamps are issued, and
 * the session registry. ExpectEngineError runs an action and checks the EKDBException code and
 * message it raises, and FailingEngine injects failures through the DoStart and DoStop hooks.
 * Sessions come from CreateSession<TestSession>; FreeSession destroys one, and Stop destroys any
 * that remain. A lookup with its lock flag set returns the entry held by the caller, who must
 * Unlock it, and it can also compare the client's address, application name and thread against a
 * TKDBSessionMatch.
 */
#include "manager/kdbenginemgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "frame/kdberror.h"
#include "engine/manager/test_session.h"

namespace kdb::testing {
namespace {

// Fails the test if the action returns normally; any exception other than EKDBException escapes
// and fails the test as uncaught.
template <typename Action>
void ExpectEngineError(int32_t code, const std::string& message, Action action) {
  try {
    action();
    ADD_FAILURE() << "no error raised, expected " << code;
  } catch (const EKDBException& e) {
    EXPECT_EQ(e.ErrorCode(), code);
    EXPECT_EQ(e.ErrorMessage(), message);
  }
}

TEST(EngineSettingsTest, Defaults) {
  TKDBEngineManager engine;
  const TKDBEngineManagerSettings& s = engine.Settings();
  EXPECT_TRUE(s.StandardNullBehavior());
  EXPECT_FALSE(s.LargeFileSupport());
  EXPECT_FALSE(s.ExclusiveFileAccess());
  EXPECT_EQ(s.Signature().size(), 13u);
  EXPECT_EQ(s.EncryptionPassword(), "quirkmantel");
  // The cipher key digest is derived from the default encryption password, checked just above.
  EXPECT_EQ(s.CipherKeyDigest(), TKDBDigest::Of("quirkmantel"));
  EXPECT_EQ(s.AdministratorPassword(), "Pv7Kj3Rx9N");
  EXPECT_EQ(s.ConfigName(), "KDBConfig");
  EXPECT_EQ(s.ConfigExtension(), ".KDBCfg");
  EXPECT_EQ(s.LockExtension(), ".KDBLck");
  EXPECT_EQ(s.LogExtension(), ".KDBLog");
  EXPECT_EQ(s.MaxLogFileSize(), 1048576);
  EXPECT_EQ(s.LogCategories(), kAllLogCategories);
  EXPECT_EQ(s.CatalogName(), "KDBDatabase");
  EXPECT_EQ(s.CatalogExtension(), ".KDBCat");
  EXPECT_EQ(s.TableExtension(), ".KDBTbl");
  EXPECT_EQ(s.TableIndexExtension(), ".KDBIdx");
  EXPECT_EQ(s.TableBlobExtension(), ".KDBBlb");
  EXPECT_EQ(s.TablePublishExtension(), ".KDBPbl");
  EXPECT_EQ(s.ReplacedFileExtension(), ".Old");
  EXPECT_EQ(s.BackupExtension(), ".KDBBkp");
  EXPECT_EQ(s.UpdateExtension(), ".KDBUpd");
  EXPECT_FALSE(s.TempTablesPath().empty());
  EXPECT_TRUE(s.ShowUserPasswords());
}

// Values below 262144 are raised to it, so 100000 becomes 262144, while 300000 is kept as given.
TEST(EngineSettingsTest, MaxLogFileSizeIsClampedToItsMinimum) {
  TKDBEngineManager engine;
  engine.Settings().SetMaxLogFileSize(100000);
  EXPECT_EQ(engine.Settings().MaxLogFileSize(), 262144);
  engine.Settings().SetMaxLogFileSize(300000);
  EXPECT_EQ(engine.Settings().MaxLogFileSize(), 300000);
}

// While the engine is active, a setter throws 408 only when the value really changes.
TEST(EngineSettingsTest, ActiveEngineRefusesChangesButNotEqualValues) {
  TKDBEngineManager engine;
  engine.Start();
  const std::string refused =
      "The engine KestrelDB cannot be open when performing this operation (MODIFY ENGINE)";
  // Catalog names compare without regard to letter case, so this is no change and the stored text
  // keeps its original case.
  engine.Settings().SetCatalogName("kdbdatabase");  // same text in other letter case: no change
  EXPECT_EQ(engine.Settings().CatalogName(), "KDBDatabase");
  ExpectEngineError(408, refused, [&] { engine.Settings().SetCatalogName("Other"); });
  ExpectEngineError(408, refused, [&] { engine.Settings().SetLargeFileSupport(true); });
  // The password compares exactly: other letter case is a change.
  ExpectEngineError(408, refused, [&] { engine.Settings().SetEncryptionPassword("QUIRKMANTEL"); });
  // Once the engine is stopped, the same change is accepted.
  engine.Stop();
  engine.Settings().SetCatalogName("Other");
  EXPECT_EQ(engine.Settings().CatalogName(), "Other");
}

// After a new signature is set, AcceptsSignature admits both the new digest and the default one,
// and rejects any other.
TEST(EngineSettingsTest, ChangedSignatureStillAcceptsTheDefaultOne) {
  TKDBEngineManager engine;
  const TKDBDigest default_digest = engine.Settings().SignatureDigest();
  engine.Settings().SetSignature("my_signature!");
  EXPECT_EQ(engine.Settings().SignatureDigest(), TKDBDigest::Of("my_signature!"));
  EXPECT_TRUE(engine.Settings().AcceptsSignature(default_digest));
  EXPECT_TRUE(engine.Settings().AcceptsSignature(TKDBDigest::Of("my_signature!")));
  EXPECT_FALSE(engine.Settings().AcceptsSignature(TKDBDigest::Of("someone_else!")));
}

class FailingEngine : public TKDBEngineManager {
 public:
  // The fail flags are read inside the hooks, so they can be switched between calls; stops counts
  // every DoStop call.
  bool fail_start = false;
  bool fail_stop = false;
  int stops = 0;

 protected:
  void DoStart() override {
    if (fail_start) throw std::runtime_error("start failed");
  }
  void DoStop() override {
    ++stops;
    // The base DoStop runs before the injected throw, so its cleanup still happens on a failed
    // stop.
    TKDBEngineManager::DoStop();
    if (fail_stop) throw std::runtime_error("stop failed");
  }
};

// A failed DoStart makes Start call DoStop once and pass the exception on, and Active stays false.
TEST(EngineManagerTest, FailedStartRunsStopAndStaysInactive) {
  FailingEngine engine;
  engine.fail_start = true;
  EXPECT_THROW(engine.Start(), std::runtime_error);
  EXPECT_FALSE(engine.Active());
  EXPECT_EQ(engine.stops, 1);
}

// Even when DoStop throws, Stop leaves Active false.
TEST(EngineManagerTest, FailedStopStillLeavesTheEngineInactive) {
  FailingEngine engine;
  engine.Start();
  EXPECT_TRUE(engine.Active());
  engine.fail_stop = true;
  EXPECT_THROW(engine.Stop(), std::runtime_error);
  EXPECT_FALSE(engine.Active());
  engine.fail_stop = false;
}

// Configuration (any letter case) and the cursor cache name always use memory manager B; other
// in-memory databases use A. Disk databases use the OS manager, or the large one once large file
// support is on, which is also when stores use the large manager.
TEST(EngineManagerTest, FileManagerChoice) {
  TKDBEngineManager engine;
  EXPECT_EQ(&engine.ConfigFileManager(), &engine.OSFileManager());
  EXPECT_EQ(&engine.DatabaseFileManager("Shop", true), &engine.MemoryFileManagerA());
  EXPECT_EQ(&engine.DatabaseFileManager("configuration", false), &engine.MemoryFileManagerB());
  EXPECT_EQ(&engine.DatabaseFileManager("__Cursor__Cache", false), &engine.MemoryFileManagerB());
  EXPECT_EQ(&engine.DatabaseFileManager("Shop", false), &engine.OSFileManager());
  engine.Settings().SetLargeFileSupport(true);
  EXPECT_EQ(&engine.DatabaseFileManager("Shop", false), &engine.LargeOSFileManager());
  EXPECT_EQ(&engine.StoreFileManager(), &engine.LargeOSFileManager());
  engine.Settings().SetConfigMemory(true);
  EXPECT_EQ(&engine.ConfigFileManager(), &engine.MemoryFileManagerB());
  // The disk managers follow the engine's exclusive-access setting.
  EXPECT_FALSE(engine.OSFileManager().ExclusiveFileAccess());
  engine.Settings().SetExclusiveFileAccess(true);
  EXPECT_TRUE(engine.OSFileManager().ExclusiveFileAccess());
  EXPECT_TRUE(engine.LargeOSFileManager().ExclusiveFileAccess());
}

// First checks 1000 back-to-back issues, many within the same millisecond. Then 4 threads each
// issue 20000: every thread's list must be in order, and no value may appear twice among all
// 80000.
TEST(EngineTimestampTest, StrictlyIncreasingWithinOneMillisecondAndAcrossThreads) {
  TKDBEngineManager engine;
  int64_t last = engine.IssueTimestamp();
  for (int i = 0; i < 1000; ++i) {
    const int64_t next = engine.IssueTimestamp();
    ASSERT_GT(next, last);
    last = next;
  }

  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  std::vector<std::vector<int64_t>> issued(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) issued[t].push_back(engine.IssueTimestamp());
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<int64_t> all;
  for (const auto& part : issued) {
    EXPECT_TRUE(std::is_sorted(part.begin(), part.end()));
    all.insert(all.end(), part.begin(), part.end());
  }
  std::sort(all.begin(), all.end());
  // Once the list is sorted, any duplicate values sit next to each other, so adjacent_find finds
  // them.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a timestamp was issued twice";
}

// An observed value sets a floor: the next issue is one above it, and an older observation does
// not lower it, so the following issue is future + 2.
TEST(EngineTimestampTest, ObservedTimestampsPushLaterOnesUp) {
  TKDBEngineManager engine;
  const int64_t future = engine.IssueTimestamp() + 3600000;
  engine.ObserveTimestamp(future);
  EXPECT_EQ(engine.IssueTimestamp(), future + 1);
  engine.ObserveTimestamp(future - 10);  // never moves backwards
  EXPECT_EQ(engine.IssueTimestamp(), future + 2);
}

// A hint of 0 takes the lowest free id, starting at 1; a free hint such as 100 is used as given,
// and a hint already taken falls back to the lowest free id, here 3.
TEST(EngineSessionsTest, RegistrationIdsHintsAndFreeing) {
  std::atomic<int> destroyed{0};
  TKDBEngineManager engine;
  TestSession* first = engine.CreateSession<TestSession>(0, &destroyed);
  TestSession* second = engine.CreateSession<TestSession>(0, &destroyed);
  TestSession* hinted = engine.CreateSession<TestSession>(100, &destroyed);
  TestSession* taken_hint = engine.CreateSession<TestSession>(100, &destroyed);
  EXPECT_EQ(first->SessionID(), 1);
  EXPECT_EQ(second->SessionID(), 2);
  EXPECT_EQ(hinted->SessionID(), 100);
  EXPECT_EQ(taken_hint->SessionID(), 3);
  EXPECT_EQ(engine.SessionCount(), 4);

  engine.FreeSession(first);
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(engine.FindSession(1, false), nullptr);
  // The id freed above is handed out again.
  EXPECT_EQ(engine.CreateSession<TestSession>(0, &destroyed)->SessionID(), 1);

  std::vector<int32_t> ids;
  int32_t position = 0;
  while (TKDBEngineSessionManager* s = engine.NextSession(position, false)) ids.push_back(s->SessionID());
  // NextSession walks the sessions in ascending id order.
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 100}));

  engine.Start();
  engine.Stop();  // frees every session
  // Stop destroys the four remaining sessions, which makes five destroyed with the one freed
  // earlier.
  EXPECT_EQ(destroyed.load(), 5);
  EXPECT_EQ(engine.SessionCount(), 0);
}

TEST(EngineSessionsTest, TheRegistryHoldsAtMost4096Sessions) {
  TKDBEngineManager engine;
  // Fills the registry to its 4096 entries; the next registration throws, and the count stays at
  // capacity.
  for (int i = 0; i < TKDBEngineManager::kSessionCapacity; ++i) engine.CreateSession<TestSession>(0);
  try {
    engine.CreateSession<TestSession>(0);
    FAIL() << "the 4097th session was registered";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Handle objects container capacity (4096) exceeded");
  }
  EXPECT_EQ(engine.SessionCount(), TKDBEngineManager::kSessionCapacity);
}

TEST(EngineSessionsTest, LockedLookupWaitsForTheHolderAndChecksTheClient) {
  TKDBEngineManager engine;
  TestSession* session = engine.CreateSession<TestSession>(0);
  session->Connect("pc:42", "Front", "");
  session->client_thread_id = 7;

  ASSERT_EQ(engine.FindSession(session->SessionID(), true), session);  // held by this thread now
  std::atomic<bool> other_got_it{false};
  std::thread other([&] {
    // Address and application name match without regard to letter case, and the client thread id 7
    // must be equal.
    TKDBSessionMatch match{"PC:42", "front", 7, false};
    if (engine.FindSession(session->SessionID(), true, &match) == session) other_got_it = true;
  });
  // The other thread keeps retrying while the entry is locked here.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (std::chrono::steady_clock::now() < deadline) EXPECT_FALSE(other_got_it.load());
  session->Unlock();
  other.join();
  EXPECT_TRUE(other_got_it.load());
  // The lock taken by the other thread is still held after that thread ends; this call releases
  // it.
  session->Unlock();

  TKDBSessionMatch wrong_thread{"pc:42", "Front", 8, false};
  // A different client thread id (8) makes the lookup return nullptr.
  EXPECT_EQ(engine.FindSession(session->SessionID(), true, &wrong_thread), nullptr);
  // A failed match leaves the entry unlocked.
  EXPECT_TRUE(session->TryLock(1, 0));
  session->Unlock();
}

TEST(EngineSessionsTest, TakeOverDropsTheClientOfABusySessionWithTheSameNames) {
  TKDBEngineManager engine;
  TestSession* session = engine.CreateSession<TestSession>(0);
  session->Connect("pc:42", "Front", "");
  session->Lock(1, 0);
  std::thread other([&] {
    // With the last field true, a lookup that finds the session busy under the same address and
    // application name drops that session's client, which dropped counts.
    TKDBSessionMatch match{"pc:42", "Front", 0, true};
    engine.FindSession(session->SessionID(), true, &match);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (session->dropped.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_GT(session->dropped.load(), 0);
  // Unlocking lets the waiting lookup finish so the thread can be joined.
  session->Unlock();
  other.join();
}

TEST(EngineSessionsTest, LockedLookupGivesUpWith506AfterItsAttempts) {
  TKDBEngineManager engine;
  TestSession* session = engine.CreateSession<TestSession>(12);
  session->Lock(1, 0);  // held for the whole test: 3000 attempts of 10 ms must run out
  const auto start = std::chrono::steady_clock::now();
  ExpectEngineError(506, "Cannot lock the session manager (ID: 12)", [&] { engine.FindSession(12, true); });
  // The 29-second bound sits just under the 30 seconds of attempts, leaving room for timing
  // differences.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(29));
  session->Unlock();
}

// Four threads each run 300 rounds of creating, finding with the lock, unlocking, walking and
// freeing at the same time; every thread must find its own session, and the registry must end
// empty.
TEST(EngineSessionsTest, ConcurrentRegistrationLookupAndLocking) {
  TKDBEngineManager engine;
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        TestSession* mine = engine.CreateSession<TestSession>(0);
        const int32_t id = mine->SessionID();
        if (engine.FindSession(id, true) != mine) ++failures;
        mine->Unlock();
        int32_t position = 0;
        // The empty body just walks the whole registry while other threads add and free entries.
        while (engine.NextSession(position, false) != nullptr) {
        }
        engine.FreeSession(mine);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(engine.SessionCount(), 0);
}

}  // namespace
}  // namespace kdb::testing
