// Verification and repair of row files, and damaged row files of every kind: they are refused with
// error 100 or 601, or read, verified and repaired, and never crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/storage_test_util.h"
#include "storage/kdbrownavigator.h"

namespace kdb {
namespace {

using testing::TestTable;

constexpr int32_t kDataStart = 16384;
constexpr int32_t kRowSize = 80;

// Puts a 32-bit number at `offset` of the file bytes.
void PutInt32(std::string& bytes, size_t offset, int32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }
// Row numbers start at 1, so row 3's slot begins at 16384 + 2 * 80 = 16544.
size_t SlotAt(int32_t row) { return kDataStart + static_cast<size_t>(row - 1) * kRowSize; }

// Each test starts from the bytes of a freshly built six-row file held in good_.
class RowVerifyTest : public ::testing::Test {
 protected:
  // Six rows; rows 2 and 4 deleted, so the free list runs 4 -> 2 -> 0.
  void SetUp() override {
    TKDBRowsetManager rows(table_.storage);
    rows.CreateFile();
    TKDBRowsetRowValues values(table_.storage.layout);
    for (int i = 1; i <= 6; ++i) testing::InsertCustomer(rows, values, "row " + std::to_string(i));
    rows.Delete(2);
    rows.Delete(4);
    // The header is written and flushed before Close, and good_ is read only after Close, so the
    // snapshot holds the final header and every slot.
    rows.WriteHeaderAndFlush(false);
    rows.Close();
    good_ = testing::FileBytes(files_, table_.RowFile());
  }

  // Keeps only the "Verification error" lines, dropping other status lines the session records,
  // such as the "Verifying rows" progress text.
  std::vector<std::string> Findings() const {
    std::vector<std::string> findings;
    for (const std::string& line : table_.session.lines) {
      if (line.starts_with("Verification error")) findings.push_back(line);
    }
    return findings;
  }

  // Counts the rows a navigator reaches and reads every stored value raw.
  static int32_t ReadAll(TKDBRowsetManager& rows, const TKDBTableStorageLayout& layout) {
    TKDBRowsetRowValues values(layout);
    TKDBRowsetNavigator navigator(rows, values);
    int32_t count = 0;
    for (bool found = navigator.First(); found; found = navigator.Next()) {
      for (int32_t column = 0; column < values.Count(); ++column) {
        // NULL columns and BLOB values are skipped; every other value read from a slot must fit
        // within the 80-byte row, so a damaged length cannot yield a larger buffer.
        if (values.Stored(column) != nullptr && values.Value(column).DataType() != TypeLob) {
          EXPECT_LE(values.Value(column).GetBytesBuffer().size(), static_cast<size_t>(kRowSize));
        }
      }
      ++count;
    }
    return count;
  }

  TKDBMemoryFileManager files_;
  TestTable table_{files_};
  std::string good_;
};

TEST_F(RowVerifyTest, FindingsAreReportedAndRepaired) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    std::vector<std::string> findings;
  };
  // Damage offsets: a slot's link is at 0, version at +5, update counter at +9, and the row ID's
  // value one byte past its presence byte; the header holds row count at 54, last row ID at 58,
  // last version at 62 and identity values at 75 + 4 * column.
  const std::vector<Case> cases = {
      {"clean", [](std::string&) {}, {}},
      {"free list in a circle", [](std::string& f) { PutInt32(f, SlotAt(2), 4); }, {"Recursive next row pointer (4)"}},
      {"free list into a live row", [](std::string& f) { PutInt32(f, SlotAt(4), 3); },
       {"Invalid next free row pointer (3)"}},
      {"free link beyond the blocks", [](std::string& f) { PutInt32(f, SlotAt(2), 99); },
       {"Invalid next free row pointer (99)"}},
      {"live row with a link", [](std::string& f) { PutInt32(f, SlotAt(1), 5); }, {"Invalid next row pointer (5)"}},
      {"negative version", [](std::string& f) { PutInt32(f, SlotAt(3) + 5, -7); }, {"Invalid row 3 version (-7)"}},
      {"negative update counter", [](std::string& f) { PutInt32(f, SlotAt(5) + 9, -1); },
       {"Invalid row 5 update counter (-1)"}},
      {"duplicate row ID", [](std::string& f) { PutInt32(f, SlotAt(5) + testing::kRowIdAt + 1, 1); },
       {"Invalid row 5 ID (1)"}},
      {"row ID 0", [](std::string& f) { PutInt32(f, SlotAt(3) + testing::kRowIdAt + 1, 0); }, {"Invalid row 3 ID (0)"}},
      {"row count", [](std::string& f) { PutInt32(f, 54, 9); }, {"Invalid row count (9)"}},
      {"last row ID", [](std::string& f) { PutInt32(f, 58, 2); }, {"Invalid last row ID (2)"}},
      {"last version", [](std::string& f) { PutInt32(f, 62, 1); }, {"Invalid last row version (1)"}},
      {"last identity value", [](std::string& f) { PutInt32(f, 75 + 4 * testing::kNumber, 0); },
       {"Invalid last row identity value (0)"}},
  };
  const std::string file = "Verification error for the table Customers file /db/Customers.KDBTbl (";
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case damages its own copy, so earlier cases never leak into later ones.
    std::string bytes = good_;
    test.damage(bytes);
    testing::SetFileBytes(files_, table_.RowFile(), bytes);
    TKDBRowsetManager rows(table_.storage);
    rows.OpenFile();
    // Cleared after OpenFile so that only what Verify reports is compared.
    table_.session.lines.clear();
    std::vector<std::string> expected;
    for (const std::string& finding : test.findings) expected.push_back(file + finding + ") - Not Fixed");
    EXPECT_EQ(rows.Verify(false).found, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(Findings(), expected);
    // Repair must fix exactly as many findings as the plain pass found, and a second plain pass
    // must then find none.
    EXPECT_EQ(rows.Verify(true).fixed, static_cast<int32_t>(expected.size()));
    table_.session.lines.clear();
    EXPECT_EQ(rows.Verify(false).found, 0) << ::testing::PrintToString(Findings());
    // The navigator must reach exactly as many rows as the repaired header counts.
    EXPECT_EQ(ReadAll(rows, table_.storage.layout), rows.RowCount());
    // Both free slots can be used again.
    TKDBRowsetRowValues values(table_.storage.layout);
    // Two inserts must reuse free slots within the first six blocks, in either order, before a
    // third extends the file to block 7.
    EXPECT_LE(testing::InsertCustomer(rows, values, "new").row, 6);
    EXPECT_LE(testing::InsertCustomer(rows, values, "new").row, 6);
    EXPECT_EQ(testing::InsertCustomer(rows, values, "new").row, 7);
  }
}

// Damaged copies of a good file, each read, verified and repaired as far as it opens.
TEST_F(RowVerifyTest, DamagedFilesAreRefusedOrRepairedNeverCrash) {
  {
    // The file already exists from SetUp; 300 more rows make 306, and deleting 10, 17, ..., 297
    // frees 42 of them.
    TKDBRowsetManager rows(table_.storage);
    rows.OpenFile();
    TKDBRowsetRowValues values(table_.storage.layout);
    for (int i = 0; i < 300; ++i) testing::InsertCustomer(rows, values, "more " + std::to_string(i));
    for (int row = 10; row < 300; row += 7) rows.Delete(row);
    rows.WriteHeaderAndFlush(false);
  }
  // Taken after the block ends, so the manager has been destroyed first.
  const std::string good = testing::FileBytes(files_, table_.RowFile());
  // A fixed seed makes every round reproducible.
  std::mt19937 random(20240611);
  int32_t refused = 0;
  int32_t repaired = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    std::string bytes = good;
    const size_t at = random() % bytes.size();
    // Header damage half of the time, so that both the header and the slots are hit often.
    const size_t place = round % 2 == 0 ? random() % 112 : at;
    // Case 0 truncates at a random length. Case 1 runs only on odd rounds, so it zeroes from `at`.
    // Cases 2 and 3 write random bytes, into the header on even rounds and anywhere on odd ones.
    switch (round % 4) {
      case 0:
        bytes.resize(at);
        break;
      case 1:
        // The length is clipped so the zeroing never runs past the end of the file.
        std::memset(bytes.data() + place, 0, std::min<size_t>(random() % 200 + 1, bytes.size() - place));
        break;
      default:
        for (int i = 0; i < 1 + static_cast<int>(random() % 12); ++i) {
          bytes[round % 2 == 0 ? random() % 112 : random() % bytes.size()] = static_cast<char>(random());
        }
        break;
    }
    testing::SetFileBytes(files_, table_.RowFile(), bytes);
    // Each damaged file is opened twice, first plainly and then with repairing set, which lets the
    // open accept headers it would otherwise refuse.
    for (const bool repair : {false, true}) {
      table_.storage.repairing = repair;
      TKDBRowsetManager rows(table_.storage);
      try {
        rows.OpenFile();
        if (repair) {
          rows.Verify(true);
          table_.session.lines.clear();
          EXPECT_EQ(rows.Verify(false).found, 0) << ::testing::PrintToString(Findings());
          EXPECT_EQ(ReadAll(rows, table_.storage.layout), rows.RowCount());
          ++repaired;
        } else {
          // Without repair, reading and verifying only have to finish without crashing; their
          // results are not checked.
          ReadAll(rows, table_.storage.layout);
          rows.Verify(false);
        }
      } catch (const EKDBException& error) {
        // Only metadata errors (100) and corruption errors (601) are acceptable refusals.
        EXPECT_TRUE(error.ErrorCode() == 100 || error.ErrorCode() == 601) << error.what();
        ++refused;
      }
    }
  }
  // Over 400 rounds, some files must be refused and some repaired.
  EXPECT_GT(refused, 0);
  EXPECT_GT(repaired, 0);
}

}  // namespace
}  // namespace kdb
