// Locks between processes: this test process holds one session, the lockpeer program another on the
// same database folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/files/files_test_util.h"
#include "engine/files/kdblocktest.h"
#include "files/kdbrowlocks.h"
#include "lockpeer/lockpeer_client.h"

namespace kdb {
namespace {

using testing::DatabaseSession;
using testing::EngineErrorOf;
using testing::LockPeer;

// Attempts that are expected to be refused wait this long before failing. Attempts expected to
// succeed pass 0, which means a single try.
constexpr int32_t kShortWait = 50;  // milliseconds

class LockProcessTest : public ::testing::Test {
 protected:
  // The lock file is KDBDatabase.KDBLck in the temporary folder, the same path LockFilePath
  // returns.
  TKDBLockFileLocation Location() const { return {folder_.Path(), "KDBDatabase", ".KDBLck", ""}; }
  std::string LockFilePath() const { return folder_.File("KDBDatabase.KDBLck"); }
  std::string RowFile() const { return folder_.File("Customers.KDBTbl"); }
  // The row file needs real content because row locks are taken on the file. The later tests lock
  // rows past its 100 bytes.
  void MakeRowFile() { testing::WriteWholeFile(RowFile(), std::string(100, 'r')); }

  testing::TempFolder folder_;
  testing::TestOSFileManager files_;
};

TEST_F(LockProcessTest, KilledHolderLosesItsLocksAtOnce) {
  MakeRowFile();
  LockPeer peer;
  ASSERT_EQ(peer.Ask("open " + folder_.Path()), "ok 1 0");
  ASSERT_EQ(peer.Ask("lock table5 exclusive -1"), "ok 1");
  ASSERT_EQ(peer.Ask("lock database transaction -1"), "ok 1");
  ASSERT_EQ(peer.Ask("rows " + RowFile()), "ok");
  ASSERT_EQ(peer.Ask("lockrow 3"), "ok 1");

  DatabaseSession me(files_, Location());
  me.locks.Connect();
  // The peer connected first and holds slot 1, so this session gets the next one.
  EXPECT_EQ(me.locks.GetSlot(), 2);
  auto row_stream = files_.OpenFile(RowFile(), false, false, false);
  TKDBRowLocks rows(row_stream->File(), me.customers);
  // With no retries, a refused row lock returns false at once.
  rows.SetRetryCount(0);
  // The peer holds an exclusive lock on table5, which is Customers, so even a shared request is
  // refused with error 300.
  EXPECT_EQ(EngineErrorOf(300, [&] { me.locks.LockObject(me.customers, lkShared, kShortWait); }),
            "Cannot lock the table Customers in the database QuillonDB for shared access");
  // The peer's database transaction lock keeps a table transaction out, as the conflict table
  // below also shows. Only the error is required here, not its text.
  EngineErrorOf(300, [&] { me.locks.LockObject(me.orders, lkTransaction, kShortWait); });
  EXPECT_FALSE(rows.LockRow(1, 3));

  peer.Kill();
  // One try each: the locks must be gone the moment the process is.
  EXPECT_TRUE(me.locks.LockObject(me.customers, lkShared, 0));
  EXPECT_TRUE(me.locks.LockObject(me.orders, lkTransaction, 0));
  EXPECT_TRUE(rows.LockRow(1, 3));
  // A new session gets slot 1, which shows that the killed peer's slot was released along with its
  // locks.
  DatabaseSession next(files_, Location());
  next.locks.Connect();
  EXPECT_EQ(next.locks.GetSlot(), 1) << "the peer's slot is free";
}

struct Step {
  const char* object;  // "database", "table5" (Customers) or "table6" (Orders)
  TKDBLockKind kind;
};

struct ConflictCase {
  const char* name;
  std::vector<Step> peer;  // taken by the peer, in order
  std::vector<Step> mine;  // taken here in order; all but the last must be granted
  const char* refusal;     // the error text of the last step, or null when it is granted
};

// Maps the peer's object names onto this session's lockables. Any name other than "database" and
// "table5" is treated as Orders.
TKDBLockable& ObjectOf(DatabaseSession& session, const std::string& name) {
  if (name == "database") return session.database;
  return name == "table5" ? static_cast<TKDBLockable&>(session.customers) : session.orders;
}

TEST_F(LockProcessTest, KindsConflictAcrossProcessesAsBetweenSessions) {
  const ConflictCase cases[] = {
      {"shared keeps exclusive out", {{"table5", lkShared}}, {{"table5", lkExclusive}},
       "Cannot lock the table Customers in the database QuillonDB for exclusive access"},
      {"shared with shared", {{"table5", lkShared}}, {{"table5", lkShared}}, nullptr},
      {"exclusive keeps shared out", {{"table5", lkExclusive}}, {{"table5", lkShared}},
       "Cannot lock the table Customers in the database QuillonDB for shared access"},
      {"database exclusive keeps database shared out", {{"database", lkExclusive}}, {{"database", lkShared}},
       "Cannot lock the database QuillonDB for shared access"},
      {"read keeps write out", {{"table5", lkRead}}, {{"table5", lkTransaction}, {"table5", lkWrite}},
       "Cannot lock the table Customers in the database QuillonDB for write access"},
      {"read with read", {{"table5", lkRead}}, {{"table5", lkRead}}, nullptr},
      {"write keeps read out", {{"table5", lkTransaction}, {"table5", lkWrite}}, {{"table5", lkRead}},
       "Cannot lock the table Customers in the database QuillonDB for read access"},
      {"database write keeps table read out", {{"database", lkTransaction}, {"database", lkWrite}},
       {{"table6", lkRead}}, "Cannot lock the table Orders in the database QuillonDB for read access"},
      {"database transaction keeps table transaction out", {{"database", lkTransaction}},
       {{"table5", lkTransaction}},
       "Cannot lock the table Customers in the database QuillonDB for transaction access"},
      {"table transaction keeps database transaction out", {{"table6", lkTransaction}},
       {{"database", lkTransaction}}, "Cannot lock the database QuillonDB for transaction access"},
      {"transactions on different tables", {{"table6", lkTransaction}}, {{"table5", lkTransaction}}, nullptr},
  };

  LockPeer peer;
  ASSERT_EQ(peer.Ask("open " + folder_.Path()), "ok 1 0");
  DatabaseSession me(files_, Location());
  me.locks.Connect();
  // All cases share one peer and one session, so each case must leave both holding nothing, or a
  // leftover lock would break the next case.
  for (const ConflictCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Step& step : c.peer) {
      // LockKindName gives the word the peer's request format uses. A wait of -1 is passed, and
      // "ok 1" is the peer's answer for a granted lock.
      ASSERT_EQ(peer.Ask(std::string("lock ") + step.object + " " + std::string(LockKindName(step.kind)) + " -1"),
                "ok 1");
    }
    // The earlier steps are preconditions, such as the transaction lock taken before a write lock.
    // Each must succeed on a single try.
    for (size_t i = 0; i + 1 < c.mine.size(); ++i) {
      ASSERT_TRUE(me.locks.LockObject(ObjectOf(me, c.mine[i].object), c.mine[i].kind, 0));
    }
    const Step& last = c.mine.back();
    if (c.refusal != nullptr) {
      EXPECT_EQ(EngineErrorOf(300, [&] { me.locks.LockObject(ObjectOf(me, last.object), last.kind, kShortWait); }),
                c.refusal);
    } else {
      EXPECT_TRUE(me.locks.LockObject(ObjectOf(me, last.object), last.kind, 0));
    }
    // Locks are released in reverse order, so a write lock goes before the transaction lock it was
    // taken under.
    for (auto step = c.mine.rbegin(); step != c.mine.rend(); ++step) {
      me.locks.UnlockObject(ObjectOf(me, step->object), step->kind);
    }
    for (auto step = c.peer.rbegin(); step != c.peer.rend(); ++step) {
      ASSERT_EQ(peer.Ask(std::string("unlock ") + step->object + " " + std::string(LockKindName(step->kind))), "ok");
    }
    // No ranges are left held, so the next case starts from a clean lock file.
    EXPECT_TRUE(me.locks.HeldRanges().empty());
  }
}

// Rows 7 and 2147483647 lie far past the end of the 100-byte file, yet each still conflicts only
// on its own row: row 8 stays free.
TEST_F(LockProcessTest, RowLocksBeyondTheEndConflictPerRow) {
  MakeRowFile();
  LockPeer peer;
  ASSERT_EQ(peer.Ask("rows " + RowFile()), "ok");
  ASSERT_EQ(peer.Ask("lockrow 7"), "ok 1");
  ASSERT_EQ(peer.Ask("lockrow 2147483647"), "ok 1");

  // A table lockable is built directly from its lock regions, with no database session or slot.
  TKDBNamedLockable table("table", "Customers", LockRegionsOf(ltTable, 5));
  auto row_stream = files_.OpenFile(RowFile(), false, false, false);
  TKDBRowLocks rows(row_stream->File(), table);
  // One retry with a wait of 1 keeps the expected refusals short.
  rows.SetRetryCount(1);
  rows.SetWaitTime(1);
  EXPECT_FALSE(rows.LockRow(1, 7));
  EXPECT_FALSE(rows.LockRow(1, 2147483647));
  EXPECT_TRUE(rows.LockRow(1, 8));
  // The peer answers "ok 0" when its row lock is refused, here because this process holds row 8.
  EXPECT_EQ(peer.Ask("lockrow 8"), "ok 0");
  EXPECT_EQ(peer.Ask("unlockrow 7"), "ok 1");
  EXPECT_TRUE(rows.LockRow(1, 7));
  // Locking rows beyond the end leaves the file's size unchanged.
  EXPECT_EQ(row_stream->GetSize(), 100);
}

TEST_F(LockProcessTest, ReadOnlyDatabaseTakesNoObjectLocks) {
  testing::WriteWholeFile(LockFilePath(), "");
  // A read-only lock file makes the peer connect read-only, which its third answer field shows as
  // 1.
  ASSERT_EQ(chmod(LockFilePath().c_str(), 0444), 0);
  LockPeer peer;
  ASSERT_EQ(peer.Ask("open " + folder_.Path()), "ok 1 1") << "connected read-only";
  for (const char* request : {"lock database shared -1", "lock database transaction -1", "lock database write -1",
                              "lock table5 transaction -1", "lock table5 write -1", "lock table5 read -1",
                              "lock table6 exclusive -1"}) {
    // Each lock request is answered "ok 0", so the read-only peer takes no object locks.
    EXPECT_EQ(peer.Ask(request), "ok 0") << request;
  }

  // With the file writable again, a session of this process sees that the peer holds only its slot.
  ASSERT_EQ(chmod(LockFilePath().c_str(), 0644), 0);
  DatabaseSession me(files_, Location());
  me.locks.Connect();
  EXPECT_FALSE(me.database.IsReadOnly());
  EXPECT_EQ(me.locks.GetSlot(), 2) << "the peer's slot byte is held (as a read lock)";
  // Every kind is granted on a single try, including exclusive locks on the database and both
  // tables. This shows that the read-only peer holds nothing but its slot.
  EXPECT_TRUE(me.locks.LockObject(me.database, lkTransaction, 0));
  EXPECT_TRUE(me.locks.LockObject(me.database, lkWrite, 0));
  EXPECT_TRUE(me.locks.LockObject(me.database, lkExclusive, 0));
  EXPECT_TRUE(me.locks.LockObject(me.orders, lkExclusive, 0));
  EXPECT_TRUE(me.locks.LockObject(me.customers, lkExclusive, 0));
}

}  // namespace
}  // namespace kdb
