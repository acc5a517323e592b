// The table manager: lifecycle, row operations and the table-level transaction.
#include "tables/kdbtablemgr.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "files/kdblockmgr.h"
#include "files/kdbrowlocks.h"
#include "frame/kdberror.h"

namespace kdb {

// Gives the statement word used in the read-only error; a value outside the three operations
// yields an empty string.
std::string_view RowOperationName(TKDBRowOperation operation) {
  switch (operation) {
    case roInsert:
      return "INSERT";
    case roUpdate:
      return "UPDATE";
    case roDelete:
      return "DELETE";
  }
  return "";
}

// One row operation's hold on the table: the transaction lock (nested inside a transaction) and the
// writing state of the files. Finish flushes the statement's writes under the write lock (outside a
// transaction); an operation that ends without Finish discards what it wrote.
class TKDBTableManager::Operation {
 public:
  // The lock call may not raise the nesting count, so the count is compared before and after and
  // Unlock releases only a level this operation added. A failure here leaves no object for the
  // destructor to clean up, hence the explicit Discard and Unlock.
  explicit Operation(TKDBTableManager& manager) : manager_(manager) {
    if (manager_.locks_ != nullptr) {
      const int32_t before = manager_.table_.TransactionCount();
      manager_.locks_->LockObject(manager_.table_, lkTransaction);
      counted_ = manager_.table_.TransactionCount() > before;
    }
    try {
      if (!manager_.InTransaction()) {
        for (TKDBTableFileManager* file : manager_.Files()) file->BeginWrite();
      }
    } catch (...) {
      Discard();
      Unlock();
      throw;
    }
  }
  // Inside a transaction, an operation that failed before Touch wrote nothing, so the
  // transaction's earlier writes are kept; parent rows are released in every case.
  ~Operation() {
    if (!finished_ && (touched_ || !manager_.InTransaction())) Discard();
    manager_.ReleaseParentRows();
    Unlock();
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // The operation is about to change the files: a failure from here on drops its writes even inside
  // a transaction.
  void Touch() { touched_ = true; }
  // Outside a transaction the files are flushed under the write lock; inside one the writes stay
  // pending until Commit. finished_ is set only after a successful flush, so a throwing EndWrite
  // is discarded by the destructor.
  void Finish() {
    if (!manager_.InTransaction()) {
      const bool write = manager_.locks_ != nullptr && manager_.locks_->LockObject(manager_.table_, lkWrite);
      try {
        for (TKDBTableFileManager* file : manager_.Files()) file->EndWrite(manager_.force_flush_, true);
      } catch (...) {
        if (write) manager_.locks_->UnlockObject(manager_.table_, lkWrite);
        throw;
      }
      if (write) manager_.locks_->UnlockObject(manager_.table_, lkWrite);
    }
    finished_ = true;
  }

 private:
  // Errors are swallowed because this runs from the destructor and from a constructor that is
  // already rethrowing.
  void Discard() noexcept {
    try {
      for (TKDBTableFileManager* file : manager_.Files()) file->DiscardWrites();
      // A transaction goes on writing (what it had written before is gone with the discard).
      if (manager_.InTransaction()) {
        for (TKDBTableFileManager* file : manager_.Files()) file->BeginWrite();
      }
    } catch (...) {
      // The first error is the one reported; the files are read again at the next write.
    }
  }
  void Unlock() noexcept {
    if (!counted_) return;
    try {
      manager_.locks_->UnlockObject(manager_.table_, lkTransaction);
    } catch (...) {
    }
    counted_ = false;
  }

  TKDBTableManager& manager_;
  bool counted_ = false;  // the transaction lock's nesting count went up for this operation
  // Set by Touch; decides whether a failure inside a transaction discards.
  bool touched_ = false;
  // Set only once Finish has flushed or handed the writes to the transaction.
  bool finished_ = false;
};

TKDBTableManager::TKDBTableManager(TKDBTableStorage storage, TKDBTableRules rules, TKDBLockable& table,
                                   TKDBLockManager* locks)
    : storage_(std::make_unique<TKDBTableStorage>(std::move(storage))),
      rules_(std::move(rules)),
      table_(table),
      locks_(locks) {}

TKDBTableManager::~TKDBTableManager() {
  try {
    Close();
  } catch (...) {
  }
}

// The values are kept for the next Open, which applies only values of at least 0; an open
// manager's row locks take them at once.
void TKDBTableManager::SetRowLockRetry(int32_t count, int32_t wait_ms) {
  row_lock_retry_count_ = count;
  row_lock_wait_ms_ = wait_ms;
  if (row_locks_ != nullptr) {
    row_locks_->SetRetryCount(count);
    row_locks_->SetWaitTime(wait_ms);
  }
}

// Rows, then indexes, then BLOBs; absent managers are skipped, and the BLOB manager exists only
// for a layout with stored LOB columns.
std::vector<TKDBTableFileManager*> TKDBTableManager::Files() const {
  std::vector<TKDBTableFileManager*> files;
  if (rows_ != nullptr) files.push_back(rows_.get());
  if (indexes_ != nullptr) files.push_back(indexes_.get());
  if (blobs_ != nullptr) files.push_back(blobs_.get());
  return files;
}

void TKDBTableManager::RequireOpen() const {
  if (!IsOpen()) throw std::logic_error("The table " + Name() + " is not open");
}

void TKDBTableManager::RequireWritable(TKDBRowOperation operation) const {
  RequireOpen();
  // Either the storage or the lockable can make the table read-only.
  if (storage_->read_only || table_.IsReadOnly()) {
    RaiseError(emReadOnly, {Layout().kind_text, Name(), RowOperationName(operation)});
  }
}

TKDBRowsetManager& TKDBTableManager::Rows() const {
  RequireOpen();
  return *rows_;
}

TKDBIndexManager& TKDBTableManager::Indexes() const {
  RequireOpen();
  return *indexes_;
}

TKDBRowLocks& TKDBTableManager::RowLocks() const {
  RequireOpen();
  return *row_locks_;
}

// ----- Lifecycle -----

void TKDBTableManager::CreateFiles(TKDBTableStorage& storage) {
  // Deleting first replaces files left behind. The BLOB file is made once, for the first stored
  // LOB column, and not at all when there is none.
  DeleteFiles(storage);
  TKDBRowsetManager rows(storage);
  rows.CreateFile();
  rows.Close();
  TKDBIndexManager indexes(storage);
  indexes.CreateFile();
  indexes.Close();
  for (const TKDBStoredColumn& column : storage.layout.columns) {
    if (column.computed || column.type.DataType() != TypeLob) continue;
    TKDBBlobManager blobs(storage);
    blobs.CreateFile();
    blobs.Close();
    break;
  }
}

void TKDBTableManager::DeleteFiles(TKDBTableStorage& storage) {
  // The published-updates file is deleted too, though CreateFiles never makes one.
  for (TKDBTableFileKind kind : {tfRows, tfIndexes, tfBlobs, tfPublishedUpdates}) {
    const std::string name = storage.FileName(kind);
    if (storage.files->FileExists(name)) storage.files->DeleteFile(name);
  }
}

void TKDBTableManager::Open(bool exclusive) {
  if (IsOpen()) return;
  // The table lock is taken before any file opens; held_exclusive records its kind, so Close later
  // releases the same kind.
  if (locks_ != nullptr) locks_->LockObject(table_, exclusive ? lkExclusive : lkShared);
  table_locked_ = locks_ != nullptr;
  storage_->held_exclusive = exclusive;
  try {
    rows_ = std::make_unique<TKDBRowsetManager>(*storage_);
    indexes_ = std::make_unique<TKDBIndexManager>(*storage_);
    if (HasLobColumns()) blobs_ = std::make_unique<TKDBBlobManager>(*storage_);
    for (TKDBTableFileManager* file : Files()) {
      // A temporary table's files are created fresh at every open.
      if (Layout().temporary) {
        file->CreateFile();
      } else {
        file->OpenFile();
      }
    }
    // The index manager needs the rows before navigators are made over it; old_ is the buffer
    // update and delete read the stored row into.
    indexes_->SetRows(rows_.get());
    row_locks_ = std::make_unique<TKDBRowLocks>(rows_->File(), table_);
    if (row_lock_retry_count_ >= 0) row_locks_->SetRetryCount(row_lock_retry_count_);
    if (row_lock_wait_ms_ >= 0) row_locks_->SetWaitTime(row_lock_wait_ms_);
    old_ = NewValues();
    MakeNavigators();
  } catch (...) {
    navigators_.clear();
    row_locks_.reset();
    blobs_.reset();
    indexes_.reset();
    rows_.reset();
    if (table_locked_) locks_->UnlockObject(table_, exclusive ? lkExclusive : lkShared);
    table_locked_ = false;
    storage_->held_exclusive = false;
    throw;
  }
}

// The table lock is released even when closing the files fails; the first file error is rethrown
// afterwards.
void TKDBTableManager::Close() {
  std::exception_ptr failure;
  try {
    CloseFiles();
  } catch (...) {
    failure = std::current_exception();
  }
  if (table_locked_) {
    table_locked_ = false;
    locks_->UnlockObject(table_, storage_->held_exclusive ? lkExclusive : lkShared);
  }
  storage_->held_exclusive = false;
  if (failure != nullptr) std::rethrow_exception(failure);
}

void TKDBTableManager::CloseFiles() {
  if (!IsOpen()) return;
  // An open transaction is rolled back first. Navigators and row locks go before the files they
  // read, and every file gets its Close even after an earlier one fails.
  if (InTransaction()) Rollback();
  navigators_.clear();
  row_locks_.reset();
  std::exception_ptr failure;
  for (TKDBTableFileManager* file : Files()) {
    try {
      file->Close();
    } catch (...) {
      if (failure == nullptr) failure = std::current_exception();
    }
  }
  blobs_.reset();
  indexes_.reset();
  rows_.reset();
  if (failure != nullptr) std::rethrow_exception(failure);
}

// One navigator per index, at the same position as the index, so navigators_[i] always matches
// index i.
void TKDBTableManager::MakeNavigators() {
  navigators_.clear();
  for (int32_t index = 0; index < indexes_->IndexCount(); ++index) {
    navigators_.push_back(std::make_unique<TKDBIndexNavigator>(*indexes_, index));
  }
}

// Refused while any row of a referring table has a non-NULL column in its key; a key whose columns
// are all NULL refers to nothing. Self-references, and every key when no resolver is set, are
// skipped. All checks run before the Operation exists, so a refusal writes nothing.
void TKDBTableManager::Empty() {
  RequireWritable(roDelete);
  if (storage_->session != nullptr) storage_->session->Status("Checking constraints");
  for (const TKDBTableConstraint& constraint : rules_.constraints) {
    for (const TKDBReferencingKey& key : constraint.referencing) {
      if (key.table == Name() || !resolver_) continue;
      TKDBTableManager& child = resolver_(key.table);
      TKDBIndexNavigator navigator(child.Indexes(), key.index);
      child.Indexes().RefreshIfShared();
      child.Rows().RefreshIfShared();
      for (bool on = navigator.First(); on; on = navigator.Next()) {
        bool all_null = true;
        for (int32_t column = 0; column < static_cast<int32_t>(key.columns.size()); ++column) {
          if (!child.Indexes().Keys(key.index).ColumnValue(navigator.Key(), column).GetIsNull()) all_null = false;
        }
        if (all_null) continue;
        RaiseCodedError(ErrorCodeOf(emConstraintViolated),
                        "The empty could not complete due to an error with the row " +
                            std::to_string(navigator.RowNumber()) + " (Foreign keys exist which refer to the " +
                            constraint.name + " in the " + Layout().kind_text + " " + Name() + ")");
      }
    }
  }
  Operation operation(*this);
  operation.Touch();
  for (TKDBTableFileManager* file : Files()) file->Empty();
  operation.Finish();
}

void TKDBTableManager::AddIndex(const TKDBStoredIndex& index, int32_t position) {
  RequireOpen();
  auto& indexes = storage_->layout.indexes;
  if (position < 0 || position > static_cast<int32_t>(indexes.size())) {
    throw std::invalid_argument("No index position " + std::to_string(position));
  }
  // The layout gets the index before the index manager starts it. On failure the layout is
  // restored and the index file reopened, since the manager's in-memory header still has the
  // index.
  indexes.insert(indexes.begin() + position, index);
  try {
    Operation operation(*this);
    operation.Touch();
    indexes_->StartIndex(position);
    indexes_->Rebuild(position, *rows_, false);
    operation.Finish();
  } catch (...) {
    indexes.erase(indexes.begin() + position);
    // The index file is read again without the index: its header never had it on disk.
    indexes_->Close();
    indexes_ = std::make_unique<TKDBIndexManager>(*storage_);
    indexes_->OpenFile();
    indexes_->SetRows(rows_.get());
    MakeNavigators();
    throw;
  }
  MakeNavigators();
}

bool TKDBTableManager::DropIndex(int32_t position) {
  RequireOpen();
  auto& indexes = storage_->layout.indexes;
  if (position < 0 || position >= static_cast<int32_t>(indexes.size())) {
    throw std::invalid_argument("No index position " + std::to_string(position));
  }
  // The dropped index is copied so that it can be put back. Navigators are cleared before the drop
  // because the positions after it shift.
  const TKDBStoredIndex dropped = indexes[static_cast<size_t>(position)];
  indexes.erase(indexes.begin() + position);
  navigators_.clear();
  bool done = false;
  try {
    Operation operation(*this);
    operation.Touch();
    done = indexes_->DropIndex(position);
    operation.Finish();
  } catch (...) {
    indexes.insert(indexes.begin() + position, dropped);
    MakeNavigators();
    throw;
  }
  // A drop that reports false leaves the layout as before, with the index restored.
  if (!done) indexes.insert(indexes.begin() + position, dropped);
  MakeNavigators();
  return done;
}

// ----- Reading -----

std::unique_ptr<TKDBRowsetRowValues> TKDBTableManager::NewValues() const {
  // The loader keeps a raw pointer to the row, which stays valid because the values live behind a
  // unique_ptr; LoadLob is non-const, hence the const_cast.
  auto values = std::make_unique<TKDBRowsetRowValues>(storage_->layout);
  if (HasLobColumns()) {
    auto* self = const_cast<TKDBTableManager*>(this);
    const TKDBRowsetRowValues* row = values.get();
    values->SetLobLoader([self, row](const TKDBStaticRowValue& value, TKDBMemoryStream& content) {
      self->LoadLob(*row, value, content);
    });
  }
  return values;
}

bool TKDBTableManager::ReadRow(int32_t row, TKDBRowsetRowValues& values) {
  RequireOpen();
  // The read lock is released only when this call took it.
  const bool read = locks_ != nullptr && locks_->LockObject(table_, lkRead);
  try {
    rows_->RefreshIfShared();
    // A number past the last slot would make a new, empty slot.
    const bool live = row >= 1 && row <= rows_->BlockCount() && rows_->ReadRow(row, values);
    if (live) Compute(values);
    if (read) locks_->UnlockObject(table_, lkRead);
    return live;
  } catch (...) {
    if (read) locks_->UnlockObject(table_, lkRead);
    throw;
  }
}

// Returns the row number of the first key equal to `key` in the index at position `index`, or 0
// when there is none; a position with no navigator throws out_of_range.
int32_t TKDBTableManager::FindKey(int32_t index, const std::vector<const TKDBValue*>& key) {
  RequireOpen();
  const bool read = locks_ != nullptr && locks_->LockObject(table_, lkRead);
  try {
    rows_->RefreshIfShared();
    indexes_->RefreshIfShared();
    TKDBIndexNavigator& navigator = *navigators_.at(static_cast<size_t>(index));
    const int32_t row = navigator.Find(key, 0, false) ? navigator.RowNumber() : 0;
    if (read) locks_->UnlockObject(table_, lkRead);
    return row;
  } catch (...) {
    if (read) locks_->UnlockObject(table_, lkRead);
    throw;
  }
}

// ----- Row operations -----

bool TKDBTableManager::WithTriggers(TKDBRowOperation operation, TKDBRowsetRowValues& row,
                                    const std::function<void()>& step) {
  RequireWritable(operation);
  if (hooks_ != nullptr) hooks_->CheckPrivilege(*this, operation);
  // Before may veto the row (false). On an engine error the hook chooses: skip returns false,
  // retry runs Before and the step again, anything else rethrows. Other exceptions pass through
  // untouched.
  for (;;) {
    try {
      if (hooks_ != nullptr && !hooks_->Before(*this, operation, row)) return false;
      step();
      if (hooks_ != nullptr) hooks_->After(*this, operation, row);
      return true;
    } catch (const EKDBException& error) {
      const TKDBRowErrorAction action = hooks_ != nullptr ? hooks_->Error(*this, operation, row, error) : eaRaise;
      if (action == eaSkip) return false;
      if (action != eaRetry) throw;
    }
  }
}

int32_t TKDBTableManager::Insert(TKDBRowsetRowValues& values, bool keep_row_id) {
  int32_t row = 0;
  const bool done = WithTriggers(roInsert, values, [&] {
    InsertRow(values, keep_row_id);
    row = values.Stamp().row;
  });
  // A row skipped by a trigger yields 0, never a row number.
  return done ? row : 0;
}

bool TKDBTableManager::Update(TKDBRowsetRowValues& values, const TKDBRowStamp& remembered, bool detect_changes) {
  return WithTriggers(roUpdate, values, [&] { UpdateRow(values, remembered, detect_changes); });
}

bool TKDBTableManager::Delete(const TKDBRowStamp& remembered, bool detect_changes) {
  RequireOpen();
  // The triggers see the row as it is now.
  old_->SetStamp(TKDBRowStamp());
  ReadRow(remembered.row, *old_);
  return WithTriggers(roDelete, *old_, [&] { DeleteRow(remembered, detect_changes); });
}

void TKDBTableManager::Compute(TKDBRowsetRowValues& values) const {
  // Bounded by both counts; column 0, the row ID, is never computed.
  const int32_t count = std::min(values.Count(), static_cast<int32_t>(rules_.columns.size()));
  for (int32_t column = 1; column < count; ++column) {
    const TKDBColumnRules& rules = rules_.columns[static_cast<size_t>(column)];
    if (rules.compute) rules.compute(values, values.Value(column));
  }
}

void TKDBTableManager::ApplyColumnRules(TKDBRowsetRowValues& values, bool inserting) {
  const auto& columns = Layout().columns;
  for (int32_t column = 1; column < static_cast<int32_t>(columns.size()); ++column) {
    const TKDBColumnRules* rules =
        column < static_cast<int32_t>(rules_.columns.size()) ? &rules_.columns[static_cast<size_t>(column)] : nullptr;
    TKDBValue& value = values.Value(column);
    // Identity columns are generated on insert unless the column is identity-by-default and the
    // row supplies a value: a supplied 5 is kept there and overwritten otherwise.
    if (inserting && columns[static_cast<size_t>(column)].identity &&
        !(rules != nullptr && rules->identity_by_default && !value.GetIsNull())) {
      value.SetInteger(rows_->NextIdentityValue(column));
    }
  }
  // Computing after identity values lets computed columns use them; the NOT NULL checks come after
  // both.
  Compute(values);
  for (int32_t column = 1; column < static_cast<int32_t>(columns.size()); ++column) {
    if (column >= static_cast<int32_t>(rules_.columns.size())) break;
    const TKDBColumnRules& rules = rules_.columns[static_cast<size_t>(column)];
    if (!rules.not_null || !values.Value(column).GetIsNull()) continue;
    // A column's own error code and message take precedence over the generic NOT NULL error.
    if (rules.error_code > 0) RaiseCodedError(rules.error_code, rules.error_message);
    RaiseError(emNotNull, {"column", columns[static_cast<size_t>(column)].name, Layout().kind_text, Name()});
  }
}

void TKDBTableManager::InsertRow(TKDBRowsetRowValues& values, bool keep_row_id) {
  Operation operation(*this);
  const int32_t version = rows_->NextVersion();
  if (!keep_row_id) values.Value(TKDBRowsetManager::kRowIdColumn).SetInteger(rows_->NextRowID());
  ApplyColumnRules(values, true);
  // All checks run before Touch, so a failing row inside a transaction leaves the transaction's
  // earlier writes in place.
  CheckConstraints(&values, nullptr, 0);
  if (blobs_ != nullptr) CheckLobSizes(values, true);
  operation.Touch();
  if (hooks_ != nullptr) hooks_->RecordChange(*this, roInsert, values);
  TKDBRowStamp stamp = rows_->Insert(version, values);
  // The slot is known only now: its chains take the contents, and the row their references.
  if (blobs_ != nullptr && StoreLobs(values, nullptr, version)) {
    // The row is rewritten with the chain references, and its stamp carries the new update
    // counter.
    stamp.update_counter = rows_->Update(stamp.row, values);
    values.SetStamp(stamp);
  }
  // Keys are added only after the row holds its final values, LOB references included.
  for (int32_t index = 0; index < indexes_->IndexCount(); ++index) indexes_->AddKey(index, values, stamp.row);
  // Inside a transaction the new row needs no row lock: no other session sees it before the commit,
  // which releases the transaction's row locks anyway.
  operation.Finish();
}

void TKDBTableManager::CheckRemembered(const TKDBRowStamp& remembered, bool detect_changes) {
  // A row number outside the slots counts as deleted. A modified row is an error only when the
  // caller or the manager asks for change detection; otherwise the update or delete goes ahead on
  // the current row.
  const TKDBRowChange change =
      remembered.row >= 1 && remembered.row <= rows_->BlockCount() ? rows_->CheckRow(remembered) : rcDeleted;
  if (change == rcDeleted) RaiseError(emRowDeleted, {Layout().kind_text, Name()});
  if (change == rcModified && (detect_changes || change_detection_)) {
    RaiseError(emRowModified, {Layout().kind_text, Name()});
  }
  old_->SetStamp(TKDBRowStamp());
  if (!rows_->ReadRow(remembered.row, *old_)) RaiseError(emRowDeleted, {Layout().kind_text, Name()});
}

bool TKDBTableManager::LockForOperation(int32_t row) {
  // A row already held, for instance by a cursor, is neither locked again nor unlocked afterwards;
  // true only when this call took the lock, with cursor handle 0.
  if (row_locks_->HeldRow(row) != nullptr) return false;
  if (!row_locks_->LockRow(0, row, InTransaction())) RaiseError(emRowLock, {Layout().kind_text, Name()});
  return true;
}

void TKDBTableManager::AfterChange(int32_t row, bool locked_here) {
  if (locked_here && !row_locks_->UnlockRow(row)) RaiseError(emRowUnlock, {Layout().kind_text, Name()});
}

namespace {

// Whether the stored bytes of `columns` differ between two rows of one table.
bool ColumnsDiffer(const TKDBRowsetRowValues& a, const TKDBRowsetRowValues& b, const std::vector<int32_t>& columns) {
  // Compares the slot bytes at each stored column's offset, one byte more than the type's data
  // size; both rows share one layout, so the offsets match. Columns with no stored value are
  // compared by value.
  for (int32_t column : columns) {
    const TKDBStaticRowValue* stored = a.Stored(column);
    if (stored == nullptr) {
      if (a.Value(column).Compare(b.Value(column), 0, 0, false) != 0) return true;
      continue;
    }
    const int32_t size = 1 + ColumnDataSize(a.Layout().columns[static_cast<size_t>(column)].type);
    if (std::memcmp(a.Slot() + stored->Offset(), b.Slot() + stored->Offset(), static_cast<size_t>(size)) != 0) {
      return true;
    }
  }
  return false;
}

std::vector<int32_t> IndexColumns(const TKDBStoredIndex& index) {
  std::vector<int32_t> columns;
  for (const TKDBStoredIndexColumn& column : index.columns) columns.push_back(column.column);
  return columns;
}

}  // namespace

void TKDBTableManager::UpdateRow(TKDBRowsetRowValues& values, const TKDBRowStamp& remembered, bool detect_changes) {
  Operation operation(*this);
  const bool locked_here = LockForOperation(remembered.row);
  try {
    CheckRemembered(remembered, detect_changes);
    // The row ID always comes from the stored row, so an update never changes it.
    values.Value(TKDBRowsetManager::kRowIdColumn).Assign(old_->Value(TKDBRowsetManager::kRowIdColumn));
    ApplyColumnRules(values, false);
    CheckConstraints(&values, old_.get(), remembered.row);
    if (blobs_ != nullptr) CheckLobSizes(values, false);
    operation.Touch();
    if (hooks_ != nullptr) hooks_->RecordChange(*this, roUpdate, values);
    // LOB contents are stored under the stored row's version, not a new one.
    if (blobs_ != nullptr) StoreLobs(values, old_.get(), old_->Stamp().version);
    // Only indexes whose columns changed lose their old key, taken from old_, before the row is
    // rewritten, and gain the new key afterwards.
    std::vector<bool> changed(static_cast<size_t>(indexes_->IndexCount()));
    for (int32_t index = 0; index < indexes_->IndexCount(); ++index) {
      changed[static_cast<size_t>(index)] =
          ColumnsDiffer(*old_, values, IndexColumns(Layout().indexes[static_cast<size_t>(index)]));
      if (changed[static_cast<size_t>(index)]) indexes_->DeleteKey(index, *old_, remembered.row);
    }
    const int32_t counter = rows_->Update(remembered.row, values);
    for (int32_t index = 0; index < indexes_->IndexCount(); ++index) {
      if (changed[static_cast<size_t>(index)]) indexes_->AddKey(index, values, remembered.row);
    }
    operation.Finish();
    // The stamp is set only after Finish, with the same version and the new update counter.
    values.SetStamp({remembered.row, old_->Stamp().version, counter});
  } catch (...) {
    // A lock taken by this operation is released on failure; a lock held beforehand stays.
    if (locked_here) row_locks_->UnlockRow(remembered.row);
    throw;
  }
  AfterChange(remembered.row, locked_here);
}

void TKDBTableManager::DeleteRow(const TKDBRowStamp& remembered, bool detect_changes) {
  Operation operation(*this);
  const bool locked_here = LockForOperation(remembered.row);
  try {
    CheckRemembered(remembered, detect_changes);
    CheckConstraints(nullptr, old_.get(), remembered.row);
    operation.Touch();
    if (hooks_ != nullptr) hooks_->RecordChange(*this, roDelete, *old_);
    // Keys are removed while old_ still holds the stored values, before FreeLobs rewrites the row
    // and the slot is freed.
    for (int32_t index = 0; index < indexes_->IndexCount(); ++index) {
      indexes_->DeleteKey(index, *old_, remembered.row);
    }
    if (blobs_ != nullptr) FreeLobs(*old_);
    rows_->Delete(remembered.row);
    operation.Finish();
  } catch (...) {
    if (locked_here) row_locks_->UnlockRow(remembered.row);
    throw;
  }
  AfterChange(remembered.row, locked_here);
}

// ----- Row locks -----

void TKDBTableManager::LockRow(int32_t cursor_handle, int32_t row) {
  if (!RowLocks().LockRow(cursor_handle, row)) RaiseError(emRowLock, {Layout().kind_text, Name()});
}

void TKDBTableManager::UnlockRow(int32_t row) {
  if (!RowLocks().UnlockRow(row)) RaiseError(emRowUnlock, {Layout().kind_text, Name()});
}

void TKDBTableManager::UnlockCursorRows(int32_t cursor_handle) {
  if (!RowLocks().UnlockCursorRows(cursor_handle)) RaiseError(emRowUnlock, {Layout().kind_text, Name()});
}

// ----- Transaction -----

void TKDBTableManager::ReleaseTransactionLock() {
  // Releases only a transaction-lock level that StartTransaction added.
  if (!transaction_counted_) return;
  transaction_counted_ = false;
  locks_->UnlockObject(table_, lkTransaction);
}

void TKDBTableManager::StartTransaction() {
  RequireOpen();
  if (InTransaction()) return;
  // Without a lock manager the count stays the same, so no level is recorded and none is released.
  const int32_t before = table_.TransactionCount();
  if (locks_ != nullptr) locks_->LockObject(table_, lkTransaction);
  transaction_counted_ = table_.TransactionCount() > before;
  try {
    for (TKDBTableFileManager* file : Files()) file->BeginWrite();
    // in_transaction is set only after every file has begun writing.
    storage_->in_transaction = true;
  } catch (...) {
    for (TKDBTableFileManager* file : Files()) {
      try {
        file->DiscardWrites();
      } catch (...) {
      }
    }
    ReleaseTransactionLock();
    throw;
  }
}

void TKDBTableManager::Commit() {
  RequireOpen();
  if (!InTransaction()) return;
  // If EndWrite fails the transaction stays open, still holding its writes and locks, so the
  // caller can roll back.
  const bool write = locks_ != nullptr && locks_->LockObject(table_, lkWrite);
  try {
    for (TKDBTableFileManager* file : Files()) file->EndWrite(force_flush_, true);
  } catch (...) {
    if (write) locks_->UnlockObject(table_, lkWrite);
    throw;
  }
  if (write) locks_->UnlockObject(table_, lkWrite);
  storage_->in_transaction = false;
  // Row locks and the transaction lock are released before an unlock failure is raised, so the
  // error never leaves locks behind.
  const bool rows_released = row_locks_->EndTransaction();
  ReleaseTransactionLock();
  if (!rows_released) RaiseError(emRowUnlock, {Layout().kind_text, Name()});
}

void TKDBTableManager::Rollback() {
  RequireOpen();
  if (!InTransaction()) return;
  std::exception_ptr failure;
  // Every file discards its writes even after an earlier one fails; the state and locks are reset
  // before the first error is rethrown.
  for (TKDBTableFileManager* file : Files()) {
    try {
      file->DiscardWrites();
    } catch (...) {
      if (failure == nullptr) failure = std::current_exception();
    }
  }
  storage_->in_transaction = false;
  const bool rows_released = row_locks_->EndTransaction();
  ReleaseTransactionLock();
  if (failure != nullptr) std::rethrow_exception(failure);
  if (!rows_released) RaiseError(emRowUnlock, {Layout().kind_text, Name()});
}

}  // namespace kdb
