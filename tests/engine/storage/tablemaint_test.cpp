// Maintenance of table files: backup and restore in chunks, emptying, old copies, and the header
// checks of verification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/storage_test_util.h"
#include "engine/test_errors.h"
#include "frame/kdbcompressmgr.h"
#include "storage/kdbrownavigator.h"

namespace kdb {
namespace {

using testing::ErrorOf;
using testing::TestTable;

// The row file's header fills the first 16,384 bytes: after Empty the file is exactly this long,
// and row blocks start here.
constexpr int32_t kDataStart = 16384;
// Each row block takes 80 bytes, so 2,000 rows give 16,384 + 2,000 × 80 = 176,384 bytes, and
// dropping one block shortens the file by this much.
constexpr int32_t kRowSize = 80;

class TableMaintenanceTest : public ::testing::Test {
 protected:
  // Every test starts from a fresh file with rows 1 to 2,000 written in one write, so row 2,000
  // holds "name 1999" because the names count from 0.
  void SetUp() override {
    rows_.CreateFile();
    rows_.BeginWrite();
    for (int i = 0; i < kRows; ++i) testing::InsertCustomer(rows_, values_, "name " + std::to_string(i));
    rows_.EndWrite(false, false);
  }

  // Reads the whole row file as it is in the in-memory file manager, so tests can compare states
  // byte for byte.
  std::string RowFileBytes() { return testing::FileBytes(files_, table_.RowFile()); }
  // The verification findings the session was told about.
  std::vector<std::string> Findings() const {
    // Keeps the session's lines in their order but drops any that are not verification findings,
    // such as progress or other messages.
    std::vector<std::string> findings;
    for (const std::string& line : table_.session.lines) {
      if (line.starts_with("Verification error")) findings.push_back(line);
    }
    return findings;
  }

  static constexpr int kRows = 2000;  // 176,384 bytes: two full chunks and a partial one
  // The members are built in declaration order: the file manager before the table that uses it,
  // and the table's storage before the rowset manager and values built on it.
  TKDBMemoryFileManager files_;
  TestTable table_{files_};
  TKDBRowsetManager rows_{table_.storage};
  TKDBRowsetRowValues values_{table_.storage.layout};
  TKDBCompressionManager compression_;
};

TEST_F(TableMaintenanceTest, BackupAndRestoreRoundTripInChunks) {
  const std::string original = RowFileBytes();
  // Level 0 stores chunks as they are, so their lengths can be checked exactly; level 6 compresses
  // them.
  for (const int32_t level : {0, 6}) {
    SCOPED_TRACE(level);
    TKDBMemoryStream backup;
    // The total is the file size, so progress is reported as a percentage of 176,384 bytes.
    TKDBBackupProgress progress{static_cast<int64_t>(original.size()), 0};
    table_.session.progress.clear();
    ASSERT_TRUE(rows_.Backup(backup, compression_, level, progress));
    // One report per chunk: 65,536 / 176,384 is 37%, 131,072 / 176,384 is 74%, and the last chunk
    // reaches 100%.
    EXPECT_EQ(table_.session.progress, (std::vector<int32_t>{37, 74, 100}));
    // The chunk sequence: a 32-bit length and the bytes, ending with 0.
    backup.SetPosition(0);
    int64_t chunks = 0;
    // Reads each 32-bit length and stops at the 0 that closes the backup.
    for (int32_t length = backup.ReadInt32(); length != 0; length = backup.ReadInt32()) {
      if (level == 0) {
        // Uncompressed, the first two chunks hold 65,536 bytes each and the third holds the rest:
        // 176,384 − 131,072 = 45,312.
        EXPECT_EQ(length, chunks < 2 ? 65536 : static_cast<int32_t>(original.size()) - 131072);
      } else {
        // The rows repeat enough that each compressed chunk comes out shorter than its 65,536
        // source bytes.
        EXPECT_LT(length, 65536);
      }
      // Skips the chunk's bytes to reach the next length.
      backup.Seek(length, soCurrent);
      ++chunks;
    }
    EXPECT_EQ(chunks, 3);

    // Emptying and flushing changes the file first, so the equality after Restore shows that
    // Restore rebuilt the bytes.
    rows_.Empty();
    rows_.WriteHeaderAndFlush(false);
    ASSERT_NE(RowFileBytes(), original);
    backup.SetPosition(0);
    TKDBBackupProgress restored{progress.total, 0};
    // The compressed flag must match the level the backup was made with.
    ASSERT_TRUE(rows_.Restore(backup, compression_, level > 0, restored));
    EXPECT_EQ(RowFileBytes(), original);
    EXPECT_EQ(rows_.RowCount(), kRows);
    // Row 2,000 is the last row and was written with the name numbered 1,999.
    ASSERT_TRUE(rows_.ReadRow(kRows, values_));
    EXPECT_EQ(values_.Value(testing::kName).GetString(), "name 1999");
  }
}

// The session refuses to go on at its first progress report, so Backup returns false after one
// chunk.
TEST_F(TableMaintenanceTest, ABackupStopsWhenTheSessionAsks) {
  TKDBMemoryStream backup;
  TKDBBackupProgress progress{1000000, 0};
  table_.session.keep_going = false;
  EXPECT_FALSE(rows_.Backup(backup, compression_, 0, progress));
  // Exactly one progress report was made before the backup stopped.
  EXPECT_EQ(table_.session.progress.size(), 1u);
}

// Damaged backups: each is refused with the restore error, whatever its bytes ask for.
TEST_F(TableMaintenanceTest, DamagedBackupsAreRefused) {
  // Every case expects this one message, whatever went wrong in the stream.
  const std::string read_error =
      "Error restoring the table Customers (Error reading the file /db/Customers.KDBTbl from the backup)";
  // 200,000 zero bytes, more than three 65,536-byte chunks once inflated.
  TKDBMemoryStream zeros;
  zeros.SetSize(200000);
  TKDBMemoryStream bomb;  // one small chunk that inflates far beyond a chunk
  compression_.Compress(zeros, bomb);
  struct Case {
    const char* name;
    std::vector<int32_t> lengths;  // written as 32-bit numbers, then `tail`
    std::string tail;
    bool compressed;
    std::string message;
  };
  // The lengths cover a stream cut short, a negative length, the largest 32-bit length, one byte
  // over the 65,536-byte chunk limit, a compressed chunk whose content is too large, and four
  // bytes that are not compressed data.
  const std::vector<Case> cases = {
      {"ends before its end mark", {10}, std::string(10, 'x'), false, read_error},
      {"negative length", {-5}, "", false, read_error},
      {"huge length", {0x7FFFFFFF}, "", false, read_error},
      {"chunk longer than a chunk", {65537}, std::string(65537, 'x'), false, read_error},
      {"inflates beyond a chunk", {static_cast<int32_t>(bomb.GetSize())},
       std::string(reinterpret_cast<const char*>(bomb.Data()), static_cast<size_t>(bomb.GetSize())), true, read_error},
      {"not compressed data", {4}, "abcd", true, read_error},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TKDBMemoryStream backup;
    // No 0 end mark is written after the tail in any case.
    for (const int32_t length : test.lengths) backup.WriteInt32(length);
    backup.Write(test.tail.data(), static_cast<int32_t>(test.tail.size()));
    backup.SetPosition(0);
    TKDBBackupProgress progress{1, 0};
    // ErrorOf runs the restore and returns the code and message of the error it raised; Restore's
    // own return value is not used.
    const auto [code, message] = ErrorOf([&] { rows_.Restore(backup, compression_, test.compressed, progress); });
    // All the damaged streams fail with code 1301.
    EXPECT_EQ(code, 1301);
    EXPECT_EQ(message, test.message);
  }
}

// Empty runs inside a write, and EndWrite puts the emptied header on disk.
TEST_F(TableMaintenanceTest, EmptyCutsTheFileAndKeepsTheLastVersion) {
  rows_.BeginWrite();
  rows_.Empty();
  rows_.EndWrite(false, false);
  EXPECT_EQ(RowFileBytes().size(), static_cast<size_t>(kDataStart));
  EXPECT_EQ(rows_.RowCount(), 0);
  // Block numbering starts again at 1, so the next insert reuses the first block.
  EXPECT_EQ(rows_.NextBlockNumber(), 1);
  // The last version is kept through Empty, so versions keep rising: the next insert gets 2,001.
  EXPECT_EQ(rows_.LastVersion(), kRows);
  EXPECT_EQ(rows_.LastIdentityValue(testing::kNumber), 100) << "back to the seed";
  rows_.BeginWrite();
  const TKDBRowStamp stamp = testing::InsertCustomer(rows_, values_, "after");
  rows_.EndWrite(false, false);
  // The new row is row 1 with version 2,000 + 1.
  EXPECT_EQ(stamp.row, 1);
  EXPECT_EQ(stamp.version, kRows + 1);
  // The file holds the header and exactly one 80-byte block.
  EXPECT_EQ(RowFileBytes().size(), static_cast<size_t>(kDataStart + kRowSize));
}

TEST_F(TableMaintenanceTest, AnOldCopyIsKeptAndPutBack) {
  const std::string original = RowFileBytes();
  // The old copy sits next to the row file, under its name with ".Old" added.
  const std::string old_copy = table_.RowFile() + ".Old";
  // Open: copied, and copied back over the changed file.
  rows_.KeepOldCopy();
  EXPECT_EQ(testing::FileBytes(files_, old_copy), original);
  rows_.BeginWrite();
  // Deleting row 5 changes the open file after the copy was taken.
  rows_.Delete(5);
  rows_.EndWrite(false, false);
  // Putting the old copy back undoes the delete: all 2,000 rows are there again and row 5 can be
  // read.
  rows_.RestoreOldCopy();
  EXPECT_EQ(RowFileBytes(), original);
  EXPECT_EQ(rows_.RowCount(), kRows);
  EXPECT_TRUE(rows_.ReadRow(5, values_));
  // Closed: renamed away and back.
  rows_.Close();
  // With the file closed, KeepOldCopy renames the row file, so no file is left under the row
  // file's name.
  rows_.KeepOldCopy();
  EXPECT_FALSE(files_.FileExists(table_.RowFile()));
  // The rename back restores the bytes and leaves no ".Old" file behind.
  rows_.RestoreOldCopy();
  EXPECT_EQ(RowFileBytes(), original);
  EXPECT_FALSE(files_.FileExists(old_copy));
  rows_.KeepOldCopy();
  // DeleteOldCopy removes the copy without putting it back.
  rows_.DeleteOldCopy();
  EXPECT_FALSE(files_.FileExists(old_copy));
}

TEST_F(TableMaintenanceTest, ClosedFilesAreRenamedAndDeleted) {
  rows_.Close();
  // The new name is applied to the table's folder and extension.
  rows_.RenameFile("Clients");
  EXPECT_EQ(rows_.FileName(), "/db/Clients.KDBTbl");
  EXPECT_FALSE(files_.FileExists("/db/Customers.KDBTbl"));
  EXPECT_TRUE(files_.FileExists("/db/Clients.KDBTbl"));
  rows_.DeleteFile();
  EXPECT_FALSE(files_.FileExists("/db/Clients.KDBTbl"));
  // The test expects this second call, made when no file exists, to return without raising an
  // error.
  rows_.DeleteFile();  // nothing left to delete
}

TEST_F(TableMaintenanceTest, VerificationChecksTheHeaderAgainstTheFileSize) {
  rows_.Close();
  table_.storage.repairing = true;
  const std::string original = RowFileBytes();
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> findings;
  };
  // Seven extra bytes leave a partial block at the end of the file.
  std::string extended = original + std::string(7, 'x');
  // One block fewer than the header's 2,000 rows, so both the total and the live row count
  // disagree with the size.
  std::string shorter = original.substr(0, original.size() - kRowSize);
  std::string bad_free = original;
  bad_free[45] = 0x10;  // free-list head 16, a live row
  bad_free[46] = 0x27;  // 0x2710 = 10000, beyond the blocks
  // The header still claims 2,000 rows but no block follows it.
  std::string header_only = original.substr(0, kDataStart);
  const std::string file = " file /db/Customers.KDBTbl (";
  const std::vector<Case> cases = {
      {"partial block", extended, {"Invalid row boundary detected"}},
      {"missing block", shorter, {"Invalid total row count (2000)", "Invalid row count (2000)"}},
      {"free list beyond the blocks", bad_free, {"Invalid free row list pointer (10000)"}},
      {"no blocks at all", header_only, {"Invalid total row count (2000)", "Invalid row count (2000)"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case writes its bytes over the closed file and opens it, so the header checks see that
    // header and that size.
    testing::SetFileBytes(files_, table_.RowFile(), test.bytes);
    rows_.OpenFile();
    // Clears earlier lines so Findings returns only this verification's findings.
    table_.session.lines.clear();
    // Verify(false) only reports: each finding is counted and told to the session as not fixed.
    EXPECT_EQ(rows_.Verify(false).found, static_cast<int32_t>(test.findings.size()));
    std::vector<std::string> expected;
    for (const std::string& finding : test.findings) {
      expected.push_back("Verification error for the table Customers" + file + finding + ") - Not Fixed");
    }
    EXPECT_EQ(Findings(), expected);
    // A repairing pass fixes as many problems as were found, and another pass finds none.
    EXPECT_EQ(rows_.Verify(true).fixed, static_cast<int32_t>(test.findings.size()));
    EXPECT_EQ(rows_.Verify(false).found, 0);
    const std::string repaired = RowFileBytes();
    // Whatever was repaired, the file ends up as the header plus a whole number of 80-byte blocks.
    EXPECT_EQ((repaired.size() - kDataStart) % kRowSize, 0u);
    // Closes the file so that the next case can replace its bytes and open it again.
    rows_.Close();
  }
}

}  // namespace
}  // namespace kdb
