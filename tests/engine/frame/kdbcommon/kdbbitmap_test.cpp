/*
 * Checks TKDBBitmap, a set of bits numbered 1 to Size() and stored in 32-bit words, with storage
 * allocated in blocks of eight words. Bits past Size() stay clear through SetAll, Invert, SetSize,
 * And and Or, and numbers out of range are ignored. The word-skipping searches NextSet, NextClear
 * and PrevSet, and Run, are compared with naive scans over Test() on seeded random maps, so every
 * run sees the same maps.
 */
#include "frame/kdbcommon/kdbbitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace kdb {
namespace {

// Each bit from 1 to size is set with probability density. The generator is shared, so successive
// calls give different maps, all fixed by the seed.
TKDBBitmap RandomBitmap(int32_t size, double density, std::mt19937& random) {
  TKDBBitmap bitmap(size);
  std::bernoulli_distribution set(density);
  for (int32_t n = 1; n <= size; ++n) {
    if (set(random)) bitmap.Set(n);
  }
  return bitmap;
}

// Naive scans over Test(), the reference for the word-skipping searches.
int32_t NaiveNext(const TKDBBitmap& bitmap, int32_t current, bool value) {
  for (int32_t n = std::max(current, 0) + 1; n <= bitmap.Size(); ++n) {
    if (bitmap.Test(n) == value) return n;
  }
  return 0;
}

// The start is clamped to Size() + 1, so a current of 1000 on a 33-bit map scans down from 33. It
// returns 0 when no set bit lies below current.
int32_t NaivePrevSet(const TKDBBitmap& bitmap, int32_t current) {
  for (int32_t n = std::min(current, bitmap.Size() + 1) - 1; n >= 1; --n) {
    if (bitmap.Test(n)) return n;
  }
  return 0;
}

TEST(TKDBBitmapTest, WordsAndAllocationFollowTheSize) {
  struct Case {
    int32_t size;
    int32_t words;
    int32_t allocated;
  };
  // The word count is size / 32 rounded up: 33 needs 2 words. Allocation rounds up to a multiple
  // of 8 words: 257 bits need 9 words and allocate 16. A negative size behaves like 0.
  const Case cases[] = {{0, 0, 0}, {1, 1, 8}, {32, 1, 8}, {33, 2, 8}, {256, 8, 8}, {257, 9, 16}, {-4, 0, 0}};
  for (const Case& c : cases) {
    TKDBBitmap bitmap(c.size);
    EXPECT_EQ(bitmap.WordCount(), c.words) << c.size;
    EXPECT_EQ(bitmap.AllocatedWords(), c.allocated) << c.size;
  }
}

// Word(1) equal to 1u shows that bit 33 is the lowest bit of the second word. Bit n therefore sits
// in word (n - 1) / 32 at position (n - 1) % 32.
TEST(TKDBBitmapTest, BitsPastTheSizeStayClear) {
  TKDBBitmap bitmap(33);
  bitmap.SetAll();
  EXPECT_EQ(bitmap.Count(), 33);
  EXPECT_EQ(bitmap.Word(0), 0xFFFFFFFFu);
  EXPECT_EQ(bitmap.Word(1), 1u);

  TKDBBitmap inverted(33);
  inverted.Invert();
  EXPECT_EQ(inverted.Count(), 33);
  EXPECT_EQ(inverted.Word(1), 1u);

  // Shrinking drops bits; growing again exposes zeros, not the old bits.
  TKDBBitmap resized(100);
  resized.SetAll();
  resized.SetSize(40);
  EXPECT_EQ(resized.Count(), 40);
  resized.SetSize(100);
  EXPECT_EQ(resized.Count(), 40);
  EXPECT_FALSE(resized.Test(41));
  EXPECT_FALSE(resized.Test(64));

  // Or with a longer map cannot bring in bits past this map's size.
  TKDBBitmap longer(64);
  longer.SetAll();
  TKDBBitmap shorter(33);
  shorter.Or(longer);
  EXPECT_EQ(shorter.Count(), 33);
}

// Numbers 0, negatives and numbers above Size() change nothing, and Test on them answers false.
TEST(TKDBBitmapTest, NumbersOutsideTheSizeAreIgnored) {
  TKDBBitmap bitmap(10);
  bitmap.Set(0);
  bitmap.Set(11);
  bitmap.Set(-3);
  EXPECT_EQ(bitmap.Count(), 0);
  EXPECT_FALSE(bitmap.Test(11));
  bitmap.Set(10);
  bitmap.Set(1);
  EXPECT_TRUE(bitmap.Test(1));
  EXPECT_TRUE(bitmap.Test(10));
  bitmap.Clear(10);
  EXPECT_FALSE(bitmap.Test(10));
  EXPECT_EQ(bitmap.Count(), 1);
}

// Searches start strictly after or before current: NextSet(33) and PrevSet(1) find nothing, while
// PrevSet(34) finds 33. Results of 0 come with found set to false.
TEST(TKDBBitmapTest, SearchEdges) {
  TKDBBitmap bitmap(33);
  bitmap.SetAll();
  bool found = true;
  EXPECT_EQ(bitmap.NextSet(33, found), 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(bitmap.PrevSet(1, found), 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(bitmap.PrevSet(34, found), 33);
  EXPECT_TRUE(found);
  EXPECT_EQ(bitmap.PrevSet(1000, found), 33);
  EXPECT_EQ(bitmap.NextSet(0, found), 1);
  EXPECT_EQ(bitmap.NextSet(-5, found), 1);
  EXPECT_EQ(bitmap.NextClear(0, found), 0) << "a full map has no clear bit, not even past its size";
  EXPECT_FALSE(found);

  TKDBBitmap empty;
  EXPECT_EQ(empty.NextSet(0, found), 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(empty.PrevSet(1, found), 0);
  EXPECT_FALSE(found);
}

// The sizes lie on and around 32-bit word boundaries, and densities 0 and 1 give empty and full
// maps. Every current from 0 to size + 1 is tried, and found must be true exactly when the result
// is nonzero.
TEST(TKDBBitmapTest, SearchesMatchANaiveScanOnRandomMaps) {
  std::mt19937 random(20240611);
  for (int32_t size : {1, 31, 32, 33, 95, 257, 1000, 4100}) {
    for (double density : {0.0, 0.02, 0.5, 0.98, 1.0}) {
      const TKDBBitmap bitmap = RandomBitmap(size, density, random);
      int32_t naive_count = 0;
      for (int32_t n = 1; n <= size; ++n) naive_count += bitmap.Test(n) ? 1 : 0;
      ASSERT_EQ(bitmap.Count(), naive_count) << size << " " << density;
      for (int32_t current = 0; current <= size + 1; ++current) {
        bool found = false;
        const int32_t next_set = bitmap.NextSet(current, found);
        ASSERT_EQ(next_set, NaiveNext(bitmap, current, true)) << size << " " << density << " " << current;
        ASSERT_EQ(found, next_set != 0);
        const int32_t next_clear = bitmap.NextClear(current, found);
        ASSERT_EQ(next_clear, NaiveNext(bitmap, current, false)) << size << " " << density << " " << current;
        ASSERT_EQ(found, next_clear != 0);
        const int32_t prev_set = bitmap.PrevSet(current, found);
        ASSERT_EQ(prev_set, NaivePrevSet(bitmap, current)) << size << " " << density << " " << current;
        ASSERT_EQ(found, prev_set != 0);
      }
    }
  }
}

// Run counts consecutive set bits from start, up to max_count, and sets last to start + count - 1.
// For example, start 0 gives a count of 0 and a last of -1, because bit 0 is never set.
TEST(TKDBBitmapTest, RunCountsConsecutiveSetBits) {
  std::mt19937 random(7);
  for (int32_t size : {40, 300}) {
    const TKDBBitmap bitmap = RandomBitmap(size, 0.9, random);
    for (int32_t start = 0; start <= size + 1; ++start) {
      for (int32_t max_count : {0, 1, 5, 64, 1000}) {
        int32_t expected = 0;
        while (expected < max_count && bitmap.Test(start + expected)) ++expected;
        int32_t last = -1;
        ASSERT_EQ(bitmap.Run(start, max_count, last), expected) << size << " " << start << " " << max_count;
        ASSERT_EQ(last, start + expected - 1);
      }
    }
  }
}

// Assign copies both the size and the bits. The test then checks And, Or and Invert bit by bit
// against the same logic on the two source maps.
TEST(TKDBBitmapTest, CombinationsMatchBitByBitLogic) {
  std::mt19937 random(99);
  const TKDBBitmap left = RandomBitmap(133, 0.5, random);
  const TKDBBitmap right = RandomBitmap(133, 0.5, random);

  TKDBBitmap both;
  both.Assign(left);
  both.And(right);
  TKDBBitmap either;
  either.Assign(left);
  either.Or(right);
  TKDBBitmap inverse;
  inverse.Assign(left);
  inverse.Invert();
  for (int32_t n = 1; n <= 133; ++n) {
    EXPECT_EQ(both.Test(n), left.Test(n) && right.Test(n)) << n;
    EXPECT_EQ(either.Test(n), left.Test(n) || right.Test(n)) << n;
    EXPECT_EQ(inverse.Test(n), !left.Test(n)) << n;
  }
  EXPECT_EQ(inverse.Count(), 133 - left.Count());

  // And with a shorter map clears what the shorter one does not cover.
  TKDBBitmap full(133);
  full.SetAll();
  TKDBBitmap short_full(40);
  short_full.SetAll();
  full.And(short_full);
  EXPECT_EQ(full.Count(), 40) << "bits past the shorter map's size count as clear";
  bool found = false;
  EXPECT_EQ(full.PrevSet(134, found), 40);

  // ClearAll clears the bits but keeps the size of 133.
  TKDBBitmap cleared;
  cleared.Assign(left);
  cleared.ClearAll();
  EXPECT_EQ(cleared.Size(), 133);
  EXPECT_TRUE(cleared.IsEmpty());
}

}  // namespace
}  // namespace kdb
