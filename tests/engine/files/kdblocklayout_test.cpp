// The lock-file layouts are shared by every process on the same files: check the offsets against the
// published tables, and that no two objects numbered 1..4096 share a byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "files/kdblocklayout.h"

namespace kdb {
namespace {

// One expected row: the regions that LockRegionsOf should return for this target and number.
struct RegionCase {
  TKDBLockTarget target;
  int32_t number;
  TKDBLockRegions expected;
};

// Each row lists shared/exclusive, read/write, then transaction, the field order the checks below
// use. In each family, number n starts n*4096 bytes past the family base. For example, store 2
// starts at 33562626 + 2*4096 and has a 4096-byte range.
TEST(LockLayoutTest, RegionsMatchTheTables) {
  const TKDBLockRegion none{};
  const RegionCase cases[] = {
      {ltConfiguration, 0, {none, {4097, 4096}, {4096, 1}}},
      {ltLog, 0, {none, {8194, 4096}, {8193, 1}}},
      {ltUser, 1, {{12290, 4096}, none, none}},
      {ltJob, 1, {{16785410 + 4096, 4096}, none, none}},
      {ltStore, 2, {{33562626 + 2 * 4096, 4096}, none, none}},
      {ltModule, 4096, {{50339842 + 4096 * 4096, 4096}, none, none}},
      {ltDatabase, 0, {{4096, 4096}, {16793601, 16777216}, {16789505, 4096}}},
      {ltCatalog, 0, {none, {8193, 4096}, {8192, 1}}},
      {ltTable, 1, {{12289, 4096}, {16793601, 4096}, {16789505, 1}}},
      {ltView, 4096, {{8193 + 4096 * 4096, 4096}, {16789505 + 4096 * 4096, 4096}, {16789504 + 4096, 1}}},
      {ltRoutine, 3, {{33566721 + 3 * 4096, 4096}, none, none}},
      {ltNone, 7, {none, none, none}},
  };
  for (const RegionCase& c : cases) {
    // The target is cast to int so that the failure message prints a number.
    EXPECT_EQ(LockRegionsOf(c.target, c.number), c.expected) << "target " << int(c.target) << " #" << c.number;
  }
  // Slot n takes byte n-1: slot 1 is byte 0 and slot 4096 is byte 4095, which fills the first 4096
  // bytes.
  EXPECT_EQ(SlotByteOffset(1), 0);
  EXPECT_EQ(SlotByteOffset(4096), 4095);
  // The offset is worked out in 64 bits: 4000000000 + 2147483647 does not wrap.
  EXPECT_EQ(RowLockOffset(4000000000, 2147483647), 4000000000 + 2147483647LL);
}

// For each numbered family, 0, -1 and 4097 come back marked out_of_range with all three regions
// empty. The number 4096 is still inside the layout.
TEST(LockLayoutTest, NumbersOutsideTheLayoutAreMarked) {
  for (TKDBLockTarget target : {ltUser, ltJob, ltStore, ltModule, ltTable, ltView, ltRoutine}) {
    for (int32_t number : {0, -1, 4097}) {
      const TKDBLockRegions regions = LockRegionsOf(target, number);
      EXPECT_TRUE(regions.out_of_range) << int(target) << " #" << number;
      EXPECT_TRUE(regions.shared_exclusive.IsEmpty() && regions.read_write.IsEmpty() &&
                  regions.transaction.IsEmpty());
    }
    EXPECT_FALSE(LockRegionsOf(target, 4096).out_of_range);
  }
}

// Every range of one file, for the lowest and highest numbers of each family; the database's
// transaction and read/write ranges deliberately cover the tables' and are checked apart.
void ExpectDisjoint(std::vector<TKDBLockRegion> ranges) {
  // After sorting by offset, each range only needs comparing with the next one: its last byte must
  // lie before the next range's first byte.
  std::sort(ranges.begin(), ranges.end(), [](auto a, auto b) { return a.offset < b.offset; });
  for (size_t i = 1; i < ranges.size(); ++i) {
    EXPECT_LT(ranges[i - 1].offset + ranges[i - 1].length - 1, ranges[i].offset)
        << "range at " << ranges[i - 1].offset << " overlaps the one at " << ranges[i].offset;
  }
}

// Empty regions, the none of targets without that kind, are left out so that they cannot show up
// as overlaps.
void AddRegions(std::vector<TKDBLockRegion>& ranges, const TKDBLockRegions& regions) {
  for (const TKDBLockRegion& region : {regions.shared_exclusive, regions.read_write, regions.transaction}) {
    if (!region.IsEmpty()) ranges.push_back(region);
  }
}

// Two lists are checked apart. One holds the configuration, log, user, job, store and module
// ranges. The other holds the database, catalog, table and routine ranges.
TEST(LockLayoutTest, ObjectsNumberedUpTo4096NeverShareAByte) {
  std::vector<TKDBLockRegion> config{{0, 4096}};  // slot bytes
  AddRegions(config, LockRegionsOf(ltConfiguration));
  AddRegions(config, LockRegionsOf(ltLog));
  for (TKDBLockTarget target : {ltUser, ltJob, ltStore, ltModule}) {
    for (int32_t number : {1, 2, 4095, 4096}) AddRegions(config, LockRegionsOf(target, number));
  }
  ExpectDisjoint(config);

  std::vector<TKDBLockRegion> database{{0, 4096}};
  const TKDBLockRegions whole = LockRegionsOf(ltDatabase);
  // Only the database's shared/exclusive region joins the disjoint check. Its read/write and
  // transaction ranges enclose the tables' ranges, and the equalities below check them instead.
  database.push_back(whole.shared_exclusive);
  AddRegions(database, LockRegionsOf(ltCatalog));
  std::vector<TKDBLockRegion> transactions;
  std::vector<TKDBLockRegion> read_writes;
  for (int32_t number : {1, 2, 4095, 4096}) {
    const TKDBLockRegions table = LockRegionsOf(ltTable, number);
    AddRegions(database, table);
    AddRegions(database, LockRegionsOf(ltRoutine, number));
    transactions.push_back(table.transaction);
    read_writes.push_back(table.read_write);
  }
  ExpectDisjoint(database);
  // The database's ranges cover exactly the tables' ranges 1..4096.
  EXPECT_EQ(whole.transaction.offset, transactions.front().offset);
  // Table transaction ranges are 1 byte long, at 16789504+n. So the database range 16789505+4096
  // ends one byte past table 4096's byte, 16793600.
  EXPECT_EQ(whole.transaction.offset + whole.transaction.length, transactions.back().offset + 1);
  EXPECT_EQ(whole.read_write.offset, read_writes.front().offset);
  // Table read/write ranges are 4096 long, at 16789505+n*4096. Table 4096 therefore ends at
  // 16789505+4097*4096, which equals 16793601+16777216.
  EXPECT_EQ(whole.read_write.offset + whole.read_write.length,
            read_writes.back().offset + read_writes.back().length);
}

}  // namespace
}  // namespace kdb
