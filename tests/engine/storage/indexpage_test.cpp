// In-place edits of an index page against the list of entries that splits and merges use: after every
// insert and delete of a random run the page holds exactly the bytes the list would write.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "storage/kdbindexpage.h"
#include "storage/kdbstoragebytes.h"

namespace kdb {
namespace {

constexpr int32_t kPageSize = 512;
constexpr int32_t kKeySize = 4;

// Big-endian keys compare as their bytes.
std::string KeyBytes(uint32_t key) {
  return std::string{static_cast<char>(key >> 24), static_cast<char>(key >> 16), static_cast<char>(key >> 8),
                     static_cast<char>(key)};
}
const uint8_t* Bytes(const std::string& key) { return reinterpret_cast<const uint8_t*>(key.data()); }
bool SameKey(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, kKeySize) == 0; }

// The position of (key, row ID) among the entries, which are in that order.
size_t PositionOf(const TKDBIndexEntries& entries, const uint8_t* key, int32_t row_id) {
  size_t at = 0;
  while (at < entries.Size()) {
    const int order = std::memcmp(entries.Key(at), key, kKeySize);
    if (order > 0 || (order == 0 && entries[at].row_id > row_id)) break;
    ++at;
  }
  return at;
}

TEST(IndexPageTest, InPlaceInsertsAndDeletesWriteTheBytesOfTheEntryList) {
  struct Case {
    bool unique;
    uint32_t distinct_keys;  // few keys make long runs of duplicates
  };
  for (const Case& c : {Case{true, 100000}, Case{false, 6}, Case{false, 60}}) {
    SCOPED_TRACE(testing::Message() << "unique " << c.unique << ", keys " << c.distinct_keys);
    const TKDBIndexFormat format{kPageSize, kKeySize, c.unique};
    std::mt19937 random(c.distinct_keys);
    TKDBIndexEntries model(format);
    TKDBIndexPage page(kPageSize);
    page.Reset();
    page.SetType(TKDBIndexPage::kLeaf);
    model.WriteTo(page, 0, 0);
    ASSERT_TRUE(page.Shape(format));
    int32_t next_row = 1;
    for (int step = 0; step < 4000; ++step) {
      const bool insert = model.Size() == 0 || random() % 5 < 3;
      if (insert) {
        const std::string key = KeyBytes(static_cast<uint32_t>(random() % c.distinct_keys));
        const int32_t row_id = c.unique ? 0 : next_row;
        const size_t at = PositionOf(model, Bytes(key), row_id);
        if (c.unique && at > 0 && SameKey(model.Key(at - 1), Bytes(key))) continue;
        const bool join_prior = !c.unique && at > 0 && SameKey(model.Key(at - 1), Bytes(key));
        const bool join_next = !c.unique && !join_prior && at < model.Size() && SameKey(Bytes(key), model.Key(at));
        const int32_t added = format.PairSize() + (join_prior || join_next ? 0 : format.KeyEntrySize());
        if (page.UsedBytes() + added > kPageSize) continue;  // full: deletes make room again
        if (at < model.Size()) model[at].same_key = !c.unique && SameKey(Bytes(key), model.Key(at));
        model.Insert(at, Bytes(key), row_id, next_row, join_prior);
        page.InsertEntry(static_cast<int32_t>(at), Bytes(key), row_id, next_row, join_prior, join_next);
        ++next_row;
      } else {
        const size_t at = random() % model.Size();
        model.Erase(at);
        page.EraseEntry(static_cast<int32_t>(at));
      }
      ASSERT_TRUE(page.Shape(format));
      ASSERT_EQ(page.EntryCount(), static_cast<int32_t>(model.Size()));
      TKDBIndexPage expected(kPageSize);
      expected.Reset();
      expected.SetType(TKDBIndexPage::kLeaf);
      model.WriteTo(expected, 0, model.Size());
      ASSERT_EQ(0, std::memcmp(page.Data(), expected.Data(), kPageSize)) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace kdb
