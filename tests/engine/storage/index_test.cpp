// Index files: the bytes of pages and header entries, order and navigation, splits, deletes with
// merges down to one empty root leaf, and the errors of damaged trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/index_test_util.h"
#include "engine/test_errors.h"
#include "storage/kdbindexwords.h"
#include "types/kdbvalue.h"

namespace kdb {
namespace {

using testing::ByteAt;
using testing::ErrorOf;
using testing::Int32At;

// Data pages begin after the 8,192-byte file header and are numbered from 1, so page 1 starts at
// byte 8192.
constexpr size_t kDataStart = 8192;
constexpr size_t kPageSize = 1024;
// For example, page 3 starts at 8192 + 2 * 1024 = 10240.
size_t PageAt(int32_t page) { return kDataStart + static_cast<size_t>(page - 1) * kPageSize; }
// The header entries start at byte 54 and take 20 bytes each, so entry 1 starts at 74. The fields
// the tests read are the root page at +0, the branch page count at +4, the leaf page count at +12
// and the leaf key count at +16.
size_t EntryAt(int32_t index) { return 54 + 20 * static_cast<size_t>(index); }

// Each test gets a fresh in-memory file manager and a newly created Parts table.
class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override { parts_.Create(); }

  // Writes and flushes both the row header and the index header, so the bytes read back hold the
  // header entries as well as every page.
  std::string Flushed() {
    parts_.rows->WriteHeaderAndFlush(false);
    parts_.indexes->WriteHeaderAndFlush(false);
    return testing::FileBytes(files_, parts_.IndexFile());
  }

  // Members are built in declaration order, so files_ exists before parts_ takes a reference to
  // it.
  TKDBMemoryFileManager files_;
  testing::IndexedTable parts_{files_};
};

TEST_F(IndexTest, FirstKeyMakesARootLeafWithTheLayoutOfThePage) {
  // This one insert adds a key to each of the four indexes.
  const int32_t row = parts_.Insert(7, "bolt");
  const std::string bytes = Flushed();
  ASSERT_EQ(bytes.size(), kDataStart + 3 * kPageSize);  // a root leaf per index but the text index: no words
  // ByCode, ByName and ByNameDesc take pages 1 to 3, so the next free block is 4.
  EXPECT_EQ(Int32At(bytes, 49), 4) << "next block";
  // ByCode (unique): key = presence 1 + Integer 7, then the row number.
  EXPECT_EQ(Int32At(bytes, EntryAt(0)), 1);
  // The rest of ByCode's header entry: no branch pages, a zero at +8, and one leaf page holding
  // one key.
  EXPECT_EQ(Int32At(bytes, EntryAt(0) + 4), 0);
  EXPECT_EQ(Int32At(bytes, EntryAt(0) + 8), 0);
  EXPECT_EQ(Int32At(bytes, EntryAt(0) + 12), 1);
  EXPECT_EQ(Int32At(bytes, EntryAt(0) + 16), 1);
  // A page starts with a 4-byte next-leaf pointer, a type byte, a 4-byte prior-leaf pointer and a
  // 16-bit entry count, so entries begin at byte 11. A unique entry is a presence byte, the 4-byte
  // integer and a 4-byte row number: 9 bytes.
  const size_t page = PageAt(1);
  EXPECT_EQ(Int32At(bytes, page), 0) << "no next leaf";
  EXPECT_EQ(ByteAt(bytes, page + 4), 3) << "root leaf";
  EXPECT_EQ(Int32At(bytes, page + 5), 0) << "no prior leaf";
  // The entry count is 16 bits, low byte first.
  EXPECT_EQ(static_cast<int>(ByteAt(bytes, page + 9) | ByteAt(bytes, page + 10) << 8), 1);
  EXPECT_EQ(ByteAt(bytes, page + 11), 1);
  EXPECT_EQ(Int32At(bytes, page + 12), 7);
  EXPECT_EQ(Int32At(bytes, page + 16), row);
  // ByName (non-unique): key = presence, 16-bit length, 20 characters; 16-bit count; then the pair.
  const int32_t name_root = Int32At(bytes, EntryAt(1));
  // The ByName root page number is read from header entry 1.
  const size_t name_page = PageAt(name_root);
  EXPECT_EQ(ByteAt(bytes, name_page + 4), 3);
  EXPECT_EQ(ByteAt(bytes, name_page + 11), 1);
  // The key is a presence byte, a 16-bit length (4) and 20 character bytes: 23 bytes in all. So
  // the duplicate count sits at 11 + 23 = 34, the row ID at +25 and the row number at +29.
  EXPECT_EQ(ByteAt(bytes, name_page + 12), 4);
  EXPECT_EQ(bytes.substr(name_page + 14, 4), "bolt");
  EXPECT_EQ(ByteAt(bytes, name_page + 11 + 23), 1) << "one duplicate";
  EXPECT_EQ(Int32At(bytes, name_page + 11 + 25), 1) << "row ID";
  EXPECT_EQ(Int32At(bytes, name_page + 11 + 29), row);
  // A root of 0 means no page was allocated for the Words index.
  EXPECT_EQ(Int32At(bytes, EntryAt(3)), 0) << "no words, an empty text index";
}

TEST_F(IndexTest, SplittingTheRootMakesABranchOverTwoLinkedLeaves) {
  // A 1,024-byte page holds (1024 - 11) / 9 = 112 unique entries.
  for (int32_t code = 0; code < 113; ++code) parts_.Insert(code, "n");
  const std::string bytes = Flushed();
  const int32_t root = Int32At(bytes, EntryAt(0));
  // Type bytes seen here: 0 is a branch, 2 is a leaf and 3 is a root leaf.
  EXPECT_EQ(ByteAt(bytes, PageAt(root) + 4), 0) << "root branch";
  EXPECT_EQ(Int32At(bytes, EntryAt(0) + 4), 0) << "the root is not counted";
  EXPECT_EQ(Int32At(bytes, EntryAt(0) + 12), 2);
  EXPECT_EQ(Int32At(bytes, EntryAt(0) + 16), 113);
  // Branch entries start at byte 7. Each is a 5-byte key followed by a 4-byte child page, so the
  // first child is at 7 + 5 and the second at 7 + 9 + 5.
  const int32_t left = Int32At(bytes, PageAt(root) + 7 + 5);
  const int32_t right = Int32At(bytes, PageAt(root) + 7 + 9 + 5);
  EXPECT_EQ(ByteAt(bytes, PageAt(left) + 4), 2);
  EXPECT_EQ(ByteAt(bytes, PageAt(right) + 4), 2);
  // The two leaves link both ways, and both outer ends are 0.
  EXPECT_EQ(Int32At(bytes, PageAt(left)), right);
  EXPECT_EQ(Int32At(bytes, PageAt(right) + 5), left);
  EXPECT_EQ(Int32At(bytes, PageAt(left) + 5), 0);
  EXPECT_EQ(Int32At(bytes, PageAt(right)), 0);
  // 113 - 113 div 2 = 57 stay on the left.
  EXPECT_EQ(ByteAt(bytes, PageAt(left) + 9), 57);
  // 113 div 2 = 56 entries move to the right leaf. Both counts fit in the low byte of the 16-bit
  // count.
  EXPECT_EQ(ByteAt(bytes, PageAt(right) + 9), 56);
}

TEST_F(IndexTest, WalksFindsAndRangesFollowTheKeyOrder) {
  std::vector<int32_t> codes(400);
  std::iota(codes.begin(), codes.end(), 0);
  // The seeded generator makes the random insert order repeatable.
  std::shuffle(codes.begin(), codes.end(), std::mt19937(7));
  std::vector<int32_t> row_of(400);
  // row_of maps each code to its row number. Even codes are named "Even"; odd codes are named "odd
  // " followed by their last digit.
  for (const int32_t code : codes) row_of[code] = parts_.Insert(code, code % 2 == 0 ? "Even" : "odd " + std::to_string(code % 10));
  // A negative code stores NULL. The name "even" joins the "Even" group under ByName's
  // case-insensitive collation.
  const int32_t null_row = parts_.Insert(-1, "even");
  // NULL sorts before code 0, so its row leads the expected walk.
  std::vector<int32_t> expected{null_row};
  expected.insert(expected.end(), row_of.begin(), row_of.end());
  EXPECT_EQ(parts_.Walk(testing::kByCode), expected) << "NULL first, then 0..399";
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(parts_.Walk(testing::kByCode, true), expected);

  // Equal keys ("Even" and "even" under the case-insensitive collation) come in row-ID order.
  TKDBIndexNavigator by_name(*parts_.indexes, testing::kByName);
  TKDBContainedValue even(parts_.table.storage.layout.columns[testing::kPartName].type);
  even.SetString("EVEN");
  // The second argument 0 compares the whole key.
  ASSERT_TRUE(by_name.Find({&even}, 0, false));
  int32_t previous_id = 0;
  int32_t evens = 0;
  // Byte 3 skips the presence byte and the 16-bit length. The walk stops at the first "odd " key,
  // which ends the even group.
  for (bool on = true; on && std::string(reinterpret_cast<const char*>(by_name.Key()) + 3, 4) != "odd "; on = by_name.Next()) {
    // Within one key, row IDs must rise strictly.
    EXPECT_GT(by_name.RowID(), previous_id);
    previous_id = by_name.RowID();
    ++evens;
  }
  // 200 even codes plus the NULL row named "even" make 201.
  EXPECT_EQ(evens, 201);

  // Find: exact, near, and a partial text key.
  TKDBIndexNavigator by_code(*parts_.indexes, testing::kByCode);
  TKDBContainedValue code(parts_.table.storage.layout.columns[testing::kPartCode].type);
  code.SetInteger(123);
  EXPECT_TRUE(by_code.Find({&code}, 0, false));
  EXPECT_EQ(by_code.RowNumber(), row_of[123]);
  code.SetInteger(1000);
  // Searching for a key above every stored key returns false and leaves the navigator at Eof.
  EXPECT_FALSE(by_code.Find({&code}, 0, true));
  EXPECT_TRUE(by_code.Eof());
  TKDBContainedValue partial(parts_.table.storage.layout.columns[testing::kPartName].type);
  partial.SetString("ODD 7xyz");
  // Only the first 5 characters, "ODD 7", are compared, case-insensitively, so the search finds
  // the first "odd 7" key.
  EXPECT_TRUE(by_name.Find({&partial}, 5, false));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(by_name.Key()) + 3, 5), "odd 7");

  // Ranges: codes 10..19 forwards and backwards; names "odd 3" to "odd 4" by a partial end key.
  TKDBContainedValue low(code.Type());
  TKDBContainedValue high(code.Type());
  low.SetInteger(10);
  high.SetInteger(19);
  // Both ends of the range are included, so 10..19 gives 10 rows.
  by_code.SetRange({&low}, 0, {&high}, 0);
  std::vector<int32_t> in_range;
  for (bool on = by_code.First(); on; on = by_code.Next()) in_range.push_back(by_code.RowNumber());
  EXPECT_EQ(in_range, std::vector<int32_t>(row_of.begin() + 10, row_of.begin() + 20));
  in_range.clear();
  for (bool on = by_code.Last(); on; on = by_code.Prior()) in_range.push_back(by_code.RowNumber());
  // In reverse, offset 380 is code 399 - 380 = 19 and offset 390 is code 9, which is excluded, so
  // the codes run from 19 down to 10.
  EXPECT_EQ(in_range, std::vector<int32_t>(row_of.rbegin() + 380, row_of.rbegin() + 390));
  TKDBContainedValue from(partial.Type());
  TKDBContainedValue to(partial.Type());
  from.SetString("odd 3");
  to.SetString("ODD 4zzz");
  // The end key is compared over its first 5 characters, "ODD 4". The range therefore covers "odd
  // 3" and every "odd 4…" key. Odd codes never end in 4, so only the 40 codes ending in 3 (3, 13,
  // …, 393) count.
  by_name.SetRange({&from}, 0, {&to}, 5);
  int32_t odd_rows = 0;
  for (bool on = by_name.First(); on; on = by_name.Next()) ++odd_rows;
  EXPECT_EQ(odd_rows, 40);

  // Descending names, then ascending codes within a name.
  const std::vector<int32_t> descending = parts_.Walk(testing::kByNameDesc);
  ASSERT_EQ(descending.size(), 401u);
  // "odd 9" is the highest name, and 9 is its lowest code.
  EXPECT_EQ(descending.front(), row_of[9]) << "odd 9 first";
}

TEST_F(IndexTest, DuplicatesInAUniqueIndexAndMissingKeysAreCorruption) {
  parts_.Insert(5, "a");
  // The row is written to the row file before the keys are added, so the duplicate is caught in
  // ByCode with error 601.
  EXPECT_EQ(ErrorOf([&] { parts_.Insert(5, "b"); }),
            std::make_pair(601, std::string("The table Parts is corrupt (The index ByCode contains duplicate keys)")));
  // The key buffer is sized by the index, and the key is built the way the index builds it from
  // column values.
  std::vector<uint8_t> key(static_cast<size_t>(parts_.indexes->Keys(testing::kByName).KeySize()));
  TKDBContainedValue name(parts_.table.storage.layout.columns[testing::kPartName].type);
  name.SetString("a");
  parts_.indexes->Keys(testing::kByName).BuildFromValues({&name}, key.data());
  // No ByName entry exists for row 99, so the delete reports a missing key.
  EXPECT_EQ(ErrorOf([&] { parts_.indexes->DeleteEntry(testing::kByName, key.data(), 99, 1); }),
            std::make_pair(601, std::string("The table Parts is corrupt (The index ByName is missing a required key)")));
}

TEST_F(IndexTest, TextIndexesHoldEachWordOfARowOnce) {
  std::vector<std::string> words;
  // Words are split at spaces, commas, semicolons and hyphens, and cut to 12 characters
  // ("extraordinarily" becomes "extraordinar"). Case and repeats are kept, and digits form words.
  GenerateWords("Red apple, red APPLE;pear  extraordinarily-long-words 42", 12, words);
  EXPECT_EQ(words, (std::vector<std::string>{"Red", "apple", "red", "APPLE", "pear", "extraordinar", "long", "words",
                                             "42"}));
  const int32_t fruit = parts_.Insert(1, "a", "Red apple, red APPLE;pear");
  const int32_t tree = parts_.Insert(2, "b", "a pear tree, extraordinarily tall");
  // Under the index's case-insensitive collation "Red" and "red" are one word.
  EXPECT_EQ(parts_.indexes->Header(testing::kWords).leaf_keys, 3 + 5);
  TKDBIndexNavigator words_index(*parts_.indexes, testing::kWords);
  TKDBContainedValue word(parts_.table.storage.layout.columns[testing::kPartName].type);
  // A range from a word to the same word yields every row holding that word.
  const auto rows_of = [&](const std::string& text) {
    word.SetString(text);
    std::vector<int32_t> found;
    words_index.SetRange({&word}, 0, {&word}, 0);
    for (bool on = words_index.First(); on; on = words_index.Next()) found.push_back(words_index.RowNumber());
    return found;
  };
  EXPECT_EQ(rows_of("PEAR"), (std::vector<int32_t>{fruit, tree}));
  EXPECT_EQ(rows_of("Apple"), (std::vector<int32_t>{fruit}));
  // The search word is cut to 12 characters as well, so it matches the stored key.
  EXPECT_EQ(rows_of("extraordinarily"), (std::vector<int32_t>{tree})) << "cut to 12 characters, as the key";
  EXPECT_EQ(rows_of("tall"), (std::vector<int32_t>{tree}));
  // Deleting the row removes its 3 words. "pear" keeps its entry for the other row.
  parts_.Delete(fruit);
  EXPECT_EQ(rows_of("pear"), (std::vector<int32_t>{tree}));
  EXPECT_TRUE(rows_of("red").empty());
  EXPECT_EQ(parts_.indexes->Header(testing::kWords).leaf_keys, 5);
}

// 50,000 entries over 3 keys, deleted in random order: the tree stays sound and counted, and ends as
// one empty root leaf.
TEST(IndexChurnTest, DuplicatesSpanningPagesAreDeletedDownToOneEmptyRootLeaf) {
  TKDBMemoryFileManager files;
  TKDBTableStorageLayout layout;
  layout.table_name = "Churn";
  layout.index_page_size = 1024;  // small pages: three levels
  layout.columns = {testing::Column("__RowID", TypeInteger), testing::Column("Group", TypeInteger)};
  // ByGroup indexes one integer column and is not unique.
  layout.indexes = {TKDBStoredIndex{"ByGroup", {{1, false, 0}}, false}};
  testing::TestTable table(files, "/db/", layout);
  TKDBIndexManager indexes(table.storage);
  indexes.CreateFile();
  constexpr int32_t kEntries = 50000;
  // Each key is a presence byte plus a 4-byte integer.
  std::vector<std::vector<uint8_t>> keys(3, std::vector<uint8_t>(5));
  for (int32_t group = 0; group < 3; ++group) {
    TKDBContainedValue value(layout.columns[1].type);
    // The three keys are 0, 10 and 20, in that ascending order.
    value.SetInteger(group * 10);
    indexes.Keys(0).BuildFromValues({&value}, keys[static_cast<size_t>(group)].data());
  }
  std::vector<int32_t> order(kEntries);
  std::iota(order.begin(), order.end(), 1);
  std::mt19937 random(4711);
  std::shuffle(order.begin(), order.end(), random);
  // id % 3 picks the key, and id serves as both the row ID and the row number.
  for (const int32_t id : order) indexes.AddEntry(0, keys[static_cast<size_t>(id % 3)].data(), id, id);
  EXPECT_EQ(indexes.Header(0).leaf_keys, kEntries);
  EXPECT_GT(indexes.Header(0).internal_pages, 0);
  // The same generator continues, so the delete order differs from the insert order.
  std::shuffle(order.begin(), order.end(), random);
  for (int32_t done = 0; done < kEntries; ++done) {
    const int32_t id = order[static_cast<size_t>(done)];
    indexes.DeleteEntry(0, keys[static_cast<size_t>(id % 3)].data(), id, id);
    // The tree is checked after every 1,000 deletes: 50 checkpoints in all.
    if ((done + 1) % 1000 != 0) continue;
    SCOPED_TRACE(done + 1);
    indexes.WriteHeaderAndFlush(false);
    // Verify(false) reports findings without fixing them. The session lines are printed on
    // failure.
    ASSERT_EQ(indexes.Verify(false).found, 0) << ::testing::PrintToString(table.session.lines);
    // An independent recount: the entries a walk meets, in key and row-ID order.
    TKDBIndexNavigator navigator(indexes, 0);
    int32_t walked = 0;
    int32_t previous_group = -1;
    int32_t previous_id = 0;
    for (bool on = navigator.First(); on; on = navigator.Next()) {
      // The group comes from the row ID because key = (id % 3) * 10.
      const int32_t group = navigator.RowID() % 3;
      EXPECT_TRUE(group > previous_group || (group == previous_group && navigator.RowID() > previous_id));
      previous_group = group;
      previous_id = navigator.RowID();
      ++walked;
    }
    // After done + 1 deletes, kEntries - done - 1 entries remain.
    ASSERT_EQ(walked, kEntries - done - 1);
    ASSERT_EQ(indexes.Header(0).leaf_keys, walked);
  }
  const TKDBIndexHeader& header = indexes.Header(0);
  // The empty tree still keeps a root page.
  EXPECT_NE(header.root, 0);
  EXPECT_EQ(header.leaf_pages, 1);
  EXPECT_EQ(header.leaf_keys, 0);
  EXPECT_EQ(header.internal_pages, 0);
  EXPECT_EQ(header.internal_keys, 0);
  TKDBBlockUse<TKDBIndexPage> root = indexes.Page(0, header.root);
  EXPECT_EQ(root->Type(), TKDBIndexPage::kRootLeaf);
  EXPECT_EQ(root->EntryCount(), 0);
}

TEST_F(IndexTest, IndexesStartAndDropWithTheirHeaderEntries) {
  // Notes such as "part 5" give each row the words "part" and its number.
  for (int32_t code = 0; code < 300; ++code) parts_.Insert(code, "x" + std::to_string(code % 7), "part " + std::to_string(code));
  TKDBTableStorageLayout& layout = parts_.table.storage.layout;
  // A copy of the Words header is taken before the drop, for comparing its root afterwards.
  const TKDBIndexHeader words = parts_.indexes->Header(testing::kWords);
  // The layout entry is removed as well, so the layout and the index file list the same three
  // indexes.
  layout.indexes.erase(layout.indexes.begin() + testing::kByName);
  ASSERT_TRUE(parts_.indexes->DropIndex(testing::kByName));
  EXPECT_EQ(parts_.indexes->IndexCount(), 3);
  // Words moves from entry 3 to entry 2.
  EXPECT_EQ(parts_.indexes->Header(2).root, words.root) << "later entries move up";
  // The new index goes to position 0. StartIndex gives it a header entry, and Rebuild fills it
  // from the rows.
  layout.indexes.insert(layout.indexes.begin(), TKDBStoredIndex{"ByNotes", {{testing::kPartNotes, false, 0}}, false});
  parts_.indexes->StartIndex(0);
  parts_.indexes->Rebuild(0, *parts_.rows, false);
  // ByNotes is not a text index, so each of the 300 rows gives one key.
  EXPECT_EQ(parts_.indexes->Header(0).leaf_keys, 300);
  const std::string bytes = Flushed();
  EXPECT_EQ(parts_.indexes->Verify(false).found, 0) << ::testing::PrintToString(parts_.table.session.lines);
  // ByNotes is now entry 0, which pushes ByCode down to entry 1.
  EXPECT_EQ(Int32At(bytes, EntryAt(0) + 16), 300);
  EXPECT_EQ(Int32At(bytes, EntryAt(1) + 16), 300) << "ByCode";
  // Closing and reopening reads the indexes back from the file bytes.
  parts_.Close();
  parts_.Open();
  EXPECT_EQ(parts_.Walk(0).size(), 300u);
  EXPECT_EQ(parts_.indexes->Verify(false).found, 0);
}

}  // namespace
}  // namespace kdb
