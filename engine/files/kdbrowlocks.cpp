// TKDBRowLocks: row locks beyond the end of a table's row file.
#include "files/kdbrowlocks.h"

#include <chrono>
#include <memory>
#include <thread>

namespace kdb {

TKDBRowLocks::TKDBRowLocks(TKDBFile& row_file, const TKDBLockable& table)
    : row_file_(row_file), table_(table), lock_base_(row_file.Manager().MaxRowFileSize()) {}

TKDBRowLocks::~TKDBRowLocks() {
  // Byte by byte, whatever the table's state is now: every recorded row has its byte locked.
  for (TKDBSparseBitmap* rows : {&held_, &kept_}) {
    bool found = false;
    // Each row is in at most one of the two bitmaps, since LockRow and UnlockRow clear one
    // whenever they fill the other, so no byte is unlocked twice here.
    for (int32_t row = rows->NextSet(0, found); found; row = rows->NextSet(row, found)) UnlockByte(row);
  }
}

int64_t TKDBRowLocks::LockByteOf(int32_t row) const { return RowLockOffset(lock_base_, row); }

bool TKDBRowLocks::TryLockByte(int32_t row) { return row_file_.LockRange(LockByteOf(row), 1); }

bool TKDBRowLocks::UnlockByte(int32_t row) { return row_file_.UnlockRange(LockByteOf(row), 1); }

const TKDBRowLock* TKDBRowLocks::HeldRow(int32_t row) const {
  return static_cast<const TKDBRowLock*>(held_.GetObject(row));
}

bool TKDBRowLocks::LockRow(int32_t cursor_handle, int32_t row, std::optional<bool> keep) {
  // Nothing is recorded, so a later UnlockRow on the same row also returns true without touching
  // the file.
  if (TableExclusive()) return true;
  if (row < 1) return false;
  // The kept row's byte is still locked by this object, so no file call is needed; without a new
  // flag the old record's keep flag carries over.
  if (InTransaction() && kept_.Test(row)) {
    const auto* kept = static_cast<const TKDBRowLock*>(kept_.GetObject(row));
    const bool keep_flag = keep.value_or(kept != nullptr && kept->Keep());
    held_.SetWithObject(row, std::make_unique<TKDBRowLock>(cursor_handle, keep_flag));
    kept_.Clear(row);
    return true;
  }
  // This also refuses a row still kept after the transaction count has dropped to 0, until
  // EndTransaction unlocks it.
  if (held_.Test(row) || kept_.Test(row)) return false;
  bool locked = TryLockByte(row);
  // Tries are retry_count_ + 1 in all; with the defaults that is 16 tries and up to 15 waits of
  // 100 ms, about 1.5 s.
  for (int32_t retry = 0; !locked && retry < retry_count_; ++retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_time_));
    locked = TryLockByte(row);
  }
  if (!locked) return false;
  held_.SetWithObject(row, std::make_unique<TKDBRowLock>(cursor_handle, keep.value_or(false)));
  return true;
}

bool TKDBRowLocks::UnlockRow(int32_t row) {
  if (TableExclusive()) return true;
  const TKDBRowLock* lock = HeldRow(row);
  if (lock == nullptr) return false;
  if (InTransaction() && lock->Keep()) {
    kept_.SetWithObject(row, std::make_unique<TKDBRowLock>(lock->CursorHandle(), true));
    held_.Clear(row);
    return true;
  }
  // The record goes before the byte is unlocked, so a failed unlock still leaves the row
  // unrecorded and only the false result reports it.
  held_.Clear(row);
  return UnlockByte(row);
}

bool TKDBRowLocks::UnlockHeldRows(int32_t cursor_handle, bool any_cursor) {
  bool found = false;
  // Clearing the current row is harmless because NextSet searches only after it.
  for (int32_t row = held_.NextSet(0, found); found; row = held_.NextSet(row, found)) {
    const TKDBRowLock* lock = HeldRow(row);
    if (!any_cursor && (lock == nullptr || lock->CursorHandle() != cursor_handle)) continue;
    // Rows after a failing one stay held.
    if (!UnlockRow(row)) return false;
  }
  return true;
}

bool TKDBRowLocks::UnlockCursorRows(int32_t cursor_handle) { return UnlockHeldRows(cursor_handle, false); }

bool TKDBRowLocks::UnlockAllRows() { return UnlockHeldRows(0, true); }

bool TKDBRowLocks::EndTransaction() {
  bool all_unlocked = true;
  bool found = false;
  for (int32_t row = kept_.NextSet(0, found); found; row = kept_.NextSet(row, found)) {
    // A failing row does not stop the loop, and every kept row is forgotten even when its byte
    // stayed locked.
    if (!UnlockByte(row)) all_unlocked = false;
  }
  kept_.ClearAll();
  return all_unlocked;
}

}  // namespace kdb
