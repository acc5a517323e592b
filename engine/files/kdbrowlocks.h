// Row locks of one table manager.
//
// Row r is locked through byte (row-file limit + r), length 1, of the table's row file: beyond any size
// the file can reach, so the lock never covers data (see files/kdblocklayout.h). Locks on the file work
// across processes and, through the file's in-process lock list, between table managers of this process
// that share the file. Nothing waits inside the file layer: a refused row is retried here up to the
// retry count, with the wait time between tries (the session's RecordLockRetryCount and
// RecordLockWaitTime).
//
// A TKDBRowLocks records the rows it has locked in a sparse bitmap keyed by row number, each with a
// TKDBRowLock telling which cursor holds it and whether it is to be kept for the transaction. While the
// table is in a transaction (its lockable object's nesting count is above 0), unlocking a row marked
// "keep" only moves it to the rows kept for the transaction: its byte stays locked until the
// transaction ends (EndTransaction), so no other session can change a row this transaction changed. A
// table held exclusive needs no row locks: every request succeeds without locking anything.
//
// Not thread-safe: a table manager belongs to one session.
#pragma once

#include <cstdint>
#include <optional>

#include "files/kdbfilemgr.h"
#include "files/kdblockable.h"
#include "frame/kdbcommon/kdbobject.h"
#include "frame/kdbcommon/kdbsparsebitmap.h"

namespace kdb {

// One locked row: the cursor that holds it and whether it is kept for the transaction.
class TKDBRowLock : public TKDBObject {
 public:
  TKDBRowLock(int32_t cursor_handle, bool keep) : cursor_handle_(cursor_handle), keep_(keep) {}

  int32_t CursorHandle() const { return cursor_handle_; }
  bool Keep() const { return keep_; }

 private:
  int32_t cursor_handle_;
  bool keep_;  // kept locked for the transaction when the cursor unlocks it inside one
};

class TKDBRowLocks {
 public:
  static constexpr int32_t kDefaultRetryCount = 15;
  static constexpr int32_t kDefaultWaitTime = 100;  // milliseconds

  // requires: `row_file` and `table` outlive this object. The lock base is the file manager's largest
  // row-file size.
  TKDBRowLocks(TKDBFile& row_file, const TKDBLockable& table);
  // Unlocks every row still held or kept: the file is shared with other sessions of the process, so the
  // bytes would otherwise stay locked until the last of them closes it.
  ~TKDBRowLocks();
  TKDBRowLocks(const TKDBRowLocks&) = delete;
  TKDBRowLocks& operator=(const TKDBRowLocks&) = delete;

  // Tries after the first one, and milliseconds between tries (negative values count as 0).
  int32_t RetryCount() const { return retry_count_; }
  void SetRetryCount(int32_t count) { retry_count_ = count < 0 ? 0 : count; }
  int32_t WaitTime() const { return wait_time_; }
  void SetWaitTime(int32_t milliseconds) { wait_time_ = milliseconds < 0 ? 0 : milliseconds; }

  // Locks `row` (1..2,147,483,647) for the cursor `cursor_handle`. A table held exclusive: true, nothing
  // locked. In a transaction, a row kept for it moves back to the held rows under this cursor (with the
  // new keep flag when one is given): true. Otherwise the row's byte is tried with retries; false when
  // the tries run out, or at once when this object already holds the row (only this object could free
  // it, so waiting is pointless). On success the row is recorded with the cursor and keep flag (false
  // when none is given).
  bool LockRow(int32_t cursor_handle, int32_t row, std::optional<bool> keep = std::nullopt);
  // Unlocks `row`. A table held exclusive: true. A row not held: false. In a transaction a row marked
  // keep moves to the kept rows (its byte stays locked); otherwise its byte is unlocked (false when that
  // fails). Either way it is no longer held.
  bool UnlockRow(int32_t row);
  // UnlockRow for every held row of `cursor_handle`, in row order; stops with false at the first
  // failure.
  bool UnlockCursorRows(int32_t cursor_handle);
  // The same for every held row, whatever cursor holds it.
  bool UnlockAllRows();
  // Unlocks the byte of every row kept for the transaction and forgets them all; false when some byte
  // could not be unlocked.
  bool EndTransaction();

  // The record of a held row, or null.
  const TKDBRowLock* HeldRow(int32_t row) const;
  bool IsKept(int32_t row) const { return kept_.Test(row); }
  int32_t HeldCount() const { return held_.Count(); }
  int32_t KeptCount() const { return kept_.Count(); }
  // Offset of the lock byte of `row` in the row file.
  int64_t LockByteOf(int32_t row) const;

 private:
  bool TableExclusive() const { return table_.Holds(lkExclusive); }
  bool InTransaction() const { return table_.TransactionCount() > 0; }
  bool TryLockByte(int32_t row);
  bool UnlockByte(int32_t row);
  // Unlocks every held row whose cursor matches (any cursor when `any_cursor`).
  bool UnlockHeldRows(int32_t cursor_handle, bool any_cursor);

  TKDBFile& row_file_;
  const TKDBLockable& table_;
  int64_t lock_base_;  // the row-file limit of the file's manager
  int32_t retry_count_ = kDefaultRetryCount;
  int32_t wait_time_ = kDefaultWaitTime;
  TKDBSparseBitmap held_{true};  // row -> TKDBRowLock, owned
  TKDBSparseBitmap kept_{true};  // rows kept locked for the transaction -> TKDBRowLock, owned
};

}  // namespace kdb
