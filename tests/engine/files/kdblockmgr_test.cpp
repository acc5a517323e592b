// Lock managers of several sessions of one process on the same lock files (disk files, except where
// a memory manager counts the tries). Conflicts between processes are tested by the lock peer tests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "engine/files/files_test_util.h"
#include "engine/files/kdblocktest.h"
#include "files/kdblockmgr.h"

namespace kdb {
namespace {

using testing::DatabaseSession;
using testing::EngineErrorOf;

// Used wherever a request is expected to fail, so that each expected conflict gives up after a
// short wait instead of running through the kind's default retries.
constexpr int32_t kShortWait = 50;  // milliseconds: conflicts fail quickly

// Each test has its own folder, so tests never share a lock file. Every session in a test goes
// through the same disk manager, files_.
class LockManagerTest : public ::testing::Test {
 protected:
  // The fields are the folder, base name, extension and session folder. With the last one empty,
  // the lock file sits in the database folder itself, at LockFilePath.
  TKDBLockFileLocation Location() const { return {folder_.Path(), "KDBDatabase", ".KDBLck", ""}; }
  std::string LockFilePath() const { return folder_.File("KDBDatabase.KDBLck"); }
  // session_slots, when given, is a configuration lock manager whose slot number the new session
  // tries to reuse first. Connect runs here, so every returned session already holds a slot.
  std::unique_ptr<DatabaseSession> Open(const TKDBLockManager* session_slots = nullptr) {
    auto session = std::make_unique<DatabaseSession>(files_, Location(), session_slots);
    session->locks.Connect();
    return session;
  }

  testing::TempFolder folder_;
  testing::TestOSFileManager files_;
};

// Sessions get slots in the order they connect, starting at 1.
TEST_F(LockManagerTest, SharedAndExclusiveBetweenSessions) {
  auto a = Open();
  auto b = Open();
  EXPECT_EQ(a->locks.GetSlot(), 1);
  EXPECT_EQ(b->locks.GetSlot(), 2);

  EXPECT_TRUE(a->locks.LockObject(a->customers, lkShared));
  // LockObject returns true only when it takes a new lock. A second shared request from the holder
  // returns false and adds no count, so a single unlock frees it.
  EXPECT_FALSE(a->locks.LockObject(a->customers, lkShared)) << "held already: nothing to do";
  EXPECT_EQ(EngineErrorOf(300, [&] { b->locks.LockObject(b->customers, lkExclusive, kShortWait); }),
            "Cannot lock the table Customers in the database QuillonDB for exclusive access");
  // A refused request leaves no kind behind on b's object.
  EXPECT_EQ(b->customers.HeldKinds(), 0);
  // Even the holder's own session cannot turn its shared lock into an exclusive one.
  EXPECT_EQ(EngineErrorOf(300, [&] { a->locks.LockObject(a->customers, lkExclusive); }),
            "Cannot lock the table Customers in the database QuillonDB for exclusive access")
      << "shared is not upgraded to exclusive";
  EXPECT_TRUE(b->locks.LockObject(b->orders, lkShared)) << "another table is free";

  // One release of a shared lock taken once (the second request did nothing) frees it.
  a->locks.UnlockObject(a->customers, lkShared);
  EXPECT_EQ(a->customers.HeldKinds(), 0);
  // A timeout of 0 means exactly one try.
  EXPECT_TRUE(b->locks.LockObject(b->customers, lkExclusive, 0));
  EXPECT_EQ(EngineErrorOf(300, [&] { a->locks.LockObject(a->customers, lkShared, kShortWait); }),
            "Cannot lock the table Customers in the database QuillonDB for shared access");
  EXPECT_EQ(EngineErrorOf(300, [&] { b->locks.LockObject(b->customers, lkShared); }),
            "Cannot lock the table Customers in the database QuillonDB for shared access")
      << "shared while holding exclusive";
}

// Readers share the read lock and keep writers out. A write lock needs the session to hold a
// transaction first; without one, LockObject returns false and locks nothing.
TEST_F(LockManagerTest, ReadersKeepWritersOut) {
  auto reader = Open();
  auto writer = Open();
  auto other_reader = Open();

  EXPECT_FALSE(writer->locks.LockObject(writer->customers, lkWrite)) << "writes happen inside a transaction";
  EXPECT_TRUE(reader->locks.LockObject(reader->customers, lkRead));
  ASSERT_TRUE(writer->locks.LockObject(writer->customers, lkTransaction));
  EXPECT_EQ(EngineErrorOf(300, [&] { writer->locks.LockObject(writer->customers, lkWrite, kShortWait); }),
            "Cannot lock the table Customers in the database QuillonDB for write access");
  EXPECT_TRUE(other_reader->locks.LockObject(other_reader->customers, lkRead)) << "readers share";

  reader->locks.UnlockObject(reader->customers, lkRead);
  other_reader->locks.UnlockObject(other_reader->customers, lkRead);
  // The write lock succeeds only after both readers have let go.
  EXPECT_TRUE(writer->locks.LockObject(writer->customers, lkWrite, 0));
  EXPECT_EQ(EngineErrorOf(300, [&] { reader->locks.LockObject(reader->customers, lkRead, kShortWait); }),
            "Cannot lock the table Customers in the database QuillonDB for read access");
  writer->locks.UnlockObject(writer->customers, lkWrite);
  EXPECT_TRUE(reader->locks.LockObject(reader->customers, lkRead, 0));
}

// A database transaction and a table transaction conflict in either order. A refused request
// leaves the transaction counts at 0.
TEST_F(LockManagerTest, DatabaseTransactionConflictsWithTableTransactions) {
  auto a = Open();
  auto b = Open();

  ASSERT_TRUE(a->locks.LockObject(a->database, lkTransaction));
  EXPECT_EQ(EngineErrorOf(300, [&] { b->locks.LockObject(b->orders, lkTransaction, kShortWait); }),
            "Cannot lock the table Orders in the database QuillonDB for transaction access");
  EXPECT_EQ(b->orders.TransactionCount(), 0) << "the count goes back down when the lock fails";
  a->locks.UnlockObject(a->database, lkTransaction);

  ASSERT_TRUE(b->locks.LockObject(b->orders, lkTransaction, 0));
  EXPECT_EQ(EngineErrorOf(300, [&] { a->locks.LockObject(a->database, lkTransaction, kShortWait); }),
            "Cannot lock the database QuillonDB for transaction access");
  EXPECT_EQ(a->database.TransactionCount(), 0);
  EXPECT_EQ(a->orders.TransactionCount(), 0);
  // a's refused database request left nothing behind, so its transaction on Customers still
  // succeeds while b holds only Orders.
  EXPECT_TRUE(a->locks.LockObject(a->customers, lkTransaction, 0)) << "tables are locked one by one";
}

// Transaction locks nest by count. Only the first request locks bytes and returns true, and only
// the unlock that brings the count to 0 releases them. A write lock is granted only once the count
// is back at 1.
TEST_F(LockManagerTest, NestedTransactionsUnlockAtTheOutermostLevel) {
  auto a = Open();
  auto b = Open();
  EXPECT_TRUE(a->locks.LockObject(a->customers, lkTransaction));
  EXPECT_FALSE(a->locks.LockObject(a->customers, lkTransaction));
  EXPECT_EQ(a->customers.TransactionCount(), 2);
  EXPECT_FALSE(a->locks.LockObject(a->customers, lkWrite)) << "writes wait for the outermost level";
  a->locks.UnlockObject(a->customers, lkTransaction);
  EXPECT_TRUE(a->customers.Holds(lkTransaction));
  // At count 1 a still holds the bytes, so b's single try fails. The error text is ignored.
  EngineErrorOf(300, [&] { b->locks.LockObject(b->customers, lkTransaction, 0); });
  EXPECT_TRUE(a->locks.LockObject(a->customers, lkWrite));
  a->locks.UnlockObject(a->customers, lkWrite);
  a->locks.UnlockObject(a->customers, lkTransaction);
  EXPECT_EQ(a->customers.TransactionCount(), 0);
  // An extra unlock at count 0 leaves the count at 0.
  a->locks.UnlockObject(a->customers, lkTransaction);
  EXPECT_EQ(a->customers.TransactionCount(), 0) << "never below 0";
  EXPECT_TRUE(b->locks.LockObject(b->customers, lkTransaction, 0));
}

// A database lock shows as held on its tables without being their own kind, so OwnKinds stays 0. A
// table request then only counts. Table unlocks leave that hold in place, and only the database
// unlocks free the ranges.
TEST_F(LockManagerTest, DatabaseLocksPassToItsTables) {
  auto a = Open();
  auto b = Open();

  ASSERT_TRUE(a->locks.LockObject(a->database, lkTransaction));
  EXPECT_TRUE(a->customers.Holds(lkTransaction));
  EXPECT_EQ(a->customers.OwnKinds(), 0);
  EXPECT_FALSE(a->locks.LockObject(a->customers, lkTransaction)) << "nested: counted, nothing locked";
  EXPECT_EQ(a->customers.TransactionCount(), 2);
  ASSERT_TRUE(a->locks.LockObject(a->database, lkWrite));
  EXPECT_TRUE(a->orders.Holds(lkWrite));
  EXPECT_FALSE(a->locks.LockObject(a->orders, lkWrite));
  // b's read is blocked because the database's write range covers every table's read byte, as the
  // layout test shows.
  EXPECT_EQ(EngineErrorOf(300, [&] { b->locks.LockObject(b->orders, lkRead, kShortWait); }),
            "Cannot lock the table Orders in the database QuillonDB for read access")
      << "the database's write range covers every table's read byte";

  // Releasing the tables never touches the database's ranges.
  a->locks.UnlockObject(a->orders, lkWrite);
  // Unlocking the tables here takes only the counts and kinds they added themselves, so both
  // tables keep what the database gave them.
  a->locks.UnlockObject(a->customers, lkTransaction);
  EXPECT_TRUE(a->customers.Holds(lkTransaction));
  EXPECT_TRUE(a->orders.Holds(lkWrite));
  a->locks.UnlockObject(a->database, lkWrite);
  a->locks.UnlockObject(a->database, lkTransaction);
  for (const TKDBLockable* object : {&a->database, &a->customers, &a->orders}) {
    EXPECT_EQ(object->HeldKinds(), 0);
    EXPECT_EQ(object->TransactionCount(), 0);
  }
  // No range is left, so the table unlocks freed nothing of the database's, and the database
  // unlocks freed everything.
  EXPECT_TRUE(a->locks.HeldRanges().empty());
  EXPECT_TRUE(b->locks.LockObject(b->orders, lkRead, 0));
}

TEST_F(LockManagerTest, RetriesUntilTheAttemptsOrTheTimeoutRunOut) {
  // The memory manager counts every lock try in tries, which is reset before each case.
  testing::CountingMemoryFileManager memory;
  // With a session folder in the location, the lock file lives in that folder rather than in
  // /data.
  const TKDBLockFileLocation location{"/data", "KDBDatabase", ".KDBLck", "/sessions/Session1"};
  DatabaseSession a(memory, location);
  DatabaseSession b(memory, location);
  EXPECT_EQ(a.locks.LockFilePath(), "/sessions/Session1/KDBDatabase.KDBLck");
  a.locks.Connect();
  b.locks.Connect();
  EXPECT_TRUE(memory.FileExists("/sessions/Session1/KDBDatabase.KDBLck"));
  ASSERT_TRUE(a.locks.LockObject(a.customers, lkShared));

  using Clock = std::chrono::steady_clock;
  memory.tries = 0;
  auto start = Clock::now();
  EngineErrorOf(300, [&] { b.locks.LockObject(b.customers, lkExclusive); });
  // The default for exclusive is a first try plus 256 retries, with at least 3 ms of sleep before
  // each retry, so at least 768 ms in all.
  EXPECT_EQ(memory.tries, 1 + 256);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(256 * 3));

  memory.tries = 0;
  EngineErrorOf(300, [&] { b.locks.LockObject(b.customers, lkExclusive, 0); });
  EXPECT_EQ(memory.tries, 1) << "timeout 0: one try";

  ASSERT_TRUE(a.locks.LockObject(a.orders, lkRead));
  ASSERT_TRUE(b.locks.LockObject(b.orders, lkTransaction));
  memory.tries = 0;
  start = Clock::now();
  // With a 30 ms timeout the clock ends the retries: at most 1 + 30/3 = 11 tries when every sleep
  // lasts at least 3 ms.
  EngineErrorOf(300, [&] { b.locks.LockObject(b.orders, lkWrite, 30); });
  EXPECT_GE(memory.tries, 2);
  EXPECT_LE(memory.tries, 1 + 30 / 3) << "every sleep lasts at least 3 ms";
  // The write kind's default of 32,768 attempts would take far longer, so finishing within 2 s
  // shows the timeout cut them short.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "not the 32,768 attempts of a write";

  // SetLockRetry replaces the kind's defaults for this object only. Its 4 attempts give 1 + 4 = 5
  // tries.
  b.orders.SetLockRetry(lkWrite, {4, 0});
  memory.tries = 0;
  EngineErrorOf(300, [&] { b.locks.LockObject(b.orders, lkWrite); });
  EXPECT_EQ(memory.tries, 5) << "the object's own attempt count";
}

// Slots 1 to 4096 are handed out in order. The 4097th Connect raises 504, stays disconnected and
// closes the lock file it opened.
TEST_F(LockManagerTest, The4097thSessionFindsNoSlot) {
  TKDBNamedLockable configuration("configuration", "KDBConfig", LockRegionsOf(ltConfiguration));
  const TKDBLockFileLocation location{folder_.Path(), "KDBConfig", ".KDBLck", ""};
  std::vector<std::unique_ptr<TKDBConfigLockManager>> sessions;
  for (int32_t slot = 1; slot <= 4096; ++slot) {
    sessions.push_back(std::make_unique<TKDBConfigLockManager>(configuration, files_, location));
    sessions.back()->Connect();
    ASSERT_EQ(sessions.back()->GetSlot(), slot);
  }
  TKDBConfigLockManager extra(configuration, files_, location);
  EXPECT_EQ(EngineErrorOf(504, [&] { extra.Connect(); }),
            "The maximum number of concurrent sessions (4096) has been reached");
  EXPECT_FALSE(extra.IsConnected());
  EXPECT_EQ(extra.LockFile(), nullptr) << "the lock file is closed again";

  sessions.front().reset();
  sessions.back().reset();
  // The last argument marks a system session, which searches from slot 4096 downward. Once slots 1
  // and 4096 are freed, it takes 4096 and the ordinary session takes 1.
  TKDBConfigLockManager system(configuration, files_, location, true);
  system.Connect();
  EXPECT_EQ(system.GetSlot(), 4096) << "system sessions search from the top";
  extra.Connect();
  EXPECT_EQ(extra.GetSlot(), 1);
}

// A database session given a configuration manager asks for the same slot number in the database's
// lock file. If that number is taken there, any free slot will do.
TEST_F(LockManagerTest, DatabasesReuseTheConfigurationSlot) {
  TKDBNamedLockable configuration("configuration", "KDBConfig", LockRegionsOf(ltConfiguration));
  const TKDBLockFileLocation config_location{folder_.Path(), "KDBConfig", ".KDBLck", ""};
  TKDBConfigLockManager first(configuration, files_, config_location);
  TKDBConfigLockManager second(configuration, files_, config_location);
  first.Connect();
  second.Connect();
  ASSERT_EQ(second.GetSlot(), 2);

  auto of_second = Open(&second);
  EXPECT_EQ(of_second->locks.GetSlot(), 2);
  auto unrelated = Open();
  // unrelated has no configuration manager, so it takes the lowest free slot, 1, and that leaves
  // slot 1 busy for of_first.
  EXPECT_EQ(unrelated->locks.GetSlot(), 1);
  // The first session's number is taken in this lock file (by a session of another configuration):
  // any free slot will do.
  auto of_first = Open(&first);
  EXPECT_TRUE(of_first->locks.IsConnected());
  // Slot 1 is held by unrelated and slot 2 by of_second, so 3 is the lowest free slot.
  EXPECT_EQ(of_first->locks.GetSlot(), 3);
}

// The first Connect creates the lock file, and it is hidden. The file stays at 0 bytes after
// locking, because locks are byte ranges, not data. DeleteLockFile disconnects, and it removes the
// file only once no other session has it open.
TEST_F(LockManagerTest, LockFileIsCreatedHiddenAndNeverWritten) {
  EXPECT_FALSE(std::filesystem::exists(LockFilePath()));
  auto a = Open();
  auto b = Open();
  ASSERT_NE(a->locks.LockFile(), nullptr);
  EXPECT_EQ(a->locks.LockFile()->Name(), LockFilePath());
  EXPECT_TRUE(a->locks.LockFile()->IsHidden());
  EXPECT_FALSE(a->database.IsReadOnly());
  a->locks.LockObject(a->database, lkTransaction);
  a->locks.LockObject(a->customers, lkShared);
  EXPECT_EQ(std::filesystem::file_size(LockFilePath()), 0u);

  a->locks.DeleteLockFile();
  EXPECT_FALSE(a->locks.IsConnected());
  EXPECT_TRUE(std::filesystem::exists(LockFilePath())) << "still open in another session: left alone";
  b->locks.DeleteLockFile();
  EXPECT_FALSE(std::filesystem::exists(LockFilePath()));
}

// Every kind on the database and a table, requested and released: nothing may be locked or raised.
void ExpectNoLocksTaken(DatabaseSession& session) {
  // With timeout 0, every kind must return false on both objects and raise nothing, and the counts
  // must stay at 0.
  for (TKDBLockable* object : {&session.database, &session.customers}) {
    for (TKDBLockKind kind : {lkShared, lkRead, lkTransaction, lkWrite, lkExclusive}) {
      EXPECT_FALSE(session.locks.LockObject(*object, kind, 0)) << LockKindName(kind);
    }
    EXPECT_EQ(object->HeldKinds(), 0);
    EXPECT_EQ(object->TransactionCount(), 0);
    // Unlocking kinds that were never held must raise nothing and leave no range behind.
    for (TKDBLockKind kind : {lkExclusive, lkWrite, lkTransaction, lkRead, lkShared}) {
      session.locks.UnlockObject(*object, kind);
    }
  }
  EXPECT_TRUE(session.locks.HeldRanges().empty());
}

TEST_F(LockManagerTest, ReadOnlyLockFileMakesTheDatabaseReadOnly) {
  { std::ofstream(LockFilePath()).flush(); }
  // Without write permission on the lock file, the database is read-only. The session still
  // connects and gets slot 1, but its only range is its slot byte.
  ASSERT_EQ(chmod(LockFilePath().c_str(), 0444), 0);
  auto a = Open();
  EXPECT_TRUE(a->database.IsReadOnly());
  EXPECT_TRUE(a->locks.IsConnected());
  EXPECT_EQ(a->locks.GetSlot(), 1);
  ExpectNoLocksTaken(*a);
  ASSERT_NE(a->locks.LockFile(), nullptr);
  EXPECT_EQ(a->locks.LockFile()->Locks().size(), 1u) << "only the slot byte";
}

TEST_F(LockManagerTest, LockFileThatCannotBeCreatedMakesTheDatabaseReadOnly) {
  // A folder in the lock file's place: creating the file fails for every user, also for root.
  std::filesystem::create_directory(LockFilePath());
  // Connect succeeds with no lock file at all, and the database is marked read-only instead of
  // raising an error.
  auto a = Open();
  EXPECT_TRUE(a->database.IsReadOnly());
  EXPECT_TRUE(a->locks.IsConnected());
  EXPECT_EQ(a->locks.LockFile(), nullptr);
  ExpectNoLocksTaken(*a);
}

TEST_F(LockManagerTest, DatabaseFolderWithoutWritePermissionOpensReadOnly) {
  // Root ignores permission bits, so the folder would not refuse the lock file.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root; the folder-in-the-way test covers this";
  ASSERT_EQ(chmod(folder_.Path().c_str(), 0555), 0);
  auto a = Open();
  // Permissions are restored before any check, so a failing check below cannot leave the folder
  // unwritable.
  chmod(folder_.Path().c_str(), 0755);
  EXPECT_TRUE(a->database.IsReadOnly());
  ExpectNoLocksTaken(*a);
}

// A temporary database's Connect opens no lock file, and every request does nothing. In a normal
// database, the temporary table uses table 5's regions, the same ones Customers uses, so b's
// exclusive lock on Customers proves that scratch locked nothing.
TEST_F(LockManagerTest, TemporaryObjectsAreNeverLocked) {
  DatabaseSession temporary(files_, Location());
  temporary.database.SetTemporary(true);
  temporary.locks.Connect();
  EXPECT_EQ(temporary.locks.LockFile(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(LockFilePath())) << "a temporary database has no lock file";
  ExpectNoLocksTaken(temporary);

  auto a = Open();
  auto b = Open();
  TKDBNamedLockable scratch("table", "Scratch", LockRegionsOf(ltTable, 5), &a->database);
  scratch.SetTemporary(true);
  EXPECT_FALSE(a->locks.LockObject(scratch, lkExclusive));
  EXPECT_TRUE(b->locks.LockObject(b->customers, lkExclusive, 0)) << "the temporary table locked nothing";
}

// Table 4097 has out_of_range regions, so its requests raise 300 instead of returning false, and a
// refused transaction is not counted. A role built with ltNone has no regions, so its requests
// just return false.
TEST_F(LockManagerTest, ObjectsWithoutAPlaceInTheLayout) {
  auto a = Open();
  TKDBNamedLockable big("table", "Big", LockRegionsOf(ltTable, 4097), &a->database);
  EXPECT_EQ(EngineErrorOf(300, [&] { a->locks.LockObject(big, lkShared); }),
            "Cannot lock the table Big in the database QuillonDB for shared access");
  EXPECT_EQ(EngineErrorOf(300, [&] { a->locks.LockObject(big, lkTransaction, 0); }),
            "Cannot lock the table Big in the database QuillonDB for transaction access");
  EXPECT_EQ(big.TransactionCount(), 0) << "a refused transaction lock is not counted";
  EXPECT_TRUE(a->locks.HeldRanges().empty());

  TKDBNamedLockable role("role", "Cashiers", LockRegionsOf(ltNone));
  for (TKDBLockKind kind : {lkShared, lkExclusive, lkRead}) EXPECT_FALSE(a->locks.LockObject(role, kind));
  EXPECT_EQ(role.HeldKinds(), 0);
  EXPECT_TRUE(a->locks.HeldRanges().empty());
}

// Unlocking a range the file no longer holds raises 301, and the object's kind is still cleared.
TEST_F(LockManagerTest, FailedReleaseRaises301) {
  auto a = Open();
  ASSERT_TRUE(a->locks.LockObject(a->customers, lkExclusive));
  ASSERT_TRUE(a->locks.LockObject(a->database, lkShared));
  // Take the ranges away behind the manager's back.
  TKDBFile* file = a->locks.LockFile();
  // Customers uses table 5's regions. Each session's shared database lock is one byte at
  // kDatabaseSharedOffset plus slot minus 1.
  ASSERT_TRUE(file->UnlockRange(LockRegionsOf(ltTable, 5).shared_exclusive.offset, 4096));
  ASSERT_TRUE(file->UnlockRange(kDatabaseSharedOffset + a->locks.GetSlot() - 1, 1));

  EXPECT_EQ(EngineErrorOf(301, [&] { a->locks.UnlockObject(a->customers, lkExclusive); }),
            "Cannot unlock the table Customers in the database QuillonDB for exclusive access");
  EXPECT_FALSE(a->customers.Holds(lkExclusive));
  EXPECT_EQ(EngineErrorOf(301, [&] { a->locks.UnlockObject(a->database, lkShared); }),
            "Cannot unlock the database QuillonDB for shared access");
  EXPECT_FALSE(a->database.Holds(lkShared));
}

TEST_F(LockManagerTest, DisconnectReleasesWhatTheSessionHolds) {
  auto a = Open();
  auto b = Open();
  ASSERT_TRUE(a->locks.LockObject(a->customers, lkExclusive));
  ASSERT_TRUE(a->locks.LockObject(a->database, lkTransaction));
  ASSERT_TRUE(a->locks.LockObject(a->orders, lkShared));
  // Disconnect frees every range and the slot. The file stays open because b is still connected,
  // and b's slot byte is the only lock left on it.
  a->locks.Disconnect();
  EXPECT_TRUE(a->locks.HeldRanges().empty());
  ASSERT_NE(b->locks.LockFile(), nullptr) << "the file stays open for b";
  EXPECT_EQ(b->locks.LockFile()->Locks().size(), 1u) << "only b's slot byte is left";

  EXPECT_TRUE(b->locks.LockObject(b->customers, lkExclusive, 0));
  EXPECT_TRUE(b->locks.LockObject(b->database, lkTransaction, 0));
  EXPECT_TRUE(b->locks.LockObject(b->orders, lkExclusive, 0));
  auto c = Open();
  // c takes slot 1, which a's disconnect freed.
  EXPECT_EQ(c->locks.GetSlot(), 1) << "a's slot is free again";
}

// LockObjects locks the list in order. When Orders fails, the transaction already taken on
// Customers is released and its count reset, so a can then take Customers with timeout 0.
TEST_F(LockManagerTest, TransactionOverSeveralTablesRollsBackOnFailure) {
  auto a = Open();
  auto b = Open();
  ASSERT_TRUE(a->locks.LockObject(a->orders, lkTransaction));
  TKDBLockable* tables[] = {&b->customers, &b->orders};
  EXPECT_EQ(EngineErrorOf(300, [&] { b->locks.LockObjects(tables, lkTransaction, kShortWait); }),
            "Cannot lock the table Orders in the database QuillonDB for transaction access");
  EXPECT_EQ(b->customers.HeldKinds(), 0);
  EXPECT_EQ(b->customers.TransactionCount(), 0);
  EXPECT_TRUE(a->locks.LockObject(a->customers, lkTransaction, 0)) << "Customers was released again";
}

}  // namespace
}  // namespace kdb
