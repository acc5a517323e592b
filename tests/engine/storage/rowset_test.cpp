// Rows: values in a slot, inserting into reused slots, row IDs, versions and identity values, change
// detection, and the navigator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/storage_test_util.h"
#include "engine/test_errors.h"
#include "storage/kdbrownavigator.h"

namespace kdb {
namespace {

using testing::ErrorOf;
using testing::TestTable;

class RowsetTest : public ::testing::Test {
 protected:
  // Every test starts from a newly created row file.
  void SetUp() override { rows_.CreateFile(); }

  std::string SlotBytes(int32_t offset, int32_t count) const {
    return std::string(reinterpret_cast<const char*>(values_.Slot()) + offset, static_cast<size_t>(count));
  }

  TKDBMemoryFileManager files_;
  TestTable table_{files_};
  // rows_ and values_ are built after table_ because of declaration order.
  TKDBRowsetManager rows_{table_.storage};
  TKDBRowsetRowValues values_{table_.storage.layout};
};

TEST_F(RowsetTest, ValuesMapOntoTheSlotBytes) {
  values_.Clear();
  TKDBValue& name = values_.Value(testing::kName);
  TKDBValue& code = values_.Value(testing::kCode);
  // A long value is set first, so the shorter one shows that the leftover bytes are cleared.
  name.SetString("abcdefgh");
  name.SetString("abc");
  // The bytes are a presence byte, the length 3 as 16 bits low byte first, and 10 character bytes.
  EXPECT_EQ(SlotBytes(testing::kNameAt, 13), std::string("\x01\x03\x00" "abc\0\0\0\0\0\0\0", 13))
      << "the rest of a varying area is cleared";
  EXPECT_EQ(name.GetString(), "abc");
  EXPECT_EQ(name.GetDataSize(), 3);
  // Code is a fixed 10-character value: a presence byte, then the text padded with spaces.
  code.SetAsString("abc");
  EXPECT_EQ(SlotBytes(testing::kCodeAt, 11), std::string("\x01" "abc       ", 11));
  EXPECT_EQ(code.GetString(), "abc       ") << "a fixed value reads with its padding";
  code.SetString("abcdefghijklm");
  // A too-long fixed value is cut without an error, unlike the varying Name in the next test.
  EXPECT_EQ(code.GetString(), "abcdefghij") << "a fixed value is cut";

  values_.Value(testing::kBorn).SetAsDate(738000);
  values_.Value(testing::kBorn).SetIsNull(true);
  // The presence byte is 0, then 738000 = 0x000B42D0 stored low byte first.
  EXPECT_EQ(SlotBytes(testing::kBornAt, 5), std::string("\x00\xD0\x42\x0B\x00", 5)) << "NULL keeps the data bytes";
  EXPECT_TRUE(values_.Value(testing::kBorn).GetIsNull());
  EXPECT_EQ(values_.Value(testing::kBorn).GetInteger(), 0) << "NULL reads as the empty value";

  values_.Value(testing::kAmount).SetAsString("-12.5");
  // Decimals are stored scaled by 10,000, so -12.5 becomes -125000.
  EXPECT_EQ(values_.Value(testing::kAmount).GetDecimal(), -125000);
  values_.Value(testing::kActive).SetAsString("TRUE");
  EXPECT_EQ(SlotBytes(testing::kActiveAt, 2), std::string("\x01\x01", 2));
}

TEST_F(RowsetTest, TooLongVaryingValuesAreRefusedOrCut) {
  const std::pair<int32_t, std::string> truncation{
      1011, "An error occurred with the column Name (The value would result in truncation)"};
  TKDBContainedValue long_text(values_.Value(testing::kName).Type());
  long_text.SetString("abcdefghijk");
  // 11 characters into the 10-character Name fail the same way through SetString, Assign and
  // SetAsString.
  EXPECT_EQ(ErrorOf([&] { values_.Value(testing::kName).SetString("abcdefghijk"); }), truncation);
  EXPECT_EQ(ErrorOf([&] { values_.Value(testing::kName).Assign(long_text); }), truncation);
  EXPECT_EQ(ErrorOf([&] { values_.Value(testing::kName).SetAsString("abcdefghijk"); }), truncation);
  // With the check off, Assign cuts the value to 10 characters instead.
  values_.SetTruncationCheck(false);
  values_.Value(testing::kName).Assign(long_text);
  EXPECT_EQ(values_.Value(testing::kName).GetString(), "abcdefghij");
  EXPECT_EQ(ErrorOf([&] { values_.Value(testing::kActive).SetAsString("maybe"); }),
            std::make_pair(1011, std::string("An error occurred with the column Active (A conversion error occurred)")));
}

TEST_F(RowsetTest, DeletedSlotsAreReusedWithNewVersionsAndRowIDs) {
  // The three rows take slots 1 to 3 with versions 1 to 3.
  for (const char* name : {"one", "two", "three"}) testing::InsertCustomer(rows_, values_, name);
  ASSERT_TRUE(rows_.ReadRow(2, values_));
  const TKDBRowStamp two = values_.Stamp();
  EXPECT_EQ(two.version, 2);
  EXPECT_EQ(two.update_counter, 1);
  rows_.Delete(2);
  EXPECT_EQ(rows_.RowCount(), 2);
  // The deleted slot becomes the head of the free list.
  EXPECT_EQ(rows_.FreeListHead(), 2);
  EXPECT_FALSE(rows_.ReadRow(2, values_));
  EXPECT_EQ(rows_.CheckRow(two), rcDeleted);
  // Deleting the same row again is refused with error 1007.
  EXPECT_EQ(ErrorOf([&] { rows_.Delete(2); }),
            std::make_pair(1007, std::string("The row has been deleted since last cached for the table Customers")));

  const TKDBRowStamp four = testing::InsertCustomer(rows_, values_, "four");
  EXPECT_EQ(four.row, 2) << "the free slot is reused";
  // Versions and row IDs keep rising: the reused slot gets 4 for both.
  EXPECT_EQ(four.version, 4);
  EXPECT_EQ(four.update_counter, 1) << "a taken slot starts counting again";
  EXPECT_EQ(values_.Value(testing::kRowId).GetInteger(), 4);
  EXPECT_EQ(rows_.FreeListHead(), 0);
  EXPECT_EQ(rows_.CheckRow(two), rcDeleted) << "another row lives in the slot now";
  EXPECT_EQ(rows_.CheckRow(four), rcUnchanged);
  values_.Value(testing::kName).SetString("four b");
  const int32_t counter = rows_.Update(2, values_);
  // The update raises the counter to 2, so the earlier stamp now reads as modified.
  EXPECT_EQ(counter, 2);
  EXPECT_EQ(rows_.CheckRow(four), rcModified);
  EXPECT_EQ(rows_.LastRowID(), 4);
  EXPECT_EQ(rows_.LastVersion(), 4);

  for (const int32_t row : {1, 2, 3}) rows_.Delete(row);
  EXPECT_EQ(rows_.RowCount(), 0);
  // Deleting every row frees the slots but keeps the file's three blocks.
  EXPECT_EQ(rows_.BlockCount(), 3) << "the file keeps its blocks";
  TKDBRowsetNavigator navigator(rows_, values_);
  EXPECT_FALSE(navigator.First());
  EXPECT_TRUE(navigator.Eof());
}

TEST_F(RowsetTest, AReusedSlotHandsItsBlobChainToTheNewRow) {
  testing::InsertCustomer(rows_, values_, "first");
  TKDBStaticRowValue& photo = *values_.Stored(testing::kPhoto);
  photo.SetString("picture");
  photo.SetLobFirstBlock(42);
  photo.SetLobStoredSize(7);
  // The update stores chain 42 in slot 1, and the delete puts that slot on the free list.
  rows_.Update(1, values_);
  rows_.Delete(1);
  testing::InsertCustomer(rows_, values_, "second");
  // The insert reuses slot 1, and the row values take over its chain.
  EXPECT_EQ(photo.LobFirstBlock(), 42);
  // The free list is now empty, so this row gets a new slot without a chain.
  testing::InsertCustomer(rows_, values_, "third");
  EXPECT_EQ(photo.LobFirstBlock(), 0) << "a new slot has no chain";

  // The content of a LOB is loaded once per row read, through the loader.
  int32_t loads = 0;
  values_.SetLobLoader([&](const TKDBStaticRowValue& value, TKDBMemoryStream& content) {
    ++loads;
    const std::string text = "chain " + std::to_string(value.LobFirstBlock());
    content.Write(text.data(), static_cast<int32_t>(text.size()));
  });
  values_.SetStamp(TKDBRowStamp());
  ASSERT_TRUE(rows_.ReadRow(1, values_));
  photo.SetIsNull(false);
  EXPECT_EQ(photo.GetString(), "chain 42");
  // "chain 42" is 8 bytes.
  EXPECT_EQ(photo.GetDataSize(), 8);
  // GetString and GetDataSize share the one load.
  EXPECT_EQ(loads, 1);
  EXPECT_FALSE(photo.LobModified());
}

TEST_F(RowsetTest, CountersContinueAtOneAfterTheLargestValue) {
  table_.storage.layout.columns[testing::kNumber].identity_seed = 2147483645;
  rows_.Close();
  TKDBRowsetManager rows(table_.storage);
  rows.CreateFile();
  rows.Empty();  // back to the new seed
  // 2147483645 + 5 would exceed 2147483647, so the counter starts again at the increment, 5.
  EXPECT_EQ(rows.NextIdentityValue(testing::kNumber), 5) << "2147483645 + 5 passes the range: the increment";
  TKDBMemoryFileManager other_files;
  TestTable other(other_files);
  TKDBRowsetManager wrapped(other.storage);
  wrapped.CreateFile();
  wrapped.Close();
  std::string bytes = testing::FileBytes(other_files, other.RowFile());
  // The header fields at 58 and 62 are set to 2147483647, low byte first.
  for (const size_t offset : {58u, 62u}) bytes.replace(offset, 4, "\xFF\xFF\xFF\x7F", 4);
  testing::SetFileBytes(other_files, other.RowFile(), bytes);
  wrapped.OpenFile();
  // At the largest value, the next version and the next row ID start again at 1 instead of
  // overflowing.
  EXPECT_EQ(wrapped.NextVersion(), 1);
  EXPECT_EQ(wrapped.NextRowID(), 1);
}

TEST_F(RowsetTest, IdentityValuesFollowTheLargestIssued) {
  EXPECT_EQ(rows_.LastIdentityValue(testing::kNumber), 100);
  // With no rows, the next value is the last plus 5.
  EXPECT_EQ(rows_.NextIdentityValue(testing::kNumber), 105);
  testing::InsertCustomer(rows_, values_, "a");
  testing::InsertCustomer(rows_, values_, "b", 500);
  // An explicit 500 raises the last value, and a later 200 does not lower it.
  testing::InsertCustomer(rows_, values_, "c", 200);
  EXPECT_EQ(rows_.LastIdentityValue(testing::kNumber), 500);
  EXPECT_EQ(rows_.NextIdentityValue(testing::kNumber), 505);
}

TEST_F(RowsetTest, TheNavigatorWalksLiveRowsInRowOrder) {
  TKDBRowsetNavigator navigator(rows_, values_);
  EXPECT_FALSE(navigator.First());
  EXPECT_TRUE(navigator.Bof());
  EXPECT_TRUE(navigator.Eof()) << "a file without blocks is at both ends";
  for (const char* name : {"r1", "r2", "r3", "r4", "r5"}) testing::InsertCustomer(rows_, values_, name);
  rows_.Delete(2);
  rows_.Delete(4);

  // Each step: the move, and the row it stands on afterwards (0: at an end).
  struct Step {
    const char* move;
    int32_t row;
  };
  // Rows 2 and 4 are deleted. Moving past either end gives row 0, and the next move steps back in.
  // GoTo on a deleted or out-of-range row lands on the next live row or, past the end, the last: 2
  // gives 3, 100 gives 5, -1 gives 1 and 4 gives 5.
  const std::vector<Step> steps = {{"first", 1}, {"next", 3},  {"next", 5},  {"next", 0},  {"prior", 5},
                                   {"last", 5},  {"prior", 3}, {"prior", 1}, {"prior", 0}, {"next", 1},
                                   {"goto 2", 3}, {"goto 100", 5}, {"goto -1", 1}, {"goto 4", 5}};
  for (const Step& step : steps) {
    const std::string move = step.move;
    bool found = false;
    if (move == "first") found = navigator.First();
    if (move == "last") found = navigator.Last();
    if (move == "next") found = navigator.Next();
    if (move == "prior") found = navigator.Prior();
    // substr(5) skips "goto ".
    if (move.starts_with("goto")) found = navigator.GoTo(std::stoi(move.substr(5)));
    EXPECT_EQ(found, step.row != 0) << move;
    EXPECT_EQ(navigator.RowNumber(), step.row) << move;
    if (step.row != 0) {
      EXPECT_EQ(values_.Value(testing::kName).GetString(), "r" + std::to_string(step.row)) << move;
      EXPECT_EQ(navigator.Current().row, step.row);
    }
  }

  TKDBContainedValue key(values_.Value(testing::kName).Type());
  key.SetString("r3");
  // Locate searches the Name column by value.
  EXPECT_TRUE(navigator.Locate({testing::kName}, {&key}));
  EXPECT_EQ(navigator.RowNumber(), 3);
  key.SetString("r2");
  EXPECT_FALSE(navigator.Locate({testing::kName}, {&key})) << "deleted rows are not found";
}

}  // namespace
}  // namespace kdb
