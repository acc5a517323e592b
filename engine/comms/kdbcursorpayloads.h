// Payloads of the cursor requests: Open Table (123), the description of a result cursor that follows
// a non-zero cursor handle in the reply of Execute Statement (251), and the cursor operations 180-242.
// Each payload lists its fields once, in wire order (comms/kdbpayloadio.h); reading is safe on any
// bytes, and no count read from the wire sizes an allocation: lists grow entry by entry and stop at
// the end of the payload.
//
// Object blocks:
//   column list: i32 count, then per column str name, i32 data type, subtype, length, scale,
//     collation. The column list holds the cursor's columns without "__RowID", the cursor column
//     list all of them, "__RowID" first (the values of a row travel in that order).
//   index list: i32 count, then per index str name, bool unique, bool text, i32 key column count and
//     per key column i32 cursor column number and bool descending.
//   state block: i32 active index (-1 none), bool filtered or ranged, f64 statistic, bool client-side
//     (false for server cursors), i32 row count after filters, i32 total row count.
//   bookmark block: i32 value count (2 on a row, 0 otherwise), then the row number and the row ID as
//     Integer values in the value stream form (one NULL byte, i32).
//   position: the client's current row as a bookmark block, i32 active index, bool at beginning, bool
//     at end, i32 rows wanted.
//   key value block: a parameter list (types/kdbparams.h): typed values, so the server reads them
//     without knowing the index; for Locate Row each parameter's name is the column it matches. A
//     block of more than kMaxKeyValues values is refused.
//   cursor row: i32 row number, byte status, i32 version, i32 update counter, i32 ordinal, then every
//     cursor column's value in the value stream form (types/kdbvalue.h), in cursor column order.
//   row block: bool at beginning, bool at end, i32 block size, the block bytes, i32 offset of the
//     current row's entry in the block; each entry is an i32 row number followed by a cursor row.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comms/kdbpayloadio.h"
#include "manager/kdbcursor.h"
#include "types/kdbparams.h"
#include "types/kdbtypes.h"
#include "types/kdbvalue.h"

namespace kdb {

// The most rows one row block carries, and the bytes after which the server stops adding rows to a
// block (the row that crosses the limit is still sent, so a block always holds the current row).
inline constexpr int32_t kMaxBlockRows = 10000;
inline constexpr int64_t kMaxBlockBytes = 1 << 20;

struct TKDBColumnInfo {
  std::string name;
  TKDBTypeDescriptor type;
};

struct TKDBIndexColumnInfo {
  int32_t column = 0;  // cursor column number
  bool descending = false;
};

struct TKDBIndexInfo {
  std::string name;
  bool unique = false;
  bool text = false;
  std::vector<TKDBIndexColumnInfo> columns;
};

// What a client learns about a cursor when it is opened.
struct TKDBCursorDescription {
  std::string name;  // result cursors only (Open Table's client knows the table's name)
  bool read_only = false;
  bool sensitive = false;                     // result cursors only
  std::vector<TKDBColumnInfo> columns;         // without "__RowID"
  std::vector<TKDBColumnInfo> cursor_columns;  // "__RowID" first
  std::vector<TKDBIndexInfo> indexes;
};

// The state block.
struct TKDBStatePayload {
  int32_t active_index = -1;
  bool filtered = false;
  double statistic = 0;
  bool client_side = false;
  int32_t row_count = 0;
  int32_t total_row_count = 0;

  template <class Io>
  void Fields(Io& io) {
    io(active_index, filtered, statistic, client_side, row_count, total_row_count);
  }
};
TKDBStatePayload StatePayloadOf(const TKDBCursorState& state);
TKDBCursorState CursorStateOf(const TKDBStatePayload& payload);

// Open Table (123): the database, the table, a second name and two flags (read-only and one the
// server ignores).
struct TKDBOpenTableRequest {
  int32_t database = 0;
  std::string table;
  std::string second_name;
  bool read_only = false;
  bool unused = false;

  template <class Io>
  void Fields(Io& io) {
    io(database, table, second_name, read_only, unused);
  }
};

// The reply of 123: the cursor handle, the read-only flag (1.06 on), the column list, the cursor column
// list (2.03 on; without it the client takes "__RowID" and the column list), the index list, the state.
void WriteOpenTableReply(TKDBMemoryStream& stream, int32_t cursor, const TKDBCursorDescription& description,
                         const TKDBCursorState& state, int64_t peer_release);
int32_t ReadOpenTableReply(TKDBMemoryStream& stream, TKDBCursorDescription& description, TKDBCursorState& state,
                           int64_t peer_release);
// What follows a non-zero cursor handle in the reply of 251: str name, bool read-only, bool sensitive,
// the column list, the cursor column list (2.03 on), the index list, the state.
void WriteResultCursor(TKDBMemoryStream& stream, const TKDBCursorDescription& description,
                       const TKDBCursorState& state, int64_t peer_release);
void ReadResultCursor(TKDBMemoryStream& stream, TKDBCursorDescription& description, TKDBCursorState& state,
                      int64_t peer_release);

struct TKDBBookmarkBlock {
  int32_t count = 0;  // 2 on a row, 0 otherwise (other counts are refused by the server)
  uint8_t row_null = 0;
  int32_t row = 0;
  uint8_t row_id_null = 0;
  int32_t row_id = 0;

  static TKDBBookmarkBlock Of(const TKDBCursorBookmark& bookmark) { return {2, 0, bookmark.row, 0, bookmark.row_id}; }
  template <class Io>
  void Fields(Io& io) {
    io(count);
    if (count == 2) io(row_null, row, row_id_null, row_id);
  }
};

struct TKDBPositionBlock {
  TKDBBookmarkBlock bookmark;
  int32_t active_index = -1;
  bool bof = true;
  bool eof = false;
  int32_t rows_wanted = 1;

  template <class Io>
  void Fields(Io& io) {
    io(bookmark, active_index, bof, eof, rows_wanted);
  }
};

// The most values a key value block may hold (a key or a locate has one per column at most).
inline constexpr int32_t kMaxKeyValues = 1024;
void WriteKeyBlock(TKDBMemoryStream& stream, const TKDBParamValues& keys);
// Replaces `keys` with the block's values; 1103 for a count outside 0..kMaxKeyValues.
void ReadKeyBlock(TKDBMemoryStream& stream, TKDBParamValues& keys);

// Create Filter (222): the text and the options; the reply is the filter's handle.
struct TKDBCreateFilterRequest {
  std::string text;
  bool partial = false;
  bool case_insensitive = false;
  bool use_costs = false;

  template <class Io>
  void Fields(Io& io) {
    io(text, partial, case_insensitive, use_costs);
  }
};

// Values typed like the cursor's columns, one per column: what a cursor row is read into.
using TKDBRowValues = std::vector<std::unique_ptr<TKDBContainedValue>>;
TKDBRowValues RowValuesOf(const std::vector<TKDBColumnInfo>& columns);

// A cursor row: the position record, then the values of `column_count` columns, read through `value`.
void WriteCursorRow(TKDBMemoryStream& stream, const TKDBCursorPosition& position, int32_t column_count,
                    const std::function<const TKDBValue&(int32_t)>& value);
// Reads a cursor row into `values` (typed beforehand); false when the payload ended before it.
bool ReadCursorRow(TKDBMemoryStream& stream, TKDBCursorPosition& position, TKDBRowValues& values);

// One decoded row of a row block.
struct TKDBBlockRow {
  TKDBCursorPosition position;
  TKDBRowValues values;
};

struct TKDBRowBlock {
  bool bof = true;
  bool eof = false;
  std::vector<TKDBBlockRow> rows;
  int32_t current = -1;  // the entry the cursor stands on; -1 when the block has none
};

// Writes a row block whose entries (row number and cursor row each) are already in `entries`;
// `current_offset` is the byte offset of the current row's entry.
void WriteRowBlock(TKDBMemoryStream& stream, bool bof, bool eof, const TKDBMemoryStream& entries,
                   int32_t current_offset);
// Reads a row block, decoding its entries with values typed like `columns`. A block whose entries do
// not decode, or whose offset names no entry, raises 1103.
TKDBRowBlock ReadRowBlock(TKDBMemoryStream& stream, const std::vector<TKDBColumnInfo>& columns);

}  // namespace kdb
