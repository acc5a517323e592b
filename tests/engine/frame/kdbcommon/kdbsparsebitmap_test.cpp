/*
 * Checks the sparse bitmap of numbers from 1 upward, kept as a tree of nodes whose children split
 * the range into ever smaller blocks. Set, Test and Clear are checked on numbers at block
 * boundaries, and the forward and backward searches are compared with an ordered set at many
 * probes, with an upper bound limiting forward searches. Further tests cover freeing or keeping
 * emptied children, growing child arrays, objects stored with numbers that are owned or only
 * referenced, and And, Or, Assign and Invert matched against set operations.
 */
#include "frame/kdbcommon/kdbsparsebitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

namespace kdb {
namespace {

// Numbers on both sides of every level's boundaries, plus the extremes.
const std::vector<int32_t> kBoundaryNumbers = {1,        2,        255,      256,       257,        65535,
                                               65536,    65537,    8388607,  8388608,   8388609,    16777216,
                                               16777217, 1 << 30,  (1 << 30) + 1, 2147483646, 2147483647};

// Counts live objects through a shared counter, so double frees and leaks both show.
class CountedObject : public TKDBObject {
 public:
  // Counts live instances through a shared int, so double frees and leaks both show.
  CountedObject(int* alive, int value) : alive_(alive), value_(value) { ++*alive_; }
  ~CountedObject() override { --*alive_; }
  int Value() const { return value_; }

 private:
  int* alive_;
  int value_;
};

// NextSet(0) starts before the first possible number, 1, and the loop ends once found comes back
// false.
std::vector<int32_t> ForwardScan(const TKDBSparseBitmap& bitmap) {
  std::vector<int32_t> numbers;
  bool found = false;
  for (int32_t n = bitmap.NextSet(0, found); found; n = bitmap.NextSet(n, found)) numbers.push_back(n);
  return numbers;
}

std::vector<int32_t> BackwardScan(const TKDBSparseBitmap& bitmap) {
  std::vector<int32_t> numbers;
  bool found = false;
  // Starting PrevSet from 0 yields the largest number set, so the list comes out descending.
  for (int32_t n = bitmap.PrevSet(0, found); found; n = bitmap.PrevSet(n, found)) numbers.push_back(n);
  return numbers;
}

// Compares count and both scan orders with the expected set.
void ExpectSameNumbers(const TKDBSparseBitmap& bitmap, const std::set<int32_t>& expected) {
  EXPECT_EQ(bitmap.Count(), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(ForwardScan(bitmap), std::vector<int32_t>(expected.begin(), expected.end()));
  EXPECT_EQ(BackwardScan(bitmap), std::vector<int32_t>(expected.rbegin(), expected.rend()));
}

TEST(TKDBSparseBitmapTest, SetTestClearAcrossAllLevels) {
  TKDBSparseBitmap bitmap;
  for (int32_t n : kBoundaryNumbers) bitmap.Set(n);
  ExpectSameNumbers(bitmap, std::set<int32_t>(kBoundaryNumbers.begin(), kBoundaryNumbers.end()));
  for (int32_t n : kBoundaryNumbers) EXPECT_TRUE(bitmap.Test(n)) << n;
  // 3 and 8388610 lie between set numbers; 0 and -1 lie outside the range.
  EXPECT_FALSE(bitmap.Test(3));
  EXPECT_FALSE(bitmap.Test(8388610));
  EXPECT_FALSE(bitmap.Test(0));
  EXPECT_FALSE(bitmap.Test(-1));

  bitmap.Set(0);
  // Setting 0 and -7 has no effect: the expected set below lacks them and the count still matches.
  bitmap.Set(-7);
  // Clears the even positions of the list, so the odd positions remain.
  for (size_t i = 0; i < kBoundaryNumbers.size(); i += 2) bitmap.Clear(kBoundaryNumbers[i]);
  std::set<int32_t> expected;
  for (size_t i = 1; i < kBoundaryNumbers.size(); i += 2) expected.insert(kBoundaryNumbers[i]);
  ExpectSameNumbers(bitmap, expected);

  bitmap.ClearAll();
  ExpectSameNumbers(bitmap, {});
  EXPECT_TRUE(bitmap.Root().IsEmpty());
}

TEST(TKDBSparseBitmapTest, SearchesMatchAnOrderedSetAtEveryProbe) {
  // A fixed seed keeps the numbers the same on every run.
  std::mt19937 random(4242);
  TKDBSparseBitmap bitmap;
  std::set<int32_t> expected;
  // Clusters around child boundaries plus scattered large numbers.
  for (int32_t center : {256, 65536, 8388608, 100000000}) {
    // Each cluster spans 300 numbers either side of its center, kept at 1 or above.
    std::uniform_int_distribution<int32_t> near(std::max(center - 300, 1), center + 300);
    for (int i = 0; i < 60; ++i) expected.insert(near(random));
  }
  std::uniform_int_distribution<int32_t> anywhere(1, TKDBSparseBitmap::kMaxNumber);
  for (int i = 0; i < 200; ++i) expected.insert(anywhere(random));
  for (int32_t n : expected) bitmap.Set(n);
  ExpectSameNumbers(bitmap, expected);

  std::vector<int32_t> probes = kBoundaryNumbers;
  for (int32_t n : expected) {
    probes.push_back(n - 1);
    probes.push_back(n);
    probes.push_back(n + 1);
  }
  for (int32_t probe : probes) {
    // Probes of n - 1 can reach 0, which is outside the range.
    if (probe < 1) continue;
    bool found = false;
    const int32_t next = bitmap.NextSet(probe, found);
    // NextSet returns the first number strictly above the probe, as upper_bound does.
    const auto after = expected.upper_bound(probe);
    ASSERT_EQ(found, after != expected.end()) << probe;
    if (found) {
      ASSERT_EQ(next, *after) << probe;
    }
    const int32_t prev = bitmap.PrevSet(probe, found);
    // PrevSet returns the last number strictly below the probe, the element before lower_bound.
    const auto before = expected.lower_bound(probe);
    ASSERT_EQ(found, before != expected.begin()) << probe;
    if (found) {
      ASSERT_EQ(prev, *std::prev(before)) << probe;
    }
  }
}

TEST(TKDBSparseBitmapTest, UpperBoundLimitsForwardSearches) {
  TKDBSparseBitmap bitmap;
  for (int32_t n : {10, 99, 100, 5000}) bitmap.Set(n);
  bitmap.SetUpperBound(100);
  // A bound of 100 leaves 100 itself out, so the bound is exclusive.
  EXPECT_EQ(ForwardScan(bitmap), (std::vector<int32_t>{10, 99}));
  EXPECT_EQ(BackwardScan(bitmap), (std::vector<int32_t>{5000, 100, 99, 10})) << "backward searches are not bounded";
}

TEST(TKDBSparseBitmapTest, EmptiedChildrenAreFreedOrKeptByFlag) {
  for (bool free_empty : {true, false}) {
    // The first argument makes the bitmap own stored objects; the second frees children that
    // become empty.
    TKDBSparseBitmap bitmap(true, free_empty);
    // Consistent with blocks of 8388608, 65536 and 256 numbers: 70000 - 65536 = 4464 lies in
    // level-1 child 2, 4464 falls in the 18th block of 256, and 4464 - 17 * 256 = 112.
    bitmap.Set(70000);  // root child 1, level-1 child 2, level-2 child 18, leaf bit 112
    bitmap.Set(3);
    const TKDBSparseBitmapNode& root = bitmap.Root();
    const TKDBSparseBitmapNode* level1 = root.Child(1);
    ASSERT_NE(level1, nullptr);
    const TKDBSparseBitmapNode* level2 = level1->Child(2);
    ASSERT_NE(level2, nullptr);
    ASSERT_NE(level2->Child(18), nullptr);
    EXPECT_TRUE(level2->Child(18)->Bits().Test(112));

    bitmap.Clear(70000);
    // Clearing the last number under level-1 child 2 clears the parent's bit for that child.
    EXPECT_FALSE(level1->Bits().Test(2)) << "the parent's bit goes with the last number";
    EXPECT_TRUE(root.Bits().Test(1)) << "number 3 keeps root child 1 alive";
    if (free_empty) {
      EXPECT_EQ(level1->Child(2), nullptr);
    } else {
      ASSERT_EQ(level1->Child(2), level2) << "kept allocated";
      EXPECT_TRUE(level2->IsEmpty());
      ASSERT_NE(level2->Child(18), nullptr);
      EXPECT_TRUE(level2->Child(18)->IsEmpty());
    }

    bitmap.Clear(3);
    EXPECT_TRUE(root.IsEmpty());
    // Root child 1 is freed only when emptied children are freed.
    EXPECT_EQ(root.Child(1) == nullptr, free_empty);
    // A kept child is used again.
    bitmap.Set(70001);
    EXPECT_TRUE(bitmap.Test(70001));
    ExpectSameNumbers(bitmap, {70001});
  }
}

TEST(TKDBSparseBitmapTest, ChildArraysGrowInStepsOf32) {
  TKDBSparseBitmap bitmap;
  bitmap.Set(1);
  EXPECT_EQ(bitmap.Root().ChildCapacity(), 32);
  // 32 * 8388608 + 1 = 268435457 is the first number of root child 33, past the initial 32 slots.
  bitmap.Set(32 * 8388608 + 1);  // root child 33
  EXPECT_EQ(bitmap.Root().ChildCapacity(), 64);
  EXPECT_EQ(bitmap.Root().Child(1)->Child(1)->Child(1)->ObjectCapacity(), 0) << "no objects, no array";
}

TEST(TKDBSparseBitmapTest, OwnedObjectsAreFreedExactlyOnce) {
  int alive = 0;
  {
    TKDBSparseBitmap bitmap(true, true);
    // The bitmap owns one object for each of the 17 boundary numbers.
    for (int32_t n : kBoundaryNumbers) bitmap.SetWithObject(n, std::make_unique<CountedObject>(&alive, n));
    EXPECT_EQ(alive, static_cast<int>(kBoundaryNumbers.size()));
    EXPECT_EQ(static_cast<CountedObject*>(bitmap.GetObject(65537))->Value(), 65537);
    // A number that is not set has no object.
    EXPECT_EQ(bitmap.GetObject(65538), nullptr);

    bitmap.Clear(65537);
    EXPECT_EQ(alive, static_cast<int>(kBoundaryNumbers.size()) - 1);
    EXPECT_EQ(bitmap.GetObject(65537), nullptr);

    // The old object of 1 is freed and the new one counted, so alive stays the same.
    bitmap.SetWithObject(1, std::make_unique<CountedObject>(&alive, -1));  // replaces the object of 1
    EXPECT_EQ(alive, static_cast<int>(kBoundaryNumbers.size()) - 1);
    EXPECT_EQ(static_cast<CountedObject*>(bitmap.GetObject(1))->Value(), -1);
    bitmap.Set(1);  // a plain set keeps the object
    EXPECT_NE(bitmap.GetObject(1), nullptr);

    // And drops the numbers the other map lacks, and their objects.
    TKDBSparseBitmap keep;
    keep.Set(1);
    keep.Set(2);
    keep.Set(2147483647);
    bitmap.And(keep);
    // Of the numbers kept, 1, 2 and 2147483647 are set here too, so three objects remain.
    EXPECT_EQ(alive, 3);
    ExpectSameNumbers(bitmap, {1, 2, 2147483647});

    // Invert below a bound frees the objects of the numbers it clears.
    bitmap.SetUpperBound(3);
    // Bound 3 flips only 1 and 2, which are both set, so both are cleared and their objects freed.
    bitmap.Invert();
    EXPECT_EQ(alive, 1) << "only 2147483647, above the bound, keeps its object";
    bitmap.SetUpperBound(TKDBSparseBitmap::kNoUpperBound);
    ExpectSameNumbers(bitmap, {2147483647});
  }
  EXPECT_EQ(alive, 0) << "destruction frees the rest";
}

TEST(TKDBSparseBitmapTest, ReferencedObjectsAreNeverFreed) {
  int alive = 0;
  CountedObject first(&alive, 1);
  CountedObject second(&alive, 2);
  {
    // Not owning: stored pointers are only referenced and never freed.
    TKDBSparseBitmap bitmap(false, true);
    bitmap.SetWithReference(10, &first);
    bitmap.SetWithReference(20, &second);
    EXPECT_EQ(bitmap.GetObject(20), &second);
    bitmap.Clear(10);
    EXPECT_EQ(bitmap.GetObject(10), nullptr);
    // An owned object is refused by a non-owning bitmap.
    EXPECT_THROW(bitmap.SetWithObject(5, std::make_unique<CountedObject>(&alive, 5)), std::logic_error);
  }
  // The bitmap is gone but both objects are still alive.
  EXPECT_EQ(alive, 2);

  TKDBSparseBitmap owning;
  // An owning bitmap refuses a reference, and the number is not set.
  EXPECT_THROW(owning.SetWithReference(5, &first), std::logic_error);
  EXPECT_FALSE(owning.Test(5));
}

TEST(TKDBSparseBitmapTest, SetOperationsMatchOrderedSets) {
  std::mt19937 random(77);
  // A small range of 1 to 3000 makes the two sets overlap often.
  std::uniform_int_distribution<int32_t> small(1, 3000);
  std::uniform_int_distribution<int32_t> anywhere(1, TKDBSparseBitmap::kMaxNumber);
  std::set<int32_t> left;
  std::set<int32_t> right;
  for (int i = 0; i < 400; ++i) {
    left.insert(small(random));
    right.insert(small(random));
  }
  for (int i = 0; i < 30; ++i) {
    left.insert(anywhere(random));
    right.insert(anywhere(random));
  }
  // A number in both sets guarantees a non-empty intersection beyond the small range.
  const int32_t shared_far = 123456789;
  left.insert(shared_far);
  right.insert(shared_far);

  auto build = [](const std::set<int32_t>& numbers, TKDBSparseBitmap& bitmap) {
    for (int32_t n : numbers) bitmap.Set(n);
  };
  for (bool free_empty : {true, false}) {
    TKDBSparseBitmap a(true, free_empty);
    TKDBSparseBitmap b(true, free_empty);
    build(left, a);
    build(right, b);

    TKDBSparseBitmap both(true, free_empty);
    both.Assign(a);
    ExpectSameNumbers(both, left);
    both.And(b);
    std::set<int32_t> expected_both;
    for (int32_t n : left) {
      if (right.count(n) != 0) expected_both.insert(n);
    }
    ExpectSameNumbers(both, expected_both);

    TKDBSparseBitmap either(true, free_empty);
    either.Assign(a);
    either.Or(b);
    std::set<int32_t> expected_either = left;
    expected_either.insert(right.begin(), right.end());
    ExpectSameNumbers(either, expected_either);

    // Invert flips 1..bound-1 and leaves larger numbers alone; twice restores the map.
    TKDBSparseBitmap inverse(true, free_empty);
    inverse.Assign(a);
    // Bound 70000 flips the numbers 1 to 69999.
    inverse.SetUpperBound(70000);
    inverse.Invert();
    int32_t flipped = 0;
    for (int32_t n = 1; n < 70000; ++n) {
      ASSERT_EQ(inverse.Test(n), left.count(n) == 0) << n;
      flipped += inverse.Test(n) ? 1 : 0;
    }
    // 123456789 lies above the bound and stays set.
    EXPECT_EQ(inverse.Test(shared_far), true);
    inverse.Invert();
    inverse.SetUpperBound(TKDBSparseBitmap::kNoUpperBound);
    ExpectSameNumbers(inverse, left);
    // left holds at most 431 numbers, so at least 69999 - 431 = 69568 are flipped on, well over
    // 60000.
    EXPECT_GT(flipped, 60000);
  }
}

}  // namespace
}  // namespace kdb
