// TKDBTableManager: one session's access to one stored table. It owns the table's storage description
// and file managers (rows, indexes and, when the table has BLOB or CLOB columns, the BLOB file), one
// index navigator per index, and the table's row locks, and it puts every row change through the same order of steps:
//   1. the table's transaction lock for the operation (nested inside a transaction);
//   2. begin write on the files (already writing inside a transaction);
//   3. row version and row ID; 4. identity, computed and NOT NULL columns;
//   5. constraint checks, with the referenced parent rows row-locked for the operation;
//   6. the published-update record (hook); 7. the row store and every index's keys;
//   8. under the write lock, the statement's writes are flushed (inside a transaction they stay in the
//      cache until the commit);
//   9. inside a transaction an updated or deleted row stays row-locked until the commit or rollback
//      (an inserted row is seen by no other session before the commit and needs no lock).
// Any failure between 2 and 8 discards the dirty buffers of every file (inside a transaction: the
// transaction's changes of this table), so the files on disk are as they were.
//
// The privilege check, BEFORE, AFTER and ERROR triggers and published-update records act through
// TKDBTableHooks (tables/kdbtablerules.h). Foreign keys reach the other tables through the resolver,
// which gives the open manager of a table by name (the session's table managers).
//
// Not thread-safe: a manager belongs to one session. Errors: those of the file and lock layers keep
// their codes; constraints 1004 (and 1005 when a parent row cannot be locked); rows 1005-1008; a table
// opened read-only 403.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "files/kdblockable.h"
#include "storage/kdbblob.h"
#include "storage/kdbindex.h"
#include "storage/kdbindexnav.h"
#include "storage/kdbrowset.h"
#include "storage/kdbrowvalues.h"
#include "storage/kdbtablestorage.h"
#include "tables/kdbtablerules.h"

namespace kdb {

class TKDBLockManager;
class TKDBRowLocks;

class TKDBTableManager {
 public:
  using TResolver = std::function<TKDBTableManager&(const std::string& table)>;

  // requires: `table` (the table's lockable object) and `locks`, when given, outlive the manager.
  // Without a lock manager (temporary tables) no table locks are taken.
  TKDBTableManager(TKDBTableStorage storage, TKDBTableRules rules, TKDBLockable& table, TKDBLockManager* locks);
  // Closes the table (errors are swallowed: the files keep what was last flushed).
  ~TKDBTableManager();
  TKDBTableManager(const TKDBTableManager&) = delete;
  TKDBTableManager& operator=(const TKDBTableManager&) = delete;

  // A number no other manager of the process had: tells a manager made anew apart from the one it
  // replaced, whatever its address.
  uint64_t Serial() const { return serial_; }
  const TKDBTableStorage& Storage() const { return *storage_; }
  const TKDBTableStorageLayout& Layout() const { return storage_->layout; }
  const std::string& Name() const { return storage_->layout.table_name; }
  const TKDBTableRules& Rules() const { return rules_; }
  void SetRules(TKDBTableRules rules) { rules_ = std::move(rules); }
  void SetHooks(TKDBTableHooks* hooks) { hooks_ = hooks; }
  void SetResolver(TResolver resolver) { resolver_ = std::move(resolver); }
  // Where the table's long operations (verification, repair) report their steps and progress.
  void SetStorageSession(TKDBStorageSession* session) { storage_->session = session; }
  // The session's ForceBufferFlush and RecordChangeDetection.
  void SetForceFlush(bool force) { force_flush_ = force; }
  void SetChangeDetection(bool detect) { change_detection_ = detect; }
  // Row lock retries (the session's RecordLockRetryCount and RecordLockWaitTime), for the locks taken
  // from now on.
  void SetRowLockRetry(int32_t count, int32_t wait_ms);

  // --- Lifecycle ---
  // Makes the files of a new stored table, each with its header, replacing files of that name (left
  // by a creation or a drop that stopped half-way). A temporary table's files are made by Open.
  static void CreateFiles(TKDBTableStorage& storage);
  // Deletes the table's files (those present).
  static void DeleteFiles(TKDBTableStorage& storage);
  // Takes the shared or exclusive table lock, opens the files (a temporary table's are made: they go
  // when they close) and makes the navigators.
  void Open(bool exclusive);
  // Ends a transaction still open by rolling it back, closes the files and releases the table lock.
  void Close();
  // The same, but the table lock stays held (until Close): the files may then be replaced, as the
  // copy of OPTIMIZE and ALTER TABLE replaces them, while no other session can open the table.
  void CloseFiles();
  bool IsOpen() const { return rows_ != nullptr; }
  bool HeldExclusive() const { return storage_->held_exclusive; }
  // Removes every row and index entry. Refused (1004) while rows of other tables refer to a key of
  // this one.
  void Empty();
  // Adds `index` to the layout at position `position` and adds every live row's key to it (reporting
  // progress). On failure the index is gone again.
  void AddIndex(const TKDBStoredIndex& index, int32_t position);
  // Frees the index's pages and removes it from the layout. False when the session asked to stop.
  bool DropIndex(int32_t position);

  // --- Rows ---
  // Values for this table's rows (they refer to this manager's layout); their LOB columns load their
  // contents from the BLOB file when first used.
  std::unique_ptr<TKDBRowsetRowValues> NewValues() const;
  // Row `row` into `values` after refreshing from the files under the read lock; false when the slot
  // is not live.
  bool ReadRow(int32_t row, TKDBRowsetRowValues& values);
  // The row number of the first live row whose key in index `index` equals `key` (the first
  // key.size() columns of the index), or 0.
  int32_t FindKey(int32_t index, const std::vector<const TKDBValue*>& key);
  // Inserts `values` as a new row (its row ID kept from the values with `keep_row_id`); returns the
  // row number, or 0 when a BEFORE trigger cancelled it or an ERROR trigger skipped it. `values` hold
  // the stored row afterwards (row ID, identity and computed values).
  int32_t Insert(TKDBRowsetRowValues& values, bool keep_row_id = false);
  // Replaces the row `remembered` (as a cursor read it) by `values`. 1007 when the row was deleted or
  // replaced since, 1008 when it was modified since and `detect_changes` or the session's change
  // detection asks for it. False when cancelled or skipped.
  bool Update(TKDBRowsetRowValues& values, const TKDBRowStamp& remembered, bool detect_changes = false);
  // Deletes the row `remembered`, with the same change checks.
  bool Delete(const TKDBRowStamp& remembered, bool detect_changes = false);
  // Raises the violation of the first foreign key of `row` that refers to this table itself and finds
  // no parent row in it: a copy of a table checks these once all its rows are in, since a child may come
  // before its parent in the order of the copy.
  void CheckSelfReferences(const TKDBRowsetRowValues& row);

  // --- Row locks (pessimistic locking by cursors) ---
  // Error 1005 when the row cannot be locked, 1006 when it cannot be unlocked.
  void LockRow(int32_t cursor_handle, int32_t row);
  void UnlockRow(int32_t row);
  void UnlockCursorRows(int32_t cursor_handle);
  TKDBRowLocks& RowLocks() const;

  // --- Table-level transaction ---
  void StartTransaction();
  // Flushes the transaction's changes (forced as ForceBufferFlush says) and releases its locks.
  void Commit();
  // Drops the transaction's changes: the files are as they were before StartTransaction.
  void Rollback();
  bool InTransaction() const { return storage_->in_transaction; }

  // --- For the database operations and tests ---
  TKDBRowsetManager& Rows() const;
  TKDBIndexManager& Indexes() const;
  TKDBLockable& Lockable() const { return table_; }
  // Whether `layout` has stored LOB columns, and so a BLOB file.
  static bool LayoutHasLobColumns(const TKDBTableStorageLayout& layout);

 private:
  class Operation;
  friend class Operation;

  void RequireOpen() const;
  void RequireWritable(TKDBRowOperation operation) const;
  // The files a row operation writes.
  std::vector<TKDBTableFileManager*> Files() const;
  bool HasLobColumns() const;

  // --- LOB contents (kdbtablelobs.cpp) ---
  // The content of the LOB value `value` of `values` (the row `values` were read from).
  void LoadLob(const TKDBRowsetRowValues& values, const TKDBStaticRowValue& value, TKDBMemoryStream& content);
  // Raises 1011 for a LOB value of `values` over the maximum LOB size, before anything is written: every
  // value of a row to insert (loading those not yet loaded), the changed ones of an update.
  void CheckLobSizes(const TKDBRowsetRowValues& values, bool inserting) const;
  // Stores the LOB contents of `values` for the row of version `version` into the slot's chains and
  // sets the values' references: those of the slot just inserted (`old` null: every value stored) or
  // of the row `old` being updated (unchanged contents keep their reference). True when a reference
  // changed.
  bool StoreLobs(TKDBRowsetRowValues& values, const TKDBRowsetRowValues* old, int32_t version);
  // Frees the chains of the row `old` before it is deleted; the slot drops its references.
  void FreeLobs(TKDBRowsetRowValues& old);
  void MakeNavigators();
  // Runs `step` with the privilege check, BEFORE/AFTER triggers and ERROR trigger retries.
  bool WithTriggers(TKDBRowOperation operation, TKDBRowsetRowValues& row, const std::function<void()>& step);
  void InsertRow(TKDBRowsetRowValues& values, bool keep_row_id);
  void UpdateRow(TKDBRowsetRowValues& values, const TKDBRowStamp& remembered, bool detect_changes);
  void DeleteRow(const TKDBRowStamp& remembered, bool detect_changes);
  // Reads the remembered row into `old_` and raises 1007/1008 as it changed.
  void CheckRemembered(const TKDBRowStamp& remembered, bool detect_changes);
  // Locks `row` for the operation unless a cursor of this manager holds it; true when locked here.
  bool LockForOperation(int32_t row);
  void AfterChange(int32_t row, bool locked_here);
  // The computed columns of `values`.
  void Compute(TKDBRowsetRowValues& values) const;
  // Identity, computed and NOT NULL columns of a row about to be inserted (or updated).
  void ApplyColumnRules(TKDBRowsetRowValues& values, bool inserting);

  // --- Constraint checks (kdbtableconstraints.cpp) ---
  // `old` is null for an insert, `values` null for a delete; `row` is the changed row's number.
  void CheckConstraints(TKDBRowsetRowValues* values, const TKDBRowsetRowValues* old, int32_t row);
  void CheckCandidateKey(const TKDBTableConstraint& constraint, const TKDBRowsetRowValues& values, int32_t row);
  void CheckForeignKey(const TKDBTableConstraint& constraint, const TKDBRowsetRowValues& values);
  void CheckReferencedKey(const TKDBTableConstraint& constraint, const TKDBRowsetRowValues& old);
  void CheckExpression(const TKDBTableConstraint& constraint, TKDBRowsetRowValues& values);
  [[noreturn]] void RaiseViolation(const TKDBTableConstraint& constraint, const std::string& text) const;
  // The parent rows this operation locked for its foreign-key checks are released.
  void ReleaseParentRows() noexcept;
  void ReleaseTransactionLock();

  // --- Verification (tables/kdbtableverify.h; the constraint form in kdbtableconstraints.cpp) ---
  friend class TKDBTableVerifier;
  // Candidate keys met by a verification pass, one set per constraint of the table.
  using TKeySets = std::vector<std::set<std::vector<uint8_t>, std::function<bool(const std::vector<uint8_t>&,
                                                                                 const std::vector<uint8_t>&)>>>;
  // The constraint checks in verification form for the live row `values` (its computed columns
  // evaluated): the message of the first violation, or "" when the row keeps every constraint. A
  // candidate key already in `seen` (keys of the rows kept before this one) is a duplicate; the row's
  // keys join `seen` when it passes. Foreign keys lock no parent row here.
  std::string VerifyConstraints(TKDBRowsetRowValues& values, TKeySets& seen);

  static inline std::atomic<uint64_t> next_serial_{1};
  const uint64_t serial_ = next_serial_.fetch_add(1, std::memory_order_relaxed);
  std::unique_ptr<TKDBTableStorage> storage_;  // stable address: the file managers refer to it
  TKDBTableRules rules_;
  TKDBLockable& table_;
  TKDBLockManager* locks_;
  TKDBTableHooks* hooks_ = nullptr;
  TResolver resolver_;
  bool force_flush_ = false;
  bool change_detection_ = false;
  int32_t row_lock_retry_count_ = -1;  // -1: the row locks' defaults
  int32_t row_lock_wait_ms_ = -1;
  bool table_locked_ = false;  // the shared or exclusive lock of Open
  bool transaction_counted_ = false;  // StartTransaction raised the transaction lock's nesting count

  std::unique_ptr<TKDBRowsetManager> rows_;
  std::unique_ptr<TKDBIndexManager> indexes_;
  std::unique_ptr<TKDBBlobManager> blobs_;  // tables with LOB columns only
  std::vector<std::unique_ptr<TKDBIndexNavigator>> navigators_;  // per index
  std::unique_ptr<TKDBRowLocks> row_locks_;
  // Parent rows locked for foreign-key checks of the current operation: (manager, row).
  std::vector<std::pair<TKDBTableManager*, int32_t>> parent_rows_;
  std::unique_ptr<TKDBRowsetRowValues> old_;  // the row before an update or delete
};

}  // namespace kdb
