// Table files between processes: this test process and the tablepeer program open the same table files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "engine/files/files_test_util.h"
#include "engine/storage/storage_test_util.h"
#include "engine/tables/tables_test_util.h"
#include "engine/test_errors.h"
#include "lockpeer/lockpeer_client.h"
#include "storage/kdbblob.h"
#include "storage/kdbindex.h"
#include "storage/kdbindexnav.h"
#include "storage/kdbrownavigator.h"
#include "storage/kdbrowset.h"
#include "storage/kdbrowvalues.h"
#include "tablepeer/tablepeer_layout.h"
#include "tables/kdbtableverify.h"

namespace kdb {
namespace {

using testing::ErrorOf;
using testing::LockPeer;

// Fixture for one table's storage in a fresh temporary folder. Member order matters: table_ is
// built from folder_ and files_, and values_ from table_.layout, so they must stay declared after
// those members. values_ is one row buffer shared by Insert, NameOf and the tests, so each read or
// write overwrites what the last one left in it.
class TableProcessTest : public ::testing::Test {
 protected:
  // Inserts a row named `name` in one write of its own; returns its number.
  int32_t Insert(TKDBRowsetManager& rows, const std::string& name) {
    // Each insert is a complete write of its own, so the row reaches the files and the peer sees
    // it at its next refresh.
    rows.BeginWrite();
    // Clearing the buffer first keeps columns from an earlier read out of the new row.
    values_.Clear();
    values_.Value(0).SetInteger(rows.NextRowID());
    values_.Value(testing::kItemName).SetString(name);
    // The number returned is the row's slot: 1 for the first row of a new file.
    const int32_t row = rows.Insert(rows.NextVersion(), values_).row;
    rows.EndWrite(false, true);
    return row;
  }
  std::string NameOf(TKDBRowsetManager& rows, int32_t row) {
    // The stamp left by an earlier read or write is reset before each read.
    values_.SetStamp(TKDBRowStamp());
    // "-" marks a row that ReadRow reports as absent, so a freed or unwritten slot shows up in a
    // comparison instead of throwing.
    return rows.ReadRow(row, values_) ? values_.Value(testing::kItemName).GetString() : "-";
  }

  TKDBTableStorage ItemsTable() {
    TKDBTableStorage table;
    table.layout = testing::ItemsLayout();
    table.files = &files_;
    // The folder is given with a trailing separator.
    table.folder = folder_.Path() + "/";
    return table;
  }

  testing::TempFolder folder_;
  TKDBOSFileManager files_;
  TKDBTableStorage table_ = ItemsTable();
  TKDBRowsetRowValues values_{table_.layout};
};

// Each process caches the blocks it has read, so a write by the other process shows only after a
// refresh on the reading side. This holds in both directions.
TEST_F(TableProcessTest, AnotherProcessSeesFlushedBlocksAtItsNextRefresh) {
  TKDBRowsetManager rows(table_);
  rows.CreateFile();
  Insert(rows, "alpha");
  LockPeer peer;
  ASSERT_EQ(peer.Ask("open " + folder_.Path()), "ok 1");
  EXPECT_EQ(peer.Ask("read 1"), "ok alpha");
  EXPECT_EQ(NameOf(rows, 1), "alpha");

  EXPECT_EQ(peer.Ask("update 1 beta"), "ok");
  EXPECT_EQ(peer.Ask("insert gamma"), "ok 2");
  // The peer's update is on disk, but this process still answers from its cache.
  EXPECT_EQ(NameOf(rows, 1), "alpha") << "cached until the next refresh";
  rows.RefreshIfShared();
  // The refresh also picks up the row count: 1 own row plus the peer's gamma gives 2.
  EXPECT_EQ(rows.RowCount(), 2);
  EXPECT_EQ(NameOf(rows, 1), "beta");
  EXPECT_EQ(NameOf(rows, 2), "gamma");

  rows.BeginWrite();
  ASSERT_TRUE(rows.ReadRow(2, values_));
  values_.Value(testing::kItemName).SetString("delta");
  rows.Update(2, values_);
  rows.EndWrite(false, true);
  // The peer answers from its cache until it refreshes. Its refresh answer, 2, is the row count it
  // now sees.
  EXPECT_EQ(peer.Ask("read 2"), "ok gamma");
  EXPECT_EQ(peer.Ask("refresh"), "ok 2");
  EXPECT_EQ(peer.Ask("read 2"), "ok delta");
}

TEST_F(TableProcessTest, AProcessKilledInTheMiddleOfAFlushLeavesTheTableToBeRepaired) {
  {
    // The scope closes this rowset before the peer opens the file, so only the peer writes during
    // the flush.
    TKDBRowsetManager rows(table_);
    rows.CreateFile();
    Insert(rows, "kept");
  }
  {
    LockPeer peer;
    ASSERT_EQ(peer.Ask("open " + folder_.Path()), "ok 1");
    // 30,000 rows of 56 bytes take two runs of at most 1 MiB: the peer stops after the first.
    ASSERT_EQ(peer.Ask("stall 30000 lost"), "flushing");
    peer.Kill();
  }

  TKDBRowsetManager rows(table_);
  // A normal open refuses the file with error 100, because its header still records the unfinished
  // write.
  EXPECT_EQ(ErrorOf([&] { rows.OpenFile(); }),
            std::make_pair(100, std::string("There is an error in the metadata for the table Items (A write "
                                            "operation did not complete and a repair is required)")));
  // With a recording session, repairing and held_exclusive set, OpenFile accepts the flagged file,
  // and Verify's messages are collected in session.lines.
  testing::RecordingSession session;
  table_.session = &session;
  table_.repairing = true;
  table_.held_exclusive = true;
  rows.OpenFile();
  EXPECT_TRUE(rows.WriteInProgress());
  const TKDBVerifyResult repaired = rows.Verify(true);
  // Three findings, all fixed. The count of 30001 that the header claimed is 1 kept row plus the
  // peer's 30,000.
  EXPECT_EQ(repaired.found, 3);
  EXPECT_EQ(repaired.fixed, 3);
  const std::string file = "Verification error for the table Items file " + table_.FileName(tfRows) + " (";
  EXPECT_EQ(session.lines, (std::vector<std::string>{file + "Write interrupted) - Fixed",
                                                     file + "Invalid total row count (30001)) - Fixed",
                                                     "Verifying rows (structure-only)",
                                                     file + "Invalid row count (30001)) - Fixed"}));
  rows.Close();

  // Back in normal mode, the repaired header no longer flags a write, so OpenFile succeeds as it
  // would for any user.
  table_.repairing = false;
  table_.held_exclusive = false;
  rows.OpenFile();
  EXPECT_FALSE(rows.WriteInProgress());
  EXPECT_EQ(rows.Verify(false).found, 0);
  EXPECT_EQ(NameOf(rows, 1), "kept");
  // The first run of the interrupted flush reached the disk; the rest of its rows are gone.
  const int32_t first_run = 1048576 / rows.RowSize();
  EXPECT_EQ(rows.RowCount(), 1 + first_run);
  TKDBRowsetNavigator navigator(rows, values_);
  int32_t live = 0;
  // Walking every live row must give exactly RowCount, so no slot counted by the header is left
  // empty or broken.
  for (bool found = navigator.First(); found; found = navigator.Next()) ++live;
  EXPECT_EQ(live, rows.RowCount());
  // The next free slot follows the surviving rows: 18724 + 2 = 18726 with 56-byte rows.
  EXPECT_EQ(Insert(rows, "after"), first_run + 2);
}

TEST_F(TableProcessTest, AProcessKilledInTheMiddleOfAnIndexFlushLeavesTheIndexToBeRepaired) {
  {
    TKDBRowsetManager rows(table_);
    TKDBIndexManager indexes(table_);
    rows.CreateFile();
    indexes.CreateFile();
    const int32_t row = Insert(rows, "kept");
    indexes.BeginWrite();
    // Key 0 of the row goes in through its own index write, so the index file starts consistent
    // with one entry.
    indexes.AddKey(0, values_, row);
    indexes.EndWrite(false, true);
  }
  {
    LockPeer peer;
    ASSERT_EQ(peer.Ask("open " + folder_.Path()), "ok 1");
    // 30,000 names of 33 bytes an entry fill far more than the 256 pages of a first run of 1 MiB.
    ASSERT_EQ(peer.Ask("istall 30000 lost"), "flushing");
    peer.Kill();
  }

  TKDBRowsetManager rows(table_);
  rows.OpenFile();
  // The peer flushed its rows before the index flush it was killed in, so only the index file
  // needs repair.
  EXPECT_EQ(rows.RowCount(), 30001) << "the rows were flushed whole";
  TKDBIndexManager indexes(table_);
  EXPECT_EQ(ErrorOf([&] { indexes.OpenFile(); }),
            std::make_pair(100, std::string("There is an error in the metadata for the table Items (A write "
                                            "operation did not complete and a repair is required)")));
  testing::RecordingSession session;
  table_.session = &session;
  table_.repairing = true;
  table_.held_exclusive = true;
  indexes.OpenFile();
  // The index manager gets the rowset before Verify, which can rebuild an index from the rows.
  indexes.SetRows(&rows);
  EXPECT_TRUE(indexes.WriteInProgress());
  const TKDBVerifyResult repaired = indexes.Verify(true);
  // Only a lower bound is checked. Which pages of the first run reached the disk decides what else
  // Verify finds, so the test pins just the first message and the rebuild.
  EXPECT_GE(repaired.found, 2);
  EXPECT_EQ(repaired.fixed, repaired.found) << ::testing::PrintToString(session.lines);
  ASSERT_FALSE(session.lines.empty());
  EXPECT_EQ(session.lines.front(),
            "Verification error for the table Items file " + table_.FileName(tfIndexes) + " (Write interrupted) - Fixed");
  EXPECT_NE(std::find(session.lines.begin(), session.lines.end(), "Rebuilding index ByName"), session.lines.end())
      << "the first run's pages hold a tree whose other pages never reached the disk";
  indexes.Close();
  rows.Close();

  table_.repairing = false;
  table_.held_exclusive = false;
  rows.OpenFile();
  indexes.OpenFile();
  indexes.SetRows(&rows);
  EXPECT_FALSE(indexes.WriteInProgress());
  EXPECT_EQ(indexes.Verify(false).found, 0) << ::testing::PrintToString(session.lines);
  TKDBIndexNavigator navigator(indexes, 0);
  int32_t walked = 0;
  for (bool on = navigator.First(); on; on = navigator.Next()) ++walked;
  // The rebuilt index must hold the kept name plus all 30,000 of the peer's.
  EXPECT_EQ(walked, 30001);
}

TEST_F(TableProcessTest, AProcessKilledInTheMiddleOfABlobFlushLeavesTheBlobFileToBeRepaired) {
  const TKDBStoredColumn& notes = table_.layout.columns[testing::kItemNotes];
  // Stores one value in a write of its own and returns its first block number.
  const auto store = [&](TKDBBlobManager& blobs, int32_t version, const std::string& content) {
    TKDBMemoryStream value;
    value.Write(content.data(), static_cast<int32_t>(content.size()));
    int32_t stored = 0;
    blobs.BeginWrite();
    const int32_t first = blobs.Store(notes, version, 0, value, stored);
    blobs.EndWrite(false, true);
    return first;
  };
  // Reads the value starting at block `first` back into a string, for byte-for-byte comparison.
  const auto load = [&](TKDBBlobManager& blobs, int32_t version, int32_t first) {
    TKDBMemoryStream value;
    blobs.Load(notes, version, first, value);
    return std::string(reinterpret_cast<const char*>(value.Data()), static_cast<size_t>(value.GetSize()));
  };
  const std::string kept = testing::PeerBlobValue(9, 5000);
  {
    TKDBBlobManager blobs(table_);
    blobs.CreateFile();
    ASSERT_EQ(store(blobs, 1, kept), 1);
    // The 5000-byte value fills blocks 1 to 10, so the peer's first value starts at block 11.
    ASSERT_EQ(blobs.BlockCount(), 10);
  }
  {
    LockPeer peer;
    ASSERT_EQ(peer.Ask("open " + folder_.Path()), "ok 0");
    // Three values of 700,000 bytes take 3 x 1,392 blocks of 512 bytes, blocks 11 to 4,186: the
    // peer stops after the first run of 1 MiB, blocks 11 to 2,058.
    ASSERT_EQ(peer.Ask("bstall 3 700000"), "flushing");
    peer.Kill();
  }

  TKDBBlobManager blobs(table_);
  EXPECT_EQ(ErrorOf([&] { blobs.OpenFile(); }),
            std::make_pair(100, std::string("There is an error in the metadata for the table Items (A write "
                                            "operation did not complete and a repair is required)")));
  testing::RecordingSession session;
  table_.session = &session;
  table_.repairing = true;
  table_.held_exclusive = true;
  blobs.OpenFile();
  EXPECT_TRUE(blobs.WriteInProgress());
  const TKDBVerifyResult repaired = blobs.Verify(true);
  const std::string file = "Verification error for the table Items file " + table_.FileName(tfBlobs) + " (";
  // The first value reached the disk whole; the second is cut where the run ended.
  EXPECT_EQ(session.lines, (std::vector<std::string>{file + "Write interrupted) - Fixed",
                                                     file + "Invalid total BLOB block count (4186)) - Fixed",
                                                     "Verifying BLOBs (structure-only)",
                                                     file + "Invalid next BLOB block pointer (2059)) - Fixed",
                                                     file + "Invalid BLOB block 1403 size (700000)) - Fixed"}));
  // Every finding, including the cut second value, must be fixed, not just reported.
  EXPECT_EQ(repaired.fixed, repaired.found);
  blobs.Close();

  table_.repairing = false;
  table_.held_exclusive = false;
  blobs.OpenFile();
  EXPECT_FALSE(blobs.WriteInProgress());
  EXPECT_EQ(blobs.Verify(false).found, 0);
  // The value stored before the peer ran is untouched by the repair.
  EXPECT_EQ(load(blobs, 1, 1), kept);
  EXPECT_EQ(load(blobs, 1000, 11), testing::PeerBlobValue(0, 700000));
  // Blocks 1403 to 2058 of the second value, 656 in all, reached the disk. The expected prefix
  // counts one first block plus 655 more.
  EXPECT_EQ(load(blobs, 1001, 1403), testing::PeerBlobValue(1, 700000).substr(0, 495 + 655 * 503))
      << "what reached the disk of the second value";
  const std::string after = testing::PeerBlobValue(5, 20000);
  const int32_t first = store(blobs, 2, after);
  // The next value goes right after the last block that reached the disk. The blocks the header
  // claimed beyond it are reused.
  EXPECT_EQ(first, 2059);
  EXPECT_EQ(load(blobs, 2, first), after);
  EXPECT_EQ(blobs.Verify(false).found, 0);
}

// Two processes' table managers on one table, each writing in transactions of its own.
class TableManagerProcessTest : public ::testing::Test {
 protected:
  // Customers and Orders are created once per test, before the peer and this process open them.
  void SetUp() override {
    TKDBTableStorage customers = testing::CustomersStorage(files_, folder_.Path());
    TKDBTableManager::CreateFiles(customers);
    TKDBTableStorage orders = testing::OrdersStorage(files_, folder_.Path());
    TKDBTableManager::CreateFiles(orders);
  }

  testing::TempFolder folder_;
  testing::TestOSFileManager files_;
};

TEST_F(TableManagerProcessTest, TwoProcessesInsertingAtOnceLoseNoRowAndKeepEveryIndexSound) {
  constexpr int32_t kCount = 1500;
  constexpr int32_t kPerTransaction = 25;
  LockPeer peer;
  ASSERT_EQ(peer.Ask("topen " + folder_.Path()), "ok");
  testing::TablesSession session(files_, folder_.Path());
  std::string answer;
  // The peer inserts on another thread while this thread runs its own transactions, so the two
  // interleave. Its codes start at 100001, so the two key ranges never collide.
  std::thread other([&] { answer = peer.Ask("tinsert 100001 " + std::to_string(kCount) + " " + std::to_string(kPerTransaction)); });
  // Codes 1, 26, …, 1476 start 60 transactions of 25 rows, 1500 in all.
  for (int32_t code = 1; code <= kCount; code += kPerTransaction) {
    session.customers.StartTransaction();
    for (int32_t next = code; next < code + kPerTransaction; ++next) session.AddCustomer(next, "n" + std::to_string(next));
    session.customers.Commit();
  }
  other.join();
  ASSERT_EQ(answer, "ok");

  TKDBTableManager& customers = session.customers;
  // Refreshing first brings in the peer's committed blocks before counting.
  customers.Rows().Refresh();
  customers.Indexes().Refresh();
  EXPECT_EQ(customers.Rows().RowCount(), 2 * kCount);
  EXPECT_EQ(customers.Rows().Verify(false).found, 0);
  EXPECT_EQ(customers.Indexes().Verify(false).found, 0);
  auto values = customers.NewValues();
  // Both ends of each process's range are found through index 0 and read back with the right name.
  for (int32_t code : {1, kCount, 100001, 100000 + kCount}) {
    values->Value(testing::kCustomerCode).SetInteger(code);
    const int32_t row = customers.FindKey(0, {&values->Value(testing::kCustomerCode)});
    ASSERT_NE(row, 0) << code;
    ASSERT_TRUE(customers.ReadRow(row, *values));
    EXPECT_EQ(values->Value(testing::kCustomerName).GetString(), "n" + std::to_string(code));
  }
  // Each of the two indexes must list every row of both processes: 2 × 1500 = 3000 keys.
  for (int32_t index = 0; index < 2; ++index) {
    TKDBIndexNavigator navigator(customers.Indexes(), index);
    int32_t keys = 0;
    for (bool on = navigator.First(); on; on = navigator.Next()) ++keys;
    EXPECT_EQ(keys, 2 * kCount) << "index " << index;
  }
  // Every row ID was handed out once.
  std::vector<int32_t> ids;
  TKDBRowsetNavigator rows(customers.Rows(), *values);
  for (bool on = rows.First(); on; on = rows.Next()) ids.push_back(values->Value(0).GetInteger());
  std::sort(ids.begin(), ids.end());
  // After sorting, any row ID handed out twice would sit next to its copy.
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(ids.size(), static_cast<size_t>(2 * kCount));
}

TEST_F(TableManagerProcessTest, AParentDeletedWhileAnotherProcessInsertsItsChildrenLeavesNoOrphan) {
  constexpr int32_t kRounds = 1000;
  LockPeer peer;
  ASSERT_EQ(peer.Ask("topen " + folder_.Path()), "ok");
  testing::TablesSession session(files_, folder_.Path());
  std::string answer;
  std::atomic<bool> done{false};
  std::thread children([&] {
    answer = peer.Ask("tchildren " + std::to_string(kRounds));
    done = true;
  });
  // Until the peer's rounds are over, each round here makes a parent and deletes it at once, while the
  // peer inserts children of the newest parent: either side may be refused (a child came first, the
  // parent went first or is locked), but no child may outlive its parent.
  int32_t deleted = 0;
  int32_t refused = 0;
  // This thread keeps deleting fresh parents until the peer reports its rounds finished. The code
  // rises each round, so no two parents share a key.
  for (int32_t code = 1; !done; ++code) {
    try {
      const int32_t parent = session.AddCustomer(code, "p" + std::to_string(code));
      session.customers.Delete(session.StampOf(session.customers, parent));
      ++deleted;
    } catch (const EKDBException& error) {
      // Only these refusals are expected. Elsewhere in this file, 1005 is a row lock held by
      // another process and 300 is a transaction lock not obtained within its retries.
      ASSERT_TRUE(error.ErrorCode() == 1004 || error.ErrorCode() == 1005 || error.ErrorCode() == 300)
          << error.ErrorMessage();
      ++refused;
    }
  }
  children.join();
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  EXPECT_GT(deleted, 0);
  EXPECT_NE(answer, "ok 0 " + std::to_string(kRounds)) << "the peer inserted children too";

  testing::RecordingSession recorded;
  session.orders.SetStorageSession(&recorded);
  // The Orders table is verified through a recording session, so any orphan found is printed with
  // the failure.
  const TKDBTableVerifyResult verified = VerifyTable(session.orders, false, false);
  session.orders.SetStorageSession(nullptr);
  EXPECT_EQ(verified.found, 0) << ::testing::PrintToString(recorded.lines);
  EXPECT_TRUE(verified.completed);
  // The counts go into the test's recorded properties, to show how much each side got through in a
  // run.
  RecordProperty("parents_deleted", deleted);
  RecordProperty("deletes_refused", refused);
  RecordProperty("peer_answer", answer);
}

TEST_F(TableManagerProcessTest, ARepairKilledWhileItFlushesARebuiltIndexIsRepairedAgain) {
  {
    testing::TablesSession session(files_, folder_.Path());
    // 300 customers are added. Then row 150's key is taken out of index 1 alone, leaving that
    // index one key short for the peer's repair to rebuild.
    for (int32_t code = 1; code <= 300; ++code) session.AddCustomer(code, "n" + std::to_string(code));
    auto values = session.customers.NewValues();
    ASSERT_TRUE(session.customers.ReadRow(150, *values));
    session.customers.Indexes().BeginWrite();
    session.customers.Indexes().DeleteKey(1, *values, 150);
    session.customers.Indexes().EndWrite(false, true);
  }
  {
    LockPeer peer;
    ASSERT_EQ(peer.Ask("trepair " + folder_.Path()), "flushing");
    peer.Kill();
  }
  // Opening the files normally fails while the header still records the killed flush.
  EXPECT_EQ(ErrorOf([&] { testing::TablesSession session(files_, folder_.Path()); }).first, 100)
      << "the index file's header says a write did not complete";

  testing::RecordingSession recorded;
  {
    testing::TablesSession repairing(files_, folder_.Path(), "Customers");
    repairing.customers.SetStorageSession(&recorded);
    // Verifying with repair on fixes the interrupted write and whatever the half-written index
    // left.
    const TKDBTableVerifyResult repaired = VerifyTable(repairing.customers, true, false);
    repairing.customers.SetStorageSession(nullptr);
    EXPECT_GT(repaired.fixed, 0);
    EXPECT_EQ(repaired.fixed, repaired.found) << ::testing::PrintToString(recorded.lines);
  }
  testing::TablesSession session(files_, folder_.Path());
  testing::RecordingSession after;
  session.customers.SetStorageSession(&after);
  EXPECT_EQ(VerifyTable(session.customers, false, false).found, 0) << ::testing::PrintToString(after.lines);
  session.customers.SetStorageSession(nullptr);
  EXPECT_EQ(session.customers.Rows().RowCount(), 300);
  auto values = session.customers.NewValues();
  // Both indexes must again hold all 300 keys, including the one removed before the peer ran.
  for (int32_t index = 0; index < 2; ++index) {
    TKDBIndexNavigator navigator(session.customers.Indexes(), index);
    int32_t keys = 0;
    for (bool on = navigator.First(); on; on = navigator.Next()) ++keys;
    EXPECT_EQ(keys, 300) << "index " << index;
  }
  values->Value(testing::kCustomerName).SetString("n150");
  // Name n150 is found again through index 1, at its original row.
  EXPECT_EQ(session.customers.FindKey(1, {&values->Value(testing::kCustomerName)}), 150);
}

TEST_F(TableManagerProcessTest, AProcessKilledHoldingRowLocksAndATransactionFreesThem) {
  testing::TablesSession session(files_, folder_.Path());
  session.AddCustomer(1, "Alice");
  const auto row_file = testing::FileBytes(folder_.File("Customers.KDBTbl"));
  const auto index_file = testing::FileBytes(folder_.File("Customers.KDBIdx"));
  // Zero retries make the transaction lock fail at its first attempt, so the refusal below comes
  // at once.
  session.database.customers.SetLockRetry(lkTransaction, {0, 0});
  {
    LockPeer peer;
    ASSERT_EQ(peer.Ask("topen " + folder_.Path()), "ok");
    ASSERT_EQ(peer.Ask("tlock 1"), "ok");
    ASSERT_EQ(peer.Ask("tbegin"), "ok");
    ASSERT_EQ(peer.Ask("tadd 2 Bob"), "ok 2");
    // Row 1 is locked by the peer, so locking it here is refused with 1005.
    EXPECT_EQ(ErrorOf([&] { session.customers.LockRow(1, 1); }).first, 1005);
    // The peer's open transaction holds the table's transaction lock, so this insert gives up with
    // 300.
    EXPECT_EQ(ErrorOf([&] { session.AddCustomer(3, "Carol"); }).first, 300);
    peer.Kill();
  }
  // Once the peer is killed, its row lock is gone and row 1 can be locked and released here.
  session.customers.LockRow(1, 1);
  session.customers.UnlockRow(1);
  // The peer's uncommitted row never reached the files, so both files are byte for byte as before.
  EXPECT_EQ(testing::FileBytes(folder_.File("Customers.KDBTbl")), row_file) << "the transaction never reached the files";
  EXPECT_EQ(testing::FileBytes(folder_.File("Customers.KDBIdx")), index_file);
  // Bob goes into row 2, the slot the peer's transaction had taken but never wrote.
  EXPECT_EQ(session.AddCustomer(2, "Bob"), 2);
  // The files open again in a new session with both rows and sound indexes.
  testing::TablesSession reopened(files_, folder_.Path());
  // A second session, opening the files afresh, sees both rows, and both files verify clean.
  EXPECT_EQ(reopened.customers.Rows().RowCount(), 2);
  EXPECT_EQ(reopened.customers.Rows().Verify(false).found, 0);
  EXPECT_EQ(reopened.customers.Indexes().Verify(false).found, 0);
}

}  // namespace
}  // namespace kdb
