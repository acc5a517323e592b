/*
 * Moves a local cursor over one table and keeps it tied to the table manager that the database
 * currently holds for that name. Each public call first goes through Table(), which rebuilds the
 * values, navigator, range, defaults and filters when the manager's address or serial has changed.
 * All reading happens inside Reading, which holds the table's read lock (except for temporary
 * tables) and refreshes shared rows and indexes first. A move lands on a row only if the row
 * passes the active filters' bitmap and can be read. With an active index, SyncNavigator puts the
 * navigator on that row's own entry and checks the range. A positioning call that fails puts back
 * the Saved state it took before.
 */
#include "cursors/kdblocalcursor.h"

#include <utility>

#include "catalog/kdbcatalog.h"
#include "cursors/kdbcursorfilters.h"
#include "files/kdblockmgr.h"
#include "frame/kdberror.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "storage/kdbindexkey.h"
#include "storage/kdbindexnav.h"
#include "tables/kdbrowexpr.h"
#include "tables/kdbtablemanagers.h"
#include "tables/kdbtablemgr.h"

namespace kdb {

// ----- Opening and closing -----

TKDBLocalCursor::TKDBLocalCursor(TKDBLocalDatabaseManager& database, std::string name, bool read_only)
    : database_(database),
      name_(std::move(name)),
      read_only_(read_only),
      filters_(std::make_unique<TKDBLocalFilters>()) {}

TKDBLocalCursor& TKDBLocalCursor::Open(TKDBLocalDatabaseManager& database, const std::string& table, bool read_only) {
  // A table the session's user may not read does not exist for him, as it does not for his queries.
  const TKDBSchema& schema = database.Catalog().DefaultSchema();
  const TKDBUser* user = database.Session().CurrentUser();
  // Looking the table up without the user finds any table, and looking it up with the user finds
  // only one he may read, so a hidden table raises the same error as an absent one; a table
  // missing altogether is left to Table() below.
  if (schema.FindTable(table) != nullptr && schema.FindTable(table, user) == nullptr) {
    RaiseError(emNotExists, {"table", table});
  }
  std::unique_ptr<TKDBLocalCursor> cursor(new TKDBLocalCursor(database, table, read_only));
  // The table is opened before the registry takes the cursor: if this raises, the unique_ptr frees
  // the cursor and nothing is registered.
  cursor->Table();
  TKDBLocalCursor& opened = *cursor;
  database.Session().Cursors().Add(std::move(cursor), false);
  return opened;
}

void TKDBLocalCursor::Close(TKDBLocalCursor& cursor) {
  // The registry gives the cursor back; freeing it releases its row locks.
  cursor.database_.Session().Cursors().Remove(&cursor, false);
}

const TKDBDatabaseManager& TKDBLocalCursor::Database() const { return database_; }

TKDBLocalCursor::~TKDBLocalCursor() {
  if (locked_rows_.empty()) return;
  // The manager still in the list is the one that holds the locks; a manager made anew since did not.
  // The rows go one by one: the registry has taken the cursor's handle already.
  TKDBTableManager* table = database_.IsOpen() ? database_.TableManagers().Find(name_) : nullptr;
  // The cursor's own manager must still be the listed one, matched by address and serial;
  // locked_rows_ is only cleared by a Table() call, which a destructor does not make.
  if (table == nullptr || table != table_ || table->Serial() != serial_) return;
  // Each row is unlocked on its own, and a failure is swallowed so that the destructor never
  // throws.
  for (const int32_t row : locked_rows_) {
    try {
      table->UnlockRow(row);
    } catch (const EKDBException&) {
      // The file keeps a lock it could not give back until it closes; nothing else can be done here.
    }
  }
}

// ----- Table and reading -----

TKDBTableManager& TKDBLocalCursor::Table() {
  // Opened through the database, so that a table met inside a whole-database transaction joins it.
  TKDBTableManager& table = database_.OpenTable(name_);
  // A manager at the same address but with a new serial counts as new.
  if (&table == table_ && table.Serial() == serial_) return table;
  // A new manager: the values, navigator and range of the old one are made again; its row locks went
  // with it. The active index is found again by its name (row-number order when it is gone).
  table_ = &table;
  serial_ = table.Serial();
  values_ = table.NewValues();
  column_names_.clear();
  for (const TKDBStoredColumn& column : table.Layout().columns) column_names_.push_back(column.name);
  // Names given by SetColumnNames are kept only when the new layout has the same number of
  // columns.
  if (shown_names_.size() == column_names_.size()) column_names_ = shown_names_;
  LoadDefaults();
  index_ = -1;
  // An empty index_name_ skips the search, so the cursor falls back to row-number order.
  for (size_t i = 0; i < table.Layout().indexes.size() && !index_name_.empty(); ++i) {
    if (table.Layout().indexes[i].name == index_name_) index_ = static_cast<int32_t>(i);
  }
  if (index_ < 0) index_name_.clear();
  navigator_ = index_ >= 0 ? std::make_unique<TKDBIndexNavigator>(table.Indexes(), index_) : nullptr;
  range_ = false;
  range_start_ = {};
  range_end_ = {};
  locked_rows_.clear();
  // The filters are compiled again for the new layout (1001 when a column they read is gone).
  Reading(table, [&]() -> int64_t {
    // With prepare set to true, the filters are compiled against the new layout before they are
    // evaluated.
    filters_->Reevaluate(table, true);
    return true;
  });
  // The row number is taken before AtEnd clears position_. For example, a cursor on row 17 becomes
  // BOF, and SetToRowNumber(17) then tries to land on it again; if row 17 is gone or fails a
  // filter, the cursor stays at BOF. Every field is already set, so the nested Table() call
  // returns at once.
  const int32_t row = position_.status == rsOnRow ? position_.row : 0;
  AtEnd(false);
  if (row > 0) SetToRowNumber(row);
  return table;
}

int64_t TKDBLocalCursor::Reading(TKDBTableManager& table, const std::function<int64_t()>& work) {
  TKDBDatabaseLockManager* locks = table.Layout().temporary ? nullptr : &database_.LockManager();
  // read records whether the lock was actually taken, and only then is it released, both on return
  // and on throw.
  const bool read = locks != nullptr && locks->LockObject(table.Lockable(), lkRead);
  try {
    // Rows and indexes are refreshed under the lock, before the work reads them.
    table.Rows().RefreshIfShared();
    table.Indexes().RefreshIfShared();
    // The result is int64_t so that one helper can return both booleans (as 0 or 1) and counts.
    const int64_t result = work();
    if (read) locks->UnlockObject(table.Lockable(), lkRead);
    return result;
  } catch (...) {
    if (read) locks->UnlockObject(table.Lockable(), lkRead);
    throw;
  }
}

// A null bitmap means that no filter is active, so every row passes.
bool TKDBLocalCursor::Passes(int32_t row) const {
  const TKDBSparseBitmap* passing = filters_->Passing();
  return passing == nullptr || passing->Test(row);
}

bool TKDBLocalCursor::Land(int32_t row) {
  // The checks are ordered from cheap to costly: the row-number bound, then the filter bit, then
  // the actual read.
  if (row <= 0 || !Passes(row) || !table_->ReadRow(row, *values_)) return false;
  const TKDBRowStamp& stamp = values_->Stamp();
  // Column 0's integer becomes the ordinal that Bookmark hands out and that SetToRowBookmark
  // compares with the row it lands on.
  position_ = {stamp.row, rsOnRow, stamp.version, stamp.update_counter, values_->Value(0).GetInteger()};
  empty_ = false;
  return true;
}

void TKDBLocalCursor::AtEnd(bool at_end) {
  values_->Clear();
  position_ = {};
  position_.status = at_end ? rsEof : rsBof;
}

// Scans row numbers one after another within 1..BlockCount, skipping rows that fail to land. From
// row 0 going forward the scan starts at 1; Last passes count+1 going backward so that the scan
// starts at count. When nothing is found, the cursor ends at EOF going forward and at BOF going
// backward.
bool TKDBLocalCursor::StepRows(int32_t row, int32_t direction) {
  const int32_t count = table_->Rows().BlockCount();
  for (int32_t r = row + direction; r >= 1 && r <= count; r += direction) {
    if (Land(r)) return true;
  }
  AtEnd(direction > 0);
  return false;
}

// moved tells whether the navigator stands on an entry. Entries whose rows fail Land are passed
// over in the given direction.
bool TKDBLocalCursor::LandIndexed(bool moved, int32_t direction) {
  while (moved) {
    if (Land(navigator_->RowNumber())) return true;
    moved = direction > 0 ? navigator_->Next() : navigator_->Prior();
  }
  AtEnd(direction > 0);
  return false;
}

// The key holds pointers into values_, so it is valid only until those values change.
TKDBCursor::TKeyValues TKDBLocalCursor::CurrentKey() const {
  TKeyValues key;
  for (const TKDBStoredIndexColumn& column : table_->Layout().indexes[static_cast<size_t>(index_)].columns) {
    key.push_back(&values_->Value(column.column));
  }
  return key;
}

// Returns -1 before the start, 1 after the end and 0 within the range. Only the limit's own number
// of columns is compared, so a one-column limit on a two-column index bounds by prefix, and a
// limit with zero columns leaves that side open.
int TKDBLocalCursor::RangeSide(const uint8_t* key) const {
  if (!range_) return 0;
  TKDBIndexKeyValues& keys = table_->Indexes().Keys(index_);
  if (range_start_.columns > 0 && keys.Compare(key, range_start_.key.data(), range_start_.columns, 0) < 0) return -1;
  if (range_end_.columns > 0 && keys.Compare(key, range_end_.key.data(), range_end_.columns, 0) > 0) return 1;
  return 0;
}

bool TKDBLocalCursor::SyncNavigator() {
  if (index_ < 0) return true;
  TKDBIndexKeyValues& keys = table_->Indexes().Keys(index_);
  std::vector<uint8_t> key(static_cast<size_t>(keys.KeySize()));
  keys.BuildFromRow(*values_, key.data());
  // The row is outside the range, so the navigator is left where it is and the caller treats the
  // landing as failed.
  if (RangeSide(key.data()) != 0) return false;
  // Entries of one key follow each other; the row's own entry is among them.
  bool on = navigator_->Find(CurrentKey(), 0, false);
  while (on && navigator_->RowNumber() != position_.row) {
    on = navigator_->Next() && keys.Compare(navigator_->Key(), key.data()) == 0;
  }
  return on;
}

void TKDBLocalCursor::Restore(const Saved& saved) {
  // If the saved row can no longer be landed on, the cursor falls to EOF if it was at EOF, and to
  // BOF otherwise, including for a new row.
  if (saved.position.status == rsOnRow && Land(saved.position.row) && SyncNavigator()) return;
  AtEnd(saved.position.status == rsEof);
  empty_ = saved.empty;
}

void TKDBLocalCursor::RaiseCursor(const std::string& reason) const { RaiseError(emCursor, {Name(), reason}); }

void TKDBLocalCursor::RequireIndex(int32_t index) const {
  const auto& indexes = table_->Layout().indexes;
  // -1 is valid here and means row-number order.
  if (index < -1 || index >= static_cast<int32_t>(indexes.size())) {
    RaiseCursor("The index number " + std::to_string(index) + " does not exist");
  }
  if (index >= 0 && indexes[static_cast<size_t>(index)].text) {
    RaiseCursor("The text index " + indexes[static_cast<size_t>(index)].name + " cannot order a cursor");
  }
}

void TKDBLocalCursor::RequireActiveIndex(const TKeyValues& keys) const {
  if (index_ < 0) RaiseCursor("An index must be active for this operation");
  // Fewer key values than index columns are allowed and act as a prefix.
  if (keys.size() > table_->Layout().indexes[static_cast<size_t>(index_)].columns.size()) {
    RaiseCursor("There are more key values than columns in the active index");
  }
}

// ----- Columns -----

void TKDBLocalCursor::SetColumnNames(std::vector<std::string> names) {
  Table();
  // Table() runs first so that the count is checked against the current layout.
  if (names.size() != column_names_.size()) RaiseCursor("The column names do not match the columns");
  shown_names_ = std::move(names);
  column_names_ = shown_names_;
}

int32_t TKDBLocalCursor::ColumnCount() const { return static_cast<int32_t>(column_names_.size()); }

const std::string& TKDBLocalCursor::ColumnName(int32_t column) const {
  if (column < 0 || column >= ColumnCount()) {
    RaiseCursor("The column number " + std::to_string(column) + " does not exist");
  }
  return column_names_[static_cast<size_t>(column)];
}

TKDBValue& TKDBLocalCursor::Value(int32_t column) {
  Table();  // the values belong to the current manager's layout
  if (column < 0 || column >= ColumnCount()) {
    RaiseCursor("The column number " + std::to_string(column) + " does not exist");
  }
  return values_->Value(column);
}

// ----- Navigation -----

void TKDBLocalCursor::SetActiveIndex(int32_t index) {
  TKDBTableManager& table = Table();
  RequireIndex(index);
  index_ = index;
  // The name is kept so that Table() can find the index again in a manager made anew.
  index_name_ = index >= 0 ? table.Layout().indexes[static_cast<size_t>(index)].name : "";
  range_ = false;
  range_start_ = {};
  range_end_ = {};
  navigator_ = index >= 0 ? std::make_unique<TKDBIndexNavigator>(table.Indexes(), index) : nullptr;
  // The range belongs to the old order and is dropped. A cursor on a row then stays on that row in
  // the new order; otherwise it is left where it is.
  if (position_.status != rsOnRow) return;
  const Saved saved = Save();
  Reading(table, [&]() -> int64_t {
    Restore(saved);
    return true;
  });
}

bool TKDBLocalCursor::First() {
  TKDBTableManager& table = Table();
  CancelNewRow();
  const bool on =
      Reading(table, [&]() -> int64_t { return index_ < 0 ? StepRows(0, 1) : LandIndexed(navigator_->First(), 1); });
  // empty_ records whether the last First or Last found no row at all.
  empty_ = !on;
  return on;
}

bool TKDBLocalCursor::Last() {
  TKDBTableManager& table = Table();
  CancelNewRow();
  const bool on = Reading(table, [&]() -> int64_t {
    return index_ < 0 ? StepRows(table.Rows().BlockCount() + 1, -1) : LandIndexed(navigator_->Last(), -1);
  });
  empty_ = !on;
  return on;
}

bool TKDBLocalCursor::Next() {
  TKDBTableManager& table = Table();
  CancelNewRow();
  // From BOF, Next means First; at EOF it simply fails.
  if (position_.status == rsBof) return First();
  if (position_.status == rsEof) return false;
  return Reading(
      table, [&]() -> int64_t { return index_ < 0 ? StepRows(position_.row, 1) : LandIndexed(navigator_->Next(), 1); });
}

bool TKDBLocalCursor::Prior() {
  TKDBTableManager& table = Table();
  CancelNewRow();
  if (position_.status == rsEof) return Last();
  if (position_.status == rsBof) return false;
  return Reading(table, [&]() -> int64_t {
    return index_ < 0 ? StepRows(position_.row, -1) : LandIndexed(navigator_->Prior(), -1);
  });
}

// The sequence is 1-based and reached by stepping. For sequence 3, the call does First and then
// Next twice. A sequence of 0 or less with rows present ends at BOF, and a sequence beyond the
// last row ends at EOF; both return false.
bool TKDBLocalCursor::SetToSequenceNumber(int64_t sequence) {
  bool on = First();
  for (int64_t position = 1; on && position < sequence; ++position) on = Next();
  if (sequence < 1 && on) {
    AtEnd(false);
    return false;
  }
  return on;
}

int64_t TKDBLocalCursor::SequenceNumber() {
  Table();
  if (position_.status != rsOnRow) return 0;
  const Saved saved = Save();
  int64_t sequence = 0;
  bool found = false;
  // Counts from First up to the current row, so the cost grows with the row's position. Afterwards
  // the saved position is restored, and the result is 0 if the row was not met.
  for (bool on = First(); on && !found; on = Next()) {
    ++sequence;
    found = position_.row == saved.position.row;
  }
  Reading(*table_, [&]() -> int64_t {
    Restore(saved);
    return true;
  });
  return found ? sequence : 0;
}

bool TKDBLocalCursor::SetToRowNumber(int32_t row) {
  TKDBTableManager& table = Table();
  CancelNewRow();
  const Saved saved = Save();
  return Reading(table, [&]() -> int64_t {
    if (Land(row) && SyncNavigator()) return true;
    Restore(saved);
    return false;
  });
}

bool TKDBLocalCursor::SetToRowValues(const TKeyValues& keys) {
  Table();
  RequireActiveIndex(keys);
  // Unlike FindRowByKey, this call requires a value for every index column and makes an exact
  // search.
  if (keys.size() != table_->Layout().indexes[static_cast<size_t>(index_)].columns.size()) {
    RaiseCursor("There must be one key value for each column of the active index");
  }
  return FindRowByKey(keys, false);
}

TKDBCursorBookmark TKDBLocalCursor::Bookmark() const {
  if (position_.status != rsOnRow) return {};
  return {position_.row, position_.ordinal};
}

bool TKDBLocalCursor::SetToRowBookmark(const TKDBCursorBookmark& bookmark) {
  TKDBTableManager& table = Table();
  CancelNewRow();
  const Saved saved = Save();
  return Reading(table, [&]() -> int64_t {
    // The row-id check makes a bookmark fail on a row number that now holds a different row.
    if (Land(bookmark.row) && values_->Value(0).GetInteger() == bookmark.row_id && SyncNavigator()) return true;
    Restore(saved);
    return false;
  });
}

bool TKDBLocalCursor::LocateRow(const std::vector<int32_t>& columns, const TKeyValues& values,
                                const TKDBLocateOptions& options) {
  Table();
  if (columns.empty() || columns.size() != values.size()) {
    RaiseError(emLocate, {"There must be one locate value for each locate column"});
  }
  // A partial match compares as many characters of a text column as the locate value has (-1: none,
  // an empty text matches every value); others compare whole.
  std::vector<int32_t> partial(columns.size(), 0);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] < 0 || columns[i] >= ColumnCount() || values[i] == nullptr) {
      RaiseError(emLocate, {"The locate column number " + std::to_string(columns[i]) + " is not valid"});
    }
    const TKDBValue& wanted = *values[i];
    if (!options.partial || wanted.GetIsNull() || !HasCollation(wanted.DataType(), wanted.Type().Subtype())) continue;
    int32_t characters = 0;
    // Counts UTF-8 characters by skipping continuation bytes, those with the form 10xxxxxx. For
    // example, "é" takes two bytes but counts as one character, so partial[i] becomes 1.
    for (const char byte : wanted.GetStringBuffer()) characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    // An empty text gives -1, and that column is then skipped in matches().
    partial[i] = characters > 0 ? characters : -1;
  }
  const auto matches = [&] {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (partial[i] < 0) continue;
      const TKDBValue& value = values_->Value(columns[i]);
      if (value.Compare(*values[i], partial[i], value.Collation(), options.case_insensitive) != 0) return false;
    }
    return true;
  };
  const Saved saved = Save();
  // The search always scans from the first row, not from the current one. It stops on the first
  // match and leaves the cursor there; if nothing matches, the saved position is restored below.
  for (bool on = First(); on; on = Next()) {
    if (matches()) return true;
  }
  Reading(*table_, [&]() -> int64_t {
    Restore(saved);
    return true;
  });
  return false;
}

bool TKDBLocalCursor::FindRowByKey(const TKeyValues& keys, bool nearest) {
  TKDBTableManager& table = Table();
  RequireActiveIndex(keys);
  CancelNewRow();
  const Saved saved = Save();
  return Reading(table, [&]() -> int64_t {
    bool on = navigator_->Find(keys, 0, nearest);
    // A failed Find counts as past the end (side 1).
    const int side = on ? RangeSide(navigator_->Key()) : 1;
    // A key before the range: the nearest row within it is its first one.
    if (side < 0 && nearest) on = navigator_->First();
    // An exact search fails outright for a key outside the range. A nearest search fails only past
    // the end.
    if (side > 0 || (side < 0 && !nearest)) on = false;
    // A nearest search takes the first passing row at or after the entry found, and that row's key
    // may differ from the one sought.
    if (on && nearest && LandIndexed(true, 1)) return true;
    if (on && !nearest) {
      // An exact search lands only on a row of the sought key: rows that filters leave out are passed
      // over while the key stays the same.
      RangeLimit sought;
      SetLimit(sought, keys);
      TKDBIndexKeyValues& index_keys = table.Indexes().Keys(index_);
      // Only as many leading columns as were given are compared, so a partial key matches every
      // entry that shares that prefix.
      for (; on && index_keys.Compare(navigator_->Key(), sought.key.data(), sought.columns, 0) == 0;
           on = navigator_->Next()) {
        if (Land(navigator_->RowNumber())) return true;
      }
    }
    Restore(saved);
    return false;
  });
}

void TKDBLocalCursor::SetRange(const TKeyValues& start, const TKeyValues& end) {
  Table();
  RequireActiveIndex(start);
  RequireActiveIndex(end);
  // The bounds are kept both in the cursor, where RangeSide compares keys against them, and in the
  // navigator, which limits the walk; the cursor then moves to the first row in the range.
  SetLimit(range_start_, start);
  SetLimit(range_end_, end);
  navigator_->SetRange(start, 0, end, 0);
  range_ = true;
  First();
}

TKDBCursor::TKeyValues TKDBLocalCursor::RangeLimit::Values() const {
  TKeyValues pointers;
  for (const auto& value : values) pointers.push_back(value.get());
  return pointers;
}

void TKDBLocalCursor::SetLimit(RangeLimit& limit, const TKeyValues& values) {
  TKDBIndexKeyValues& keys = table_->Indexes().Keys(index_);
  // The values are copied, so the limit does not depend on the caller's values once this returns.
  // The key is zero-filled and then built from the given columns only.
  limit.values.clear();
  for (const TKDBValue* value : values) {
    limit.values.push_back(std::make_unique<TKDBContainedValue>(value->Type()));
    limit.values.back()->Assign(*value);
  }
  limit.key.assign(static_cast<size_t>(keys.KeySize()), 0);
  keys.BuildFromValues(values, limit.key.data());
  limit.columns = static_cast<int32_t>(values.size());
}

void TKDBLocalCursor::CancelRange() {
  Table();
  // Without a range this call does nothing, including no repositioning.
  if (!range_) return;
  range_ = false;
  range_start_ = {};
  range_end_ = {};
  navigator_->CancelRange();
  First();
}

void TKDBLocalCursor::Refresh() {
  TKDBTableManager& table = Table();
  CancelNewRow();
  // The active filters see the rows as they are now.
  Reading(table, [&]() -> int64_t {
    // With prepare set to false, the filters are evaluated again without being compiled.
    filters_->Reevaluate(table, false);
    return true;
  });
  if (position_.status != rsOnRow) return;
  const int32_t row = position_.row;
  Reading(table, [&]() -> int64_t {
    if (Land(row) && SyncNavigator()) return true;
    // The row is gone (or left the range): the next one takes its place.
    return index_ < 0 ? StepRows(row, 1) : LandIndexed(navigator_->Next(), 1);
  });
}

// ----- Counts and state -----

int64_t TKDBLocalCursor::RowCount() {
  TKDBTableManager& table = Table();
  return Reading(table, [&]() -> int64_t {
    const TKDBSparseBitmap* passing = filters_->Passing();
    // Without a range, the count is the passing bitmap's count, or the table's row count when no
    // filter is active.
    if (!range_) return passing != nullptr ? passing->Count() : table.Rows().RowCount();
    // Counted on a navigator of its own: the cursor's stays where it is.
    TKDBIndexNavigator counter(table.Indexes(), index_);
    counter.SetRange(range_start_.Values(), 0, range_end_.Values(), 0);
    int64_t count = 0;
    for (bool on = counter.First(); on; on = counter.Next()) count += Passes(counter.RowNumber());
    return count;
  });
}

TKDBCursorState TKDBLocalCursor::State() {
  TKDBCursorState state;
  state.active_index = index_;
  // The cursor counts as filtered when a range is set or any filter is active.
  state.filtered = range_ || filters_->Passing() != nullptr;
  // RowCount calls Table() first, so table_ is current for the read below.
  state.row_count = RowCount();
  state.total_row_count = Reading(*table_, [&]() -> int64_t { return table_->Rows().RowCount(); });
  return state;
}

}  // namespace kdb

namespace kdb {

// ----- Filters -----

int32_t TKDBLocalCursor::CreateFilter(const std::string& text, const TKDBFilterOptions& options) {
  return filters_->Create(Table(), text, {options.partial, options.case_insensitive, options.use_costs, nullptr});
}

void TKDBLocalCursor::DropFilter(int32_t filter) {
  Table();
  filters_->Drop(filter);
}

void TKDBLocalCursor::ActivateFilter(int32_t filter) {
  TKDBTableManager& table = Table();
  Reading(table, [&]() -> int64_t {
    // The filter is evaluated under the read lock. The cursor then goes to First, because its
    // current row may no longer pass.
    filters_->Activate(table, filter);
    return true;
  });
  First();
}

int32_t TKDBLocalCursor::AddFilter(const std::function<std::unique_ptr<TKDBLocalFilter>(int32_t handle)>& make) {
  TKDBTableManager& table = Table();
  int32_t handle = 0;
  Reading(table, [&]() -> int64_t {
    // The handle leaves the work through the capture.
    handle = filters_->AddActive(table, make);
    return true;
  });
  First();
  return handle;
}

void TKDBLocalCursor::DeactivateFilter(int32_t filter) {
  Table();
  // The cursor is not repositioned, so rows this filter hid show up again on later moves.
  filters_->Deactivate(filter);
}

std::vector<std::string> TKDBLocalCursor::FilterPlan(int32_t filter, bool show_costs) {
  Table();
  // Returns nothing for a filter that is not active.
  return filters_->Plan(filter, show_costs);
}

}  // namespace kdb
