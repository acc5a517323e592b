// The in-process byte-range lock list of one file.
//
// Every file object keeps the ranges locked through it in one list sorted by start offset. Locks never
// overlap: a new range is refused when any of its bytes is already locked, so checking the two
// neighbours at the insertion point is enough. Offsets and lengths are 64-bit because lock ranges lie
// far beyond the end of the files (row locks start at the row-file size limit).
//
// Not thread-safe on its own: the owning file guards it with its critical section.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kdb {

// One locked range: bytes start..end inclusive, end = start + length - 1.
struct TKDBFileLock {
  int64_t start;
  int64_t end;
  int64_t length;
};

class TKDBFileLockList {
 public:
  // Records bytes offset..offset + length - 1 as locked. Returns false, leaving the list unchanged,
  // when any of them is already locked or the range is invalid (negative offset, length below 1, or an
  // end beyond the largest 64-bit offset).
  bool Add(int64_t offset, int64_t length);

  // Removes the lock that starts exactly at `offset` and returns it; nothing when there is none.
  std::optional<TKDBFileLock> Remove(int64_t offset);

  int32_t Count() const { return static_cast<int32_t>(locks_.size()); }
  bool Empty() const { return locks_.empty(); }
  // The locks in ascending order of start.
  const std::vector<TKDBFileLock>& Locks() const { return locks_; }
  void Clear() { locks_.clear(); }

 private:
  std::vector<TKDBFileLock> locks_;  // sorted by start, pairwise disjoint
};

}  // namespace kdb
