// Where every lock lives: the byte layouts of the two kinds of lock file and the row-lock bytes.
//
// Engine processes and the sessions inside them coordinate only through byte-range locks. A lock file
// is never written; it is a name for a space of byte offsets in which every lockable object owns fixed
// ranges. Two processes agree on what a lock means only because both compute the same offsets from the
// same object numbers, so the numbers below are a format just as binding as any file layout: changing
// one breaks every running peer.
//
// Slots. The first 4,096 bytes of both lock files are session slot bytes: slot s (1..4096) is byte
// s - 1. A connected session keeps its slot byte locked for as long as it is connected, which is how a
// free slot is found (the first byte that can be locked) and how the number of concurrent sessions is
// bounded.
//
// Kinds of lock and the ranges they use. Every lockable object has up to three ranges:
// - shared/exclusive: a shared lock takes one byte of the range, the byte of the session's slot
//   (offset + slot - 1); an exclusive lock takes the whole range. So any number of sessions can hold
//   an object shared at once, and an exclusive holder keeps them all out (and vice versa).
// - read/write: the same pattern: read takes the slot's byte, write the whole range.
// - transaction: always the whole range; for tables and the catalog it is a single byte.
// A range of length 0 means the object has no lock of that kind; such requests lock nothing.
//
// Configuration lock file (n = UserNumber, JobNumber, StoreNumber or ModuleNumber, 1..4096):
//     0 + (slot - 1)           1      session slot bytes
//     4,096                    1      configuration: transaction
//     4,097                    4,096  configuration: read / write
//     8,193                    1      log: transaction
//     8,194                    4,096  log: read / write
//     8,194 + n * 4,096        4,096  user n: shared / exclusive
//     16,785,410 + n * 4,096   4,096  job n: shared / exclusive
//     33,562,626 + n * 4,096   4,096  store n: shared / exclusive
//     50,339,842 + n * 4,096   4,096  module n: shared / exclusive
// Database lock file (n = TableNumber of a table or view, RoutineNumber of a procedure or function):
//     0 + (slot - 1)           1           session slot bytes
//     4,096                    4,096       database: shared / exclusive
//     8,192                    1           catalog: transaction
//     8,193                    4,096       catalog: read / write
//     8,193 + n * 4,096        4,096       table or view n: shared / exclusive
//     16,789,504 + n           1           table or view n: transaction
//     16,789,505               4,096       database: transaction (exactly the bytes of tables 1..4096)
//     16,789,505 + n * 4,096   4,096       table or view n: read / write
//     16,793,601               16,777,216  database: read / write (exactly the ranges of tables 1..4096)
//     33,566,721 + n * 4,096   4,096       routine n: shared / exclusive
// The database's transaction and read/write ranges cover those of all its tables, so a session that
// locks the whole database conflicts with any other session's lock on any single table, and the other
// way round, without anyone enumerating tables.
//
// Numbers. With n in 1..4096 no two ranges of a file overlap: the range of each family's number 1
// starts right after the range of the previous family's number 4096 (job 1 right after user 4096,
// routine 1 right after table 4096's read/write range). An object numbered outside 1..4096 has no place: its ranges would run
// into another object's, so two unrelated objects would block each other or, worse, a lock could be
// silently shared. Such objects get regions marked out of range, and every request that needs one of
// them is refused (the lock manager raises error 300) rather than locking somebody else's bytes.
//
// Row locks. Row r of a table is locked through byte (row-file limit + r) of the table's row file, where
// the limit is the file manager's largest row-file size. The byte lies beyond any size the row file can
// reach, so a row lock never touches data and never conflicts with anything but the same row's lock.
#pragma once

#include <cstdint>

namespace kdb {

// One byte range: offset..offset + length - 1. Length 0: no lock of this kind exists.
struct TKDBLockRegion {
  int64_t offset = 0;
  int64_t length = 0;

  bool IsEmpty() const { return length == 0; }
  bool operator==(const TKDBLockRegion&) const = default;
};

// The three ranges of one lockable object.
struct TKDBLockRegions {
  TKDBLockRegion shared_exclusive;
  TKDBLockRegion read_write;
  TKDBLockRegion transaction;
  // The object's number is outside 1..kMaxLockNumber: it has no place in the layout and every request
  // that needs a range is refused. The ranges above are empty then.
  bool out_of_range = false;

  bool operator==(const TKDBLockRegions&) const = default;
};

// What an object is, as far as its place in a lock file goes.
enum TKDBLockTarget : uint8_t {
  ltNone,           // roles, schemas and other objects without ranges: never locked
  ltConfiguration,  // configuration lock file
  ltLog,
  ltUser,
  ltJob,
  ltStore,
  ltModule,
  ltDatabase,  // database lock file
  ltCatalog,
  ltTable,     // tables and views share the numbering and the layout
  ltView,
  ltRoutine,   // procedures and functions share the numbering and the layout
};

// Slot bytes per lock file, and so the largest number of concurrent sessions.
inline constexpr int32_t kLockSlotCount = 4096;
// Object numbers 1..kMaxLockNumber have a place in the layout.
inline constexpr int32_t kMaxLockNumber = 4096;
// Length of every per-object range (one byte per slot).
inline constexpr int64_t kLockStride = 4096;

// Configuration lock file.
inline constexpr int64_t kConfigTransactionOffset = 4096;
inline constexpr int64_t kConfigReadWriteOffset = 4097;
inline constexpr int64_t kLogTransactionOffset = 8193;
inline constexpr int64_t kLogReadWriteOffset = 8194;
inline constexpr int64_t kUserBase = 8194;
inline constexpr int64_t kJobBase = 16785410;
inline constexpr int64_t kStoreBase = 33562626;
inline constexpr int64_t kModuleBase = 50339842;

// Database lock file.
inline constexpr int64_t kDatabaseSharedOffset = 4096;
inline constexpr int64_t kCatalogTransactionOffset = 8192;
inline constexpr int64_t kCatalogReadWriteOffset = 8193;
inline constexpr int64_t kTableSharedBase = 8193;
inline constexpr int64_t kTableTransactionBase = 16789504;
inline constexpr int64_t kDatabaseTransactionOffset = 16789505;
inline constexpr int64_t kTableReadWriteBase = 16789505;
inline constexpr int64_t kDatabaseReadWriteOffset = 16793601;
inline constexpr int64_t kDatabaseReadWriteLength = kLockStride * kMaxLockNumber;
inline constexpr int64_t kRoutineSharedBase = 33566721;

// The ranges of an object of `target` numbered `number` (the number matters only for users, jobs,
// stores, modules, tables, views and routines). ltNone gives three empty ranges.
TKDBLockRegions LockRegionsOf(TKDBLockTarget target, int32_t number = 0);

// Offset of the slot byte of `slot` (1..kLockSlotCount).
constexpr int64_t SlotByteOffset(int32_t slot) { return int64_t{slot} - 1; }

// Offset of the lock byte of `row` in a row file whose manager allows row files up to `row_file_limit`
// bytes.
constexpr int64_t RowLockOffset(int64_t row_file_limit, int32_t row) { return row_file_limit + row; }

}  // namespace kdb
