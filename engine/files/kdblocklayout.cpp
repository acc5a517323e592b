// Region computation for the two lock-file layouts (see kdblocklayout.h for the tables).
#include "files/kdblocklayout.h"

namespace kdb {

namespace {

// A range at a constant place, independent of any object number; length 1 is used for the
// single-byte transaction ranges.
TKDBLockRegion Fixed(int64_t offset, int64_t length) { return TKDBLockRegion{offset, length}; }

// The n-th range of a family whose number 0 would start at `base`.
TKDBLockRegion Numbered(int64_t base, int32_t number) {
  // The number is widened to 64 bits before multiplying. Example: users start at 8194, so user 3
  // covers 20482..24577 and user 1 begins at 12290, the byte after the log's read/write range
  // 8194..12289.
  return TKDBLockRegion{base + int64_t{number} * kLockStride, kLockStride};
}

bool IsNumbered(TKDBLockTarget target) {
  // Only these families take their place from the number, so only they are checked against
  // 1..kMaxLockNumber.
  switch (target) {
    case ltUser:
    case ltJob:
    case ltStore:
    case ltModule:
    case ltTable:
    case ltView:
    case ltRoutine:
      return true;
    default:
      return false;
  }
}

}  // namespace

TKDBLockRegions LockRegionsOf(TKDBLockTarget target, int32_t number) {
  TKDBLockRegions regions;
  // Number 0 or 4097 returns three empty regions marked out of range, which the lock manager
  // refuses. Fixed targets accept any number, including the default 0.
  if (IsNumbered(target) && (number < 1 || number > kMaxLockNumber)) {
    regions.out_of_range = true;
    return regions;
  }
  switch (target) {
    // Leaves all three regions empty, so no lock of any kind exists for the object.
    case ltNone:
      break;
    case ltConfiguration:
      regions.transaction = Fixed(kConfigTransactionOffset, 1);
      regions.read_write = Fixed(kConfigReadWriteOffset, kLockStride);
      break;
    case ltLog:
      regions.transaction = Fixed(kLogTransactionOffset, 1);
      regions.read_write = Fixed(kLogReadWriteOffset, kLockStride);
      break;
    case ltUser:
      regions.shared_exclusive = Numbered(kUserBase, number);
      break;
    case ltJob:
      regions.shared_exclusive = Numbered(kJobBase, number);
      break;
    case ltStore:
      regions.shared_exclusive = Numbered(kStoreBase, number);
      break;
    case ltModule:
      regions.shared_exclusive = Numbered(kModuleBase, number);
      break;
    case ltDatabase:
      regions.shared_exclusive = Fixed(kDatabaseSharedOffset, kLockStride);
      regions.transaction = Fixed(kDatabaseTransactionOffset, kLockStride);
      regions.read_write = Fixed(kDatabaseReadWriteOffset, kDatabaseReadWriteLength);
      break;
    case ltCatalog:
      regions.transaction = Fixed(kCatalogTransactionOffset, 1);
      regions.read_write = Fixed(kCatalogReadWriteOffset, kLockStride);
      break;
    case ltTable:
    case ltView:
      regions.shared_exclusive = Numbered(kTableSharedBase, number);
      // One byte per table: table 1 is byte 16789505 and table 4096 is byte 16793600, exactly the
      // database transaction range 16789505..16793600.
      regions.transaction = Fixed(kTableTransactionBase + number, 1);
      // Table 1's read/write range starts at 16793601, the database read/write offset, so the
      // database range spans the ranges of all 4096 tables.
      regions.read_write = Numbered(kTableReadWriteBase, number);
      break;
    case ltRoutine:
      regions.shared_exclusive = Numbered(kRoutineSharedBase, number);
      break;
  }
  return regions;
}

}  // namespace kdb
