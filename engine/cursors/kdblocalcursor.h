// TKDBLocalCursor: a cursor on a stored or temporary table of a database open in this process.
//
// The cursor works through the session's table manager of the table (the database's TableManagers()):
// reads take the table's read lock and re-read the files when another session or process wrote them,
// row changes and row locks go through the manager with its checks and triggers. When a catalog change
// made the manager anew, the cursor takes the new one at its next call, stays on its row and finds its
// active index again by name (its range and row locks went with the old one). Navigation in row-number
// order visits the live slots; in index order it follows an index navigator of the cursor's own, so
// that the order of other cursors of the session stays theirs.
//
// Opened with Open, which registers the cursor in the session's Cursors() registry (the registry owns
// it); Close removes and frees it, releasing its row locks. The last close of the database frees its
// cursors first. Errors: 1000 for a cursor misused (a change to a read-only cursor, an index that does
// not exist, a row operation without a row), 1001 for filters, 1002 for Locate Row, those of the table
// manager as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "manager/kdbcursor.h"
#include "types/kdbvalue.h"

namespace kdb {

class TKDBIndexNavigator;
class TKDBLocalDatabaseManager;
class TKDBLocalFilter;
class TKDBLocalFilters;
class TKDBRowExpression;
class TKDBRowsetRowValues;
class TKDBTableManager;

class TKDBLocalCursor : public TKDBCursor {
 public:
  // A cursor on `table` of the open database `database`, registered in its session's Cursors() and
  // standing before the first row. Raises 401 when there is no such table, and the table manager's
  // errors when the table cannot be opened.
  static TKDBLocalCursor& Open(TKDBLocalDatabaseManager& database, const std::string& table, bool read_only);
  // Removes `cursor` from its session's registry and frees it (its row locks are released).
  static void Close(TKDBLocalCursor& cursor);

  ~TKDBLocalCursor() override;

  // The table's name, or the label the cursor was given.
  const std::string& Name() const override { return label_.empty() ? name_ : label_; }
  // The name of the table the cursor reads, whatever its label.
  const std::string& TableName() const { return name_; }
  // The name the cursor shows in messages instead of its table's (a query's result cursor is "Query").
  void SetLabel(std::string label) { label_ = std::move(label); }
  const TKDBDatabaseManager& Database() const override;
  bool ReadOnly() const override { return read_only_; }
  int32_t ColumnCount() const override;
  const std::string& ColumnName(int32_t column) const override;
  TKDBValue& Value(int32_t column) override;
  const TKDBCursorPosition& Position() const override { return position_; }
  bool Bof() const override { return position_.status == rsBof || empty_; }
  bool Eof() const override { return position_.status == rsEof || empty_; }

  void Refresh() override;
  void SetActiveIndex(int32_t index) override;
  int32_t ActiveIndex() const override { return index_; }
  bool First() override;
  bool Last() override;
  bool Next() override;
  bool Prior() override;
  bool SetToSequenceNumber(int64_t sequence) override;
  int64_t SequenceNumber() override;
  bool SetToRowNumber(int32_t row) override;
  bool SetToRowValues(const TKeyValues& keys) override;
  TKDBCursorBookmark Bookmark() const override;
  bool SetToRowBookmark(const TKDBCursorBookmark& bookmark) override;
  bool LocateRow(const std::vector<int32_t>& columns, const TKeyValues& values,
                 const TKDBLocateOptions& options) override;
  bool FindRowByKey(const TKeyValues& keys, bool nearest) override;
  void SetRange(const TKeyValues& start, const TKeyValues& end) override;
  void CancelRange() override;

  int32_t CreateFilter(const std::string& text, const TKDBFilterOptions& options) override;
  void DropFilter(int32_t filter) override;
  // Evaluates the filter and goes to the first row that passes.
  void ActivateFilter(int32_t filter) override;
  void DeactivateFilter(int32_t filter) override;
  // The column names the cursor shows instead of the table's, "__RowID" first (a query's result
  // columns whose names a table cannot hold). requires: one name per column.
  void SetColumnNames(std::vector<std::string> names);
  // Installs an active filter made by `make` (given its handle), evaluated at once, and goes to the
  // first row that passes; returns its handle. A query installs its WHERE condition this way. When
  // the filter constrains the cursor, rows it does not admit are refused with 1009 on insert and
  // update.
  int32_t AddFilter(const std::function<std::unique_ptr<TKDBLocalFilter>(int32_t handle)>& make);
  // The plan lines of active filter `filter`'s evaluation: how each condition found its rows, with
  // counts and costs when `show_costs`; none while it is inactive.
  std::vector<std::string> FilterPlan(int32_t filter, bool show_costs);

  void LockRow() override;
  void UnlockRow() override;
  void UnlockAllRows() override;

  void InitializeRow() override;
  bool GetCurrentRow() override;
  void InsertRow() override;
  void UpdateRow() override;
  void DeleteRow() override;
  void CancelRow() override;

  int64_t RowCount() override;
  TKDBCursorState State() override;

  // Keeps `object` as long as the cursor lives; it goes after the cursor let go of its table (a query's
  // result table is dropped so when its cursor is freed).
  void Attach(std::shared_ptr<void> object) { attachment_ = std::move(object); }

  // The rows this cursor holds locked, in row order.
  const std::set<int32_t>& LockedRows() const { return locked_rows_; }

 private:
  TKDBLocalCursor(TKDBLocalDatabaseManager& database, std::string name, bool read_only);

  // --- Table and reading (kdblocalcursor.cpp) ---
  // The session's manager of the table; a manager made anew since the last call is taken over.
  TKDBTableManager& Table();
  // Runs `work` under the table's read lock, with the files re-read when others wrote them; returns
  // its answer (a count, or 1 / 0 for yes / no).
  int64_t Reading(TKDBTableManager& table, const std::function<int64_t()>& work);
  // Whether the active filters pass row `row` (every row without them).
  bool Passes(int32_t row) const;
  // Reads row `row` and stands on it; false (nothing changed) when it is not live or filtered out.
  bool Land(int32_t row);
  // Stands at an end: before the first row (`at_end` false) or after the last.
  void AtEnd(bool at_end);
  // Row-number order: the first live row after `row` in `direction` (1 or -1), else the end.
  bool StepRows(int32_t row, int32_t direction);
  // Index order: lands on the navigator's row after `moved` (the navigator's answer), skipping entries
  // whose rows cannot be read, in `direction`.
  bool LandIndexed(bool moved, int32_t direction);
  // Index order: puts the navigator on the current row; false when the row is not in the index within
  // the range.
  bool SyncNavigator();
  // The active index's key values of the current row.
  TKeyValues CurrentKey() const;
  // Where the active index's key `key` lies: -1 before the range, 0 within it (or no range), 1 after.
  int RangeSide(const uint8_t* key) const;
  // Remembers where the cursor stands and puts it back there after a move that found nothing.
  struct Saved {
    TKDBCursorPosition position;
    bool empty;
  };
  Saved Save() const { return {position_, empty_}; }
  void Restore(const Saved& saved);
  // The index `index` of the table, or 1000.
  void RequireIndex(int32_t index) const;
  void RequireActiveIndex(const TKeyValues& keys) const;
  [[noreturn]] void RaiseCursor(const std::string& reason) const;

  // --- Rows (kdbcursorrows.cpp) ---
  // A row made by InitializeRow and not inserted is dropped: the cursor is back where it was.
  void CancelNewRow();
  void RequireWritable() const;
  void RequireOnRow() const;
  // The default expressions of the table's columns from the catalog (null where none), compiled for
  // each manager the cursor takes.
  void LoadDefaults();

  std::shared_ptr<void> attachment_;  // first: freed last
  TKDBLocalDatabaseManager& database_;
  std::string name_;
  std::string label_;
  bool read_only_;
  TKDBTableManager* table_ = nullptr;  // valid while the list's manager has the serial below
  uint64_t serial_ = 0;
  std::unique_ptr<TKDBRowsetRowValues> values_;  // made by the manager: they use its layout
  std::vector<std::string> column_names_;
  std::vector<std::string> shown_names_;  // given by SetColumnNames
  std::unique_ptr<TKDBIndexNavigator> navigator_;
  int32_t index_ = -1;
  std::string index_name_;  // the active index's, to find it again in a manager made anew
  // One side of the range: the values as given (copies) and their key; no values leave the side open.
  struct RangeLimit {
    std::vector<std::unique_ptr<TKDBContainedValue>> values;
    std::vector<uint8_t> key;
    int32_t columns = 0;
    TKeyValues Values() const;
  };
  void SetLimit(RangeLimit& limit, const TKeyValues& values);
  RangeLimit range_start_;
  RangeLimit range_end_;
  bool range_ = false;
  TKDBCursorPosition position_;
  bool empty_ = false;  // the last move found the view empty
  Saved before_new_;    // where InitializeRow found the cursor
  std::set<int32_t> locked_rows_;
  std::vector<std::unique_ptr<TKDBRowExpression>> defaults_;
  std::unique_ptr<TKDBLocalFilters> filters_;
};

}  // namespace kdb
