// Row locks of two table managers (two sessions of this process) on one row file on disk. The lock
// bytes lie far beyond the end of the file. Conflicts between processes are tested by the lock peer
// tests.
#include "files/kdbrowlocks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "engine/files/files_test_util.h"
#include "engine/files/kdblocktest.h"

namespace kdb {
namespace {

using testing::DatabaseSession;

// The largest int32_t value, used as the highest row number. Its lock byte lies at
// kMaxStandardFileSize + 2147483647.
constexpr int32_t kLastRow = 2147483647;

// One session's table manager: its database view (for the table's lock state), its stream on the row
// file and its row locks.
struct TableSession {
  // Members are built in declaration order: database, then stream, then rows. This order matters
  // because rows takes stream->File() and database.customers. A retry count of 0 makes a refused
  // row lock fail at once, with no waiting.
  TableSession(TKDBFileManager& files, const TKDBLockFileLocation& location, const std::string& row_file)
      : database(files, location), stream(files.OpenFile(row_file, false, false, false)),
        rows(stream->File(), database.customers) {
    database.locks.Connect();
    rows.SetRetryCount(0);
  }

  DatabaseSession database;
  std::unique_ptr<TKDBFileStream> stream;
  TKDBRowLocks rows;
};

class RowLocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto stream = files_.CreateFile(RowFile(), false, false, false);
    // A known size of 100 bytes lets the tests show that locking rows never changes the file.
    const std::string content(100, 'r');
    stream->Write(content.data(), static_cast<int32_t>(content.size()));
  }
  std::string RowFile() const { return folder_.File("Customers.KDBTbl"); }
  // Each call builds an independent session on the same folder, lock file location and row file.
  std::unique_ptr<TableSession> Open() {
    return std::make_unique<TableSession>(files_, TKDBLockFileLocation{folder_.Path(), "KDBDatabase", ".KDBLck", ""},
                                          RowFile());
  }

  testing::TempFolder folder_;
  testing::TestOSFileManager files_;
};

// The lock byte of row n is kMaxStandardFileSize + n, so row 1 locks base + 1. The shared file
// object lists the lock bytes of both sessions, sorted: b's row 2 appears in a's list. A row held
// by one session is refused to the other, whatever the cursor.
TEST_F(RowLocksTest, RowsBeyondTheEndOfTheFileConflictOneByOne) {
  auto a = Open();
  auto b = Open();
  EXPECT_EQ(a->rows.RetryCount(), 0);
  EXPECT_TRUE(a->rows.LockRow(1, 1));
  EXPECT_TRUE(a->rows.LockRow(1, kLastRow));
  EXPECT_FALSE(b->rows.LockRow(7, 1));
  EXPECT_FALSE(b->rows.LockRow(7, kLastRow));
  EXPECT_TRUE(b->rows.LockRow(7, 2));
  EXPECT_FALSE(a->rows.LockRow(1, 2));

  const int64_t base = TKDBOSFileManager::kMaxStandardFileSize;
  EXPECT_EQ(a->rows.LockByteOf(1), base + 1);
  std::vector<int64_t> starts;
  for (const TKDBFileLock& lock : a->stream->File().Locks()) starts.push_back(lock.start);
  EXPECT_EQ(starts, (std::vector<int64_t>{base + 1, base + 2, base + kLastRow}));
  EXPECT_EQ(a->stream->GetSize(), 100) << "row locks never touch the file";

  // HeldRow records which cursor locked the row. Unlocking a row that is not held returns false.
  ASSERT_NE(a->rows.HeldRow(1), nullptr);
  EXPECT_EQ(a->rows.HeldRow(1)->CursorHandle(), 1);
  EXPECT_TRUE(a->rows.UnlockRow(1));
  EXPECT_EQ(a->rows.HeldRow(1), nullptr);
  EXPECT_FALSE(a->rows.UnlockRow(1)) << "not held any more";
  EXPECT_TRUE(b->rows.LockRow(7, 1));
}

// With the table locked exclusively, LockRow succeeds without taking a row byte, so HeldCount
// stays 0. UnlockRow then succeeds for any row.
TEST_F(RowLocksTest, TableHeldExclusiveNeedsNoRowLocks) {
  auto a = Open();
  auto b = Open();
  ASSERT_TRUE(a->database.locks.LockObject(a->database.customers, lkExclusive));
  EXPECT_TRUE(a->rows.LockRow(1, 5));
  EXPECT_EQ(a->rows.HeldCount(), 0);
  EXPECT_TRUE(b->rows.LockRow(2, 5)) << "the exclusive holder locked no row byte";
  EXPECT_TRUE(a->rows.UnlockRow(5));
  EXPECT_TRUE(a->rows.UnlockRow(6)) << "nothing to unlock either";
}

// The keep flag takes effect only while the table holds a transaction lock. A kept row stays
// locked after UnlockRow and is counted by KeptCount, not returned by HeldRow, until
// EndTransaction releases it.
TEST_F(RowLocksTest, RowsKeptForTheTransactionStayLockedUntilItEnds) {
  auto a = Open();
  auto b = Open();
  // Outside a transaction the keep flag changes nothing.
  ASSERT_TRUE(a->rows.LockRow(1, 4, true));
  EXPECT_TRUE(a->rows.UnlockRow(4));
  EXPECT_FALSE(a->rows.IsKept(4));

  ASSERT_TRUE(a->database.locks.LockObject(a->database.customers, lkTransaction));
  ASSERT_TRUE(a->rows.LockRow(1, 5, true));
  ASSERT_TRUE(a->rows.LockRow(1, 6));
  EXPECT_TRUE(a->rows.UnlockRow(5));
  EXPECT_TRUE(a->rows.UnlockRow(6));
  EXPECT_TRUE(a->rows.IsKept(5));
  EXPECT_EQ(a->rows.HeldRow(5), nullptr);
  EXPECT_EQ(a->rows.KeptCount(), 1);
  EXPECT_FALSE(b->rows.LockRow(9, 5)) << "kept rows stay locked";
  EXPECT_TRUE(b->rows.LockRow(9, 6));

  // Locking a kept row again takes it back for the new cursor, keeping its flag.
  EXPECT_TRUE(a->rows.LockRow(2, 5));
  ASSERT_NE(a->rows.HeldRow(5), nullptr);
  EXPECT_EQ(a->rows.HeldRow(5)->CursorHandle(), 2);
  EXPECT_TRUE(a->rows.HeldRow(5)->Keep());
  EXPECT_FALSE(a->rows.IsKept(5));
  // Row 5 still carries its keep flag, so this unlock puts it back among the kept rows.
  // EndTransaction then releases it.
  EXPECT_TRUE(a->rows.UnlockRow(5));

  EXPECT_TRUE(a->rows.EndTransaction());
  EXPECT_EQ(a->rows.KeptCount(), 0);
  EXPECT_TRUE(b->rows.LockRow(9, 5));
}

// Cursor 1 holds rows 1 and 3 and cursor 2 holds row 2. UnlockCursorRows(1) frees rows 1 and 3,
// and UnlockAllRows frees row 2 as well.
TEST_F(RowLocksTest, UnlockingTheRowsOfOneCursorOrOfAll) {
  auto a = Open();
  auto b = Open();
  for (auto [cursor, row] : {std::pair{1, 1}, {2, 2}, {1, 3}}) ASSERT_TRUE(a->rows.LockRow(cursor, row));
  EXPECT_TRUE(a->rows.UnlockCursorRows(1));
  EXPECT_EQ(a->rows.HeldCount(), 1);
  EXPECT_TRUE(b->rows.LockRow(5, 1));
  EXPECT_TRUE(b->rows.LockRow(5, 3));
  EXPECT_FALSE(b->rows.LockRow(5, 2));
  EXPECT_TRUE(a->rows.UnlockAllRows());
  EXPECT_EQ(a->rows.HeldCount(), 0);
  EXPECT_TRUE(b->rows.LockRow(5, 2));
}

// Even with the default retries, a row this session already holds is refused at once. The elapsed
// time stays below a single wait.
TEST_F(RowLocksTest, RelockingAnOwnRowFailsWithoutWaiting) {
  auto a = Open();
  a->rows.SetRetryCount(TKDBRowLocks::kDefaultRetryCount);
  a->rows.SetWaitTime(TKDBRowLocks::kDefaultWaitTime);
  ASSERT_TRUE(a->rows.LockRow(1, 8));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(a->rows.LockRow(2, 8));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(TKDBRowLocks::kDefaultWaitTime));
}

// The counting manager counts lock attempts in tries. The defaults are 15 retries and a wait of
// 100. With 3 retries a refused lock makes 4 attempts: the first one plus three retries.
TEST_F(RowLocksTest, RefusedRowsAreRetried) {
  testing::CountingMemoryFileManager memory;
  memory.CreateFile("/db/Customers.KDBTbl", false, false, false);
  TKDBNamedLockable table("table", "Customers", LockRegionsOf(ltTable, 5));
  auto stream_a = memory.OpenFile("/db/Customers.KDBTbl", false, false, false);
  auto stream_b = memory.OpenFile("/db/Customers.KDBTbl", false, false, false);
  TKDBRowLocks a(stream_a->File(), table);
  TKDBRowLocks b(stream_b->File(), table);
  EXPECT_EQ(b.RetryCount(), 15);
  EXPECT_EQ(b.WaitTime(), 100);
  ASSERT_TRUE(a.LockRow(1, 9));
  b.SetRetryCount(3);
  b.SetWaitTime(1);
  memory.tries = 0;
  EXPECT_FALSE(b.LockRow(1, 9));
  EXPECT_EQ(memory.tries, 4);
}

// Destroying session a frees both its kept row 10 and its held row 11 for b.
TEST_F(RowLocksTest, DestroyingTheRowLocksReleasesTheirRows) {
  auto a = Open();
  auto b = Open();
  ASSERT_TRUE(a->database.locks.LockObject(a->database.customers, lkTransaction));
  ASSERT_TRUE(a->rows.LockRow(1, 10, true));
  ASSERT_TRUE(a->rows.UnlockRow(10));  // kept
  ASSERT_TRUE(a->rows.LockRow(1, 11));
  a.reset();
  EXPECT_TRUE(b->rows.LockRow(1, 10));
  EXPECT_TRUE(b->rows.LockRow(1, 11));
}

}  // namespace
}  // namespace kdb
