// The cursor manager: a positioned, ordered view of the rows of one table, as a client sees it.
//
// A cursor stands before the first row (Bof), on a row, or after the last row (Eof); an empty view is
// at both ends. Rows are visited in row-number order while no index is active, else in the active
// index's key order, within the active range. The current row's values are the cursor's columns, the
// hidden row ID "__RowID" first; a client changes them in place and then inserts or updates the row.
// The local cursor works on the engine's table manager; a remote cursor forwards the same calls to a
// server. Every failure raises the engine error. Not thread-safe: a cursor belongs to one session and
// is used by that session's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/kdbcommon/kdbhandles.h"

namespace kdb {

class TKDBDatabaseManager;
class TKDBValue;

// Where the cursor stands.
enum TKDBCursorRowStatus : uint8_t {
  rsOnRow = 0,   // on a row of the table
  rsBof = 1,     // before the first row
  rsEof = 2,     // after the last row
  rsNewRow = 3,  // on a row made by InitializeRow, not yet inserted
};

// The position record of the current row: its row number, the status and three counters that tell
// whether the row changed since it was read (the row's version and update counter, and its row ID as
// the ordinal). A client hands them back unchanged.
struct TKDBCursorPosition {
  int32_t row = 0;
  uint8_t status = rsBof;
  int32_t version = 0;
  int32_t update_counter = 0;
  int32_t ordinal = 0;
};

// What identifies a row for Set to Row Bookmark: its row number and its row ID (a slot used again by
// another row has another row ID).
struct TKDBCursorBookmark {
  int32_t row = 0;
  int32_t row_id = 0;
};

// The state reported after every move.
struct TKDBCursorState {
  int32_t active_index = -1;  // -1: row-number order
  bool filtered = false;      // a filter or a range is active
  double statistic = 0;
  bool client_side = false;
  int64_t row_count = 0;  // rows within the filters and range
  int64_t total_row_count = 0;
};

// How a filter's text is applied.
struct TKDBFilterOptions {
  bool partial = false;           // = and <> with a text holding "*" compare the characters before it
  bool case_insensitive = false;  // text compares ignoring case
  bool use_costs = false;         // conditions are ordered and indexes given up by their costs
};

struct TKDBLocateOptions {
  bool partial = false;           // text values match the leading characters of a column
  bool case_insensitive = false;  // text compares ignoring case
};

class TKDBCursor : public TKDBHandleObject {
 public:
  using TKeyValues = std::vector<const TKDBValue*>;

  // The table's name, used in messages.
  virtual const std::string& Name() const = 0;
  // The database the cursor reads: closing it frees the cursor.
  virtual const TKDBDatabaseManager& Database() const = 0;
  virtual bool ReadOnly() const = 0;
  // The cursor columns, "__RowID" first.
  virtual int32_t ColumnCount() const = 0;
  virtual const std::string& ColumnName(int32_t column) const = 0;
  // The current row's values (NULL at an end).
  virtual TKDBValue& Value(int32_t column) = 0;
  virtual const TKDBCursorPosition& Position() const = 0;
  // At the beginning or the end of the current order; an empty view is at both.
  virtual bool Bof() const = 0;
  virtual bool Eof() const = 0;

  // --- Refresh Cursor ---
  // Reads the table's files again (rows other sessions committed become visible) and the current row
  // with them; a current row that is gone leaves the cursor on the next one.
  virtual void Refresh() = 0;

  // --- Navigation ---
  // Makes index `index` of the table the order (-1: row-number order) and cancels the range; the
  // cursor stays on its row.
  virtual void SetActiveIndex(int32_t index) = 0;
  virtual int32_t ActiveIndex() const = 0;
  // Each returns whether the cursor stands on a row afterwards.
  virtual bool First() = 0;
  virtual bool Last() = 0;
  virtual bool Next() = 0;
  virtual bool Prior() = 0;
  // Set to Sequence #: the row at 1-based position `sequence` in the current order; false (at Eof)
  // when there are fewer rows.
  virtual bool SetToSequenceNumber(int64_t sequence) = 0;
  // The current row's 1-based position in the current order (0 at an end).
  virtual int64_t SequenceNumber() = 0;
  // Set to Row #: the row with that row number, when it is live and within the range.
  virtual bool SetToRowNumber(int32_t row) = 0;
  // Set to Row Values: the first row whose key in the active index equals `keys` (one value per key
  // column).
  virtual bool SetToRowValues(const TKeyValues& keys) = 0;
  virtual TKDBCursorBookmark Bookmark() const = 0;
  // Set to Row Bookmark: true when the bookmarked row still exists (within the range); else the cursor
  // does not move.
  virtual bool SetToRowBookmark(const TKDBCursorBookmark& bookmark) = 0;
  // Locate Row: the first row in the current order whose `columns` match `values`. Error 1002 when the
  // columns or values do not fit the cursor.
  virtual bool LocateRow(const std::vector<int32_t>& columns, const TKeyValues& values,
                         const TKDBLocateOptions& options) = 0;
  // Find Row by Key: the first row whose leading key columns of the active index equal `keys`; with
  // `nearest` the first row whose key is not less (true when there is one). The cursor does not move
  // when nothing is found.
  virtual bool FindRowByKey(const TKeyValues& keys, bool nearest) = 0;
  // Set Range: only keys of the active index from `start` to `end` (inclusive; fewer values than key
  // columns compare as a prefix; an empty list leaves that side open). The cursor goes to the first
  // row of the range.
  virtual void SetRange(const TKeyValues& start, const TKeyValues& end) = 0;
  virtual void CancelRange() = 0;

  // --- Filters ---
  // Create Filter: compiles `text` against the cursor's columns (1001 when it does not compile) and
  // returns the filter's handle; the filter is inactive. Drop, Activate and Deactivate Filter raise 1001
  // "Filter not found" for a handle the cursor does not hold. Moves and counts skip rows that an active
  // filter rejects.
  virtual int32_t CreateFilter(const std::string& text, const TKDBFilterOptions& options) = 0;
  virtual void DropFilter(int32_t filter) = 0;
  virtual void ActivateFilter(int32_t filter) = 0;
  virtual void DeactivateFilter(int32_t filter) = 0;

  // --- Row locks ---
  // Locks the current row (error 1005 when another session holds it).
  virtual void LockRow() = 0;
  virtual void UnlockRow() = 0;
  virtual void UnlockAllRows() = 0;

  // --- Row changes ---
  // A new row: every column NULL but for those with a default; the row ID and identity columns are
  // given when it is inserted.
  virtual void InitializeRow() = 0;
  // Reads the current row again; false when it is gone.
  virtual bool GetCurrentRow() = 0;
  // Inserts the row made by InitializeRow and stands on it.
  virtual void InsertRow() = 0;
  // Stores the current row's values over the row as it was read (1007 when it was deleted since, 1008
  // when changed and change detection is on).
  virtual void UpdateRow() = 0;
  // Deletes the current row; the cursor moves to the next one.
  virtual void DeleteRow() = 0;
  // Forgets changed values or a new row: the cursor shows its row as stored.
  virtual void CancelRow() = 0;

  // --- Counts and state ---
  // Rows within the range and the active filters (all live rows without them).
  virtual int64_t RowCount() = 0;
  virtual TKDBCursorState State() = 0;
};

}  // namespace kdb
