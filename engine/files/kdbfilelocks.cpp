/*
 * Keeps the locked byte ranges of one file sorted by start and pairwise disjoint. Add finds the
 * insertion point by binary search and compares the new range with its two neighbours only. Remove
 * takes out the lock whose start equals the given offset exactly.
 */
#include "files/kdbfilelocks.h"

#include <algorithm>
#include <limits>

namespace kdb {

namespace {

// First lock whose start is not below `offset`.
std::vector<TKDBFileLock>::iterator LowerBound(std::vector<TKDBFileLock>& locks, int64_t offset) {
  return std::lower_bound(locks.begin(), locks.end(), offset,
                          [](const TKDBFileLock& lock, int64_t value) { return lock.start < value; });
}

}  // namespace

bool TKDBFileLockList::Add(int64_t offset, int64_t length) {
  // The range is checked before end is computed, so the sum cannot overflow. For example, offset
  // INT64_MAX with length 2 is refused, because INT64_MAX - 1 is below the offset.
  if (offset < 0 || length < 1 || offset > std::numeric_limits<int64_t>::max() - (length - 1)) return false;
  const int64_t end = offset + (length - 1);
  auto next = LowerBound(locks_, offset);
  if (next != locks_.end() && next->start <= end) return false;  // also catches an equal start
  // A previous lock that ends at or after `offset` would share bytes with the new range.
  if (next != locks_.begin() && std::prev(next)->end >= offset) return false;
  locks_.insert(next, TKDBFileLock{offset, end, length});
  return true;
}

std::optional<TKDBFileLock> TKDBFileLockList::Remove(int64_t offset) {
  auto found = LowerBound(locks_, offset);
  if (found == locks_.end() || found->start != offset) return std::nullopt;
  const TKDBFileLock lock = *found;
  locks_.erase(found);
  return lock;
}

}  // namespace kdb
