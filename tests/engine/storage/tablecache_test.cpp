// The block cache of a table file: its size in every mode, the flush protocol and its writes,
// discarded writes, interrupted flushes and temporary tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/storage/storage_test_util.h"
#include "engine/test_errors.h"
#include "storage/kdbrownavigator.h"

namespace kdb {
namespace {

using testing::ErrorOf;
using testing::TestTable;

constexpr int32_t kDataStart = 16384;
constexpr int32_t kRowSize = 80;

// Memory files that record every write and can refuse the writes of blocks.
class WatchedFiles : public TKDBMemoryFileManager {
 public:
  struct Write {
    int64_t position;
    int32_t count;
    uint8_t write_in_progress;  // byte 53 of a header write
  };

  std::unique_ptr<TKDBFile> CreateFileObject() override;

  std::vector<Write> writes;
  bool refuse_blocks = false;
};

class WatchedFile : public TKDBMemoryFile {
 public:
  explicit WatchedFile(WatchedFiles& files) : TKDBMemoryFile(files), files_(files) {}
  int32_t Write(int64_t position, const void* buffer, int32_t count) override {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    files_.writes.push_back({position, count, position == 0 && count > 53 ? bytes[53] : uint8_t{0}});
    if (files_.refuse_blocks && position >= kDataStart) return -1;
    return TKDBMemoryFile::Write(position, buffer, count);
  }

 private:
  WatchedFiles& files_;
};

std::unique_ptr<TKDBFile> WatchedFiles::CreateFileObject() { return std::make_unique<WatchedFile>(*this); }

int32_t CountRows(TKDBRowsetManager& rows, TKDBTableStorageLayout& layout) {
  TKDBRowsetRowValues values(layout);
  TKDBRowsetNavigator navigator(rows, values);
  int32_t count = 0;
  for (bool found = navigator.First(); found; found = navigator.Next()) ++count;
  return count;
}

// The buffers a cache may hold: its size, or more only while writes are pending (a quarter of the
// size beyond the dirty ones).
void ExpectBounded(const TKDBRowsetManager& rows) {
  ASSERT_LE(rows.BufferCount(), std::max(rows.BucketCount(), rows.DirtyCount() + rows.BucketCount() / 4 + 1))
      << "dirty " << rows.DirtyCount();
}

TEST(TableCacheTest, MemoryStaysWithinTheCacheSizeInEveryMode) {
  TKDBMemoryFileManager files;
  TestTable table(files);
  table.storage.layout.max_row_buffer_size = 4096;  // below the minimum of 256 buffers
  table.storage.held_exclusive = true;
  TKDBRowsetManager rows(table.storage);
  rows.CreateFile();
  ASSERT_EQ(rows.BucketCount(), 256);
  TKDBRowsetRowValues values(table.storage.layout);
  // Exclusive: dirty buffers are written when room is needed, so the cache never grows.
  for (int i = 0; i < 3000; ++i) {
    testing::InsertCustomer(rows, values, "x");
    ASSERT_LE(rows.BufferCount(), 256);
  }
  rows.Close();

  table.storage.held_exclusive = false;
  rows.OpenFile();
  // Shared, reading: a full scan cycles through the cache.
  EXPECT_EQ(CountRows(rows, table.storage.layout), 3000);
  EXPECT_LE(rows.BufferCount(), 256);
  // Writing: pending writes may hold buffers beyond the size, no more than a quarter above them.
  rows.BeginWrite();
  for (int row = 1; row <= 1000; ++row) {
    ASSERT_TRUE(rows.ReadRow(row, values));
    values.Value(testing::kName).SetString("y");
    rows.Update(row, values);
    ExpectBounded(rows);
  }
  EXPECT_GT(rows.BufferCount(), 256);
  rows.EndWrite(false, true);
  EXPECT_LE(rows.BufferCount(), 256) << "trimmed when the writes are done";
  EXPECT_EQ(rows.DirtyCount(), 0);
}

TEST(TableCacheTest, AFlushWritesSortedRunsBetweenTheTwoHeaderWrites) {
  WatchedFiles files;
  TestTable table(files);
  table.storage.layout.max_row_buffer_size = 20000 * kRowSize;  // everything stays cached
  TKDBRowsetManager rows(table.storage);
  rows.CreateFile();
  TKDBRowsetRowValues values(table.storage.layout);
  rows.BeginWrite();
  for (int i = 0; i < 20000; ++i) testing::InsertCustomer(rows, values, "row");
  files.writes.clear();
  rows.EndWrite(false, false);
  // Header with the flag set, two runs of whole blocks of at most 1 MiB, header with the flag clear.
  ASSERT_EQ(files.writes.size(), 4u);
  EXPECT_EQ(files.writes[0].position, 0);
  EXPECT_EQ(files.writes[0].write_in_progress, 1);
  const int32_t first_run = 1048576 / kRowSize;
  EXPECT_EQ(files.writes[1].position, kDataStart);
  EXPECT_EQ(files.writes[1].count, first_run * kRowSize);
  EXPECT_EQ(files.writes[2].position, kDataStart + int64_t{first_run} * kRowSize);
  EXPECT_EQ(files.writes[2].count, (20000 - first_run) * kRowSize);
  EXPECT_EQ(files.writes[3].position, 0);
  EXPECT_EQ(files.writes[3].write_in_progress, 0);

  // Scattered changes, made in any order, go out sorted, adjacent blocks in one write.
  rows.BeginWrite();
  for (const int32_t row : {9000, 7, 5, 6}) {
    ASSERT_TRUE(rows.ReadRow(row, values));
    rows.Update(row, values);
  }
  files.writes.clear();
  rows.EndWrite(false, false);
  ASSERT_EQ(files.writes.size(), 4u);
  EXPECT_EQ(files.writes[1].position, kDataStart + 4 * kRowSize);
  EXPECT_EQ(files.writes[1].count, 3 * kRowSize);
  EXPECT_EQ(files.writes[2].position, kDataStart + 8999 * kRowSize);
  EXPECT_EQ(files.writes[2].count, kRowSize);

  // Nothing dirty: nothing written.
  files.writes.clear();
  rows.BeginWrite();
  rows.EndWrite(false, false);
  EXPECT_TRUE(files.writes.empty());
}

TEST(TableCacheTest, DiscardedWritesLeaveTheFileAndTheCountersAsTheyWere) {
  TKDBMemoryFileManager files;
  TestTable table(files);
  TKDBRowsetManager rows(table.storage);
  rows.CreateFile();
  TKDBRowsetRowValues values(table.storage.layout);
  rows.BeginWrite();
  testing::InsertCustomer(rows, values, "kept");
  rows.EndWrite(false, false);
  const std::string before = testing::FileBytes(files, table.RowFile());

  rows.BeginWrite();
  ASSERT_TRUE(rows.ReadRow(1, values));
  values.Value(testing::kName).SetString("lost");
  rows.Update(1, values);
  testing::InsertCustomer(rows, values, "lost too");
  rows.DiscardWrites();
  EXPECT_EQ(rows.RowCount(), 1);
  EXPECT_EQ(rows.NextBlockNumber(), 2);
  EXPECT_EQ(rows.LastVersion(), 1);
  EXPECT_EQ(rows.DirtyCount(), 0);
  values.SetStamp(TKDBRowStamp());
  ASSERT_TRUE(rows.ReadRow(1, values));
  EXPECT_EQ(values.Value(testing::kName).GetString(), "kept");
  rows.BeginWrite();
  rows.EndWrite(false, false);
  EXPECT_EQ(testing::FileBytes(files, table.RowFile()), before);
}

TEST(TableCacheTest, AFlushCutOffHalfWayLeavesTheTableToBeRepaired) {
  WatchedFiles files;
  TestTable table(files);
  TKDBRowsetManager rows(table.storage);
  rows.CreateFile();
  TKDBRowsetRowValues values(table.storage.layout);
  rows.BeginWrite();
  testing::InsertCustomer(rows, values, "before");
  rows.EndWrite(false, false);

  rows.BeginWrite();
  testing::InsertCustomer(rows, values, "lost");
  files.refuse_blocks = true;
  EXPECT_EQ(ErrorOf([&] { rows.EndWrite(false, false); }),
            std::make_pair(601, std::string("The table Customers is corrupt (Error flushing rows from cache to disk)")));
  files.refuse_blocks = false;
  rows.DiscardWrites();  // the header on disk still says a write is in progress
  EXPECT_TRUE(rows.WriteInProgress());

  TKDBRowsetManager again(table.storage);
  EXPECT_EQ(ErrorOf([&] { again.OpenFile(); }),
            std::make_pair(100, std::string("There is an error in the metadata for the table Customers (A write "
                                            "operation did not complete and a repair is required)")));
  table.storage.repairing = true;
  again.OpenFile();
  // The first header write already counted the row whose block never arrived.
  EXPECT_EQ(again.Verify(false).found, 3);
  const std::string file = "Verification error for the table Customers file /db/Customers.KDBTbl (";
  EXPECT_EQ(table.session.lines, (std::vector<std::string>{file + "Write interrupted) - Not Fixed",
                                                           file + "Invalid total row count (2)) - Not Fixed",
                                                           "Verifying rows (structure-only)",
                                                           file + "Invalid row count (2)) - Not Fixed"}));
  EXPECT_EQ(again.Verify(true).fixed, 3);
  again.Close();
  table.storage.repairing = false;
  again.OpenFile();
  EXPECT_EQ(again.RowCount(), 1);
  EXPECT_EQ(CountRows(again, table.storage.layout), 1);
  EXPECT_EQ(again.Verify(false).found, 0);
}

TEST(TableCacheTest, ATemporaryTableNeverWritesItsHeaderAndGoesWhenClosed) {
  WatchedFiles files;
  TestTable table(files);
  table.storage.layout.temporary = true;
  table.storage.layout.kind_text = "temporary table";
  TKDBRowsetManager rows(table.storage);
  rows.CreateFile();
  EXPECT_EQ(rows.Mode(), fmExclusive);
  TKDBRowsetRowValues values(table.storage.layout);
  rows.BeginWrite();
  testing::InsertCustomer(rows, values, "kept");
  rows.EndWrite(true, false);
  rows.BeginWrite();
  testing::InsertCustomer(rows, values, "dropped");
  rows.DiscardWrites();
  EXPECT_EQ(rows.RowCount(), 1);
  EXPECT_EQ(CountRows(rows, table.storage.layout), 1);
  for (const WatchedFiles::Write& write : files.writes) EXPECT_GE(write.position, kDataStart);
  EXPECT_EQ(ErrorOf([&] { files.OpenFile(table.RowFile(), false, false, false); }).first, 600) << "exclusive";
  rows.Close();
  EXPECT_FALSE(files.FileExists(table.RowFile()));
}

}  // namespace
}  // namespace kdb
