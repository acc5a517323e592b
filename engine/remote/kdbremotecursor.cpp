/*
 * A client-side cursor that mirrors a server cursor, identified by server_handle_, through a
 * remote session. Navigation and row changes go through Move, which sends a request that starts
 * with the handle, then reads back the server's cursor state and a block of rows. It lands on the
 * row that the block marks as current. Next and Prior step inside the buffered block without a
 * round trip when they can. row_ holds the current values and position_ the server's position for
 * the row. new_row_ marks a row from InitializeRow that exists only locally until InsertRow sends
 * it, and filter ids returned by the server are kept in filters_, so an unknown id is refused
 * before any request.
 */
#include "remote/kdbremotecursor.h"

#include <algorithm>

#include "comms/kdbpayloadio.h"
#include "comms/kdbrequests.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdberror.h"
#include "remote/kdbremotesession.h"
#include "types/kdbparams.h"

namespace kdb {

namespace {

constexpr std::string_view kFilterNotFoundText = "Filter not found";
constexpr std::string_view kNoSequenceText = "The sequence number of a row is not available for a remote cursor";

// Key values travel typed, as a parameter list.
TKDBParamValues KeyParams(const TKDBCursor::TKeyValues& keys) {
  TKDBParamValues params;
  for (const TKDBValue* key : keys) {
    // Null keys are skipped, so a key list like {a, null, c} travels as two unnamed, typed values.
    if (key == nullptr) continue;
    params.Add(pkInput, "", key->Type()).Assign(*key);
  }
  return params;
}

}  // namespace

TKDBRemoteCursor::TKDBRemoteCursor(TKDBRemoteSessionManager& session, const TKDBDatabaseManager& database,
                                   int32_t server_handle, std::string name, TKDBCursorDescription description,
                                   const TKDBCursorState& state)
    : session_(session),
      database_(database),
      server_handle_(server_handle),
      name_(std::move(name)),
      description_(std::move(description)),
      state_(state),
      row_(RowValuesOf(description_.cursor_columns)) {}

// For example, 0 or a negative count becomes 1, and anything above kMaxBlockRows becomes
// kMaxBlockRows.
void TKDBRemoteCursor::SetRowBufferSize(int32_t rows) { row_buffer_size_ = std::clamp(rows, 1, kMaxBlockRows); }

void TKDBRemoteCursor::FreeServerCursor() {
  // The handle is cleared before the request, so a second call, or a call after a failed request,
  // never frees it again; 0 means there is no server cursor.
  const int32_t handle = server_handle_;
  server_handle_ = 0;
  if (handle == 0) return;
  try {
    session_.Request(rcFreeCursor, [&](TKDBMemoryStream& out) { out.WriteInt32(handle); }, nullptr, name_);
  } catch (const std::exception&) {
    // Freeing after the connection is gone never raises: the server frees it with the session.
  }
}

const std::string& TKDBRemoteCursor::ColumnName(int32_t column) const {
  // at() throws for a column outside the description instead of reading past it.
  return description_.cursor_columns.at(static_cast<size_t>(column)).name;
}

TKDBValue& TKDBRemoteCursor::Value(int32_t column) { return *row_.at(static_cast<size_t>(column)); }

// ----- Requests -----

void TKDBRemoteCursor::Send(int32_t code, const Writer& write, const std::function<void(TKDBMemoryStream& in)>& read) {
  session_.Request(
      code,
      [&](TKDBMemoryStream& out) {
        // Every request starts with the server handle; the caller's writer then appends its own
        // payload.
        out.WriteInt32(server_handle_);
        if (write) write(out);
      },
      read, name_);
}

bool TKDBRemoteCursor::Move(int32_t code, const Writer& write, bool* found, bool leading_flag) {
  // A local new row is dropped first, so the landing below shows server values.
  DropNewRow();
  TKDBRowBlock block;
  TKDBCursorState state;
  Send(code, write, [&](TKDBMemoryStream& in) {
    // The leading boolean is read and discarded; only Refresh asks for it.
    if (leading_flag) in.ReadBoolean();
    state = CursorStateOf(ReadPayload<TKDBStatePayload>(in));
    block = ReadRowBlock(in, description_.cursor_columns);
    if (found != nullptr) *found = in.ReadBoolean();
  });
  // State and buffer are replaced only after the whole reply was read, so a request that throws
  // leaves the previous block and position in place.
  state_ = state;
  buffer_ = std::move(block);
  bof_ = buffer_.bof;
  eof_ = buffer_.eof;
  Land(buffer_.current);
  // The block's current index may be negative, which means the cursor sits before the first or
  // after the last row.
  return current_ >= 0;
}

void TKDBRemoteCursor::WritePosition(TKDBMemoryStream& out) const {
  TKDBPositionBlock position;
  // The bookmark is sent only when the cursor is on a buffered row that is not a new one;
  // rows_wanted sizes the next block.
  if (current_ >= 0 && !new_row_) position.bookmark = TKDBBookmarkBlock::Of(Bookmark());
  position.active_index = state_.active_index;
  position.bof = bof_;
  position.eof = eof_;
  position.rows_wanted = row_buffer_size_;
  WritePayload(out, position);
}

void TKDBRemoteCursor::WriteCurrentRow(TKDBMemoryStream& out) const {
  WriteCursorRow(out, position_, ColumnCount(), [this](int32_t column) -> const TKDBValue& { return *row_[column]; });
}

void TKDBRemoteCursor::Land(int32_t index) {
  current_ = index;
  // Off a row, the status comes from eof_, else bof, and every value is set to NULL.
  if (index < 0) {
    position_ = {};
    position_.status = eof_ ? rsEof : rsBof;
    for (auto& value : row_) value->SetIsNull(true);
    return;
  }
  const TKDBBlockRow& row = buffer_.rows[static_cast<size_t>(index)];
  position_ = row.position;
  // Values are copied up to the shorter of the two lists, so a short server row leaves the
  // remaining columns as they were.
  for (size_t i = 0; i < row_.size() && i < row.values.size(); ++i) row_[i]->Assign(*row.values[i]);
}

void TKDBRemoteCursor::RequireFilter(int32_t filter) const {
  if (filters_.count(filter) == 0) RaiseError(emFilter, {kFilterNotFoundText});
}

void TKDBRemoteCursor::DropNewRow() {
  if (!new_row_) return;
  new_row_ = false;
  // Landing again on current_ overwrites the new row's local values with the buffered row.
  Land(current_);
}

// ----- Navigation -----

void TKDBRemoteCursor::Refresh() {
  Move(rcRefreshCursor, [this](TKDBMemoryStream& out) { WritePosition(out); }, nullptr, true);
}

void TKDBRemoteCursor::SetActiveIndex(int32_t index) {
  Move(rcSetActiveIndex, [&](TKDBMemoryStream& out) {
    out.WriteInt32(index);
    WritePosition(out);
  });
}

bool TKDBRemoteCursor::First() {
  return Move(rcFirstRow, [this](TKDBMemoryStream& out) { WriteRowsWanted(out); });
}

bool TKDBRemoteCursor::Last() {
  return Move(rcLastRow, [this](TKDBMemoryStream& out) { WriteRowsWanted(out); });
}

bool TKDBRemoteCursor::Next() {
  DropNewRow();
  // For example, with 10 buffered rows, rows 0 to 8 step to the next row locally; only at row 9,
  // or off any row, is the server asked.
  if (current_ >= 0 && current_ + 1 < static_cast<int32_t>(buffer_.rows.size())) {
    bof_ = eof_ = false;
    Land(current_ + 1);
    return true;
  }
  return Move(rcNextRow, [this](TKDBMemoryStream& out) { WritePosition(out); });
}

bool TKDBRemoteCursor::Prior() {
  DropNewRow();
  // Only index 0, or no row at all, asks the server for the prior block.
  if (current_ > 0) {
    bof_ = eof_ = false;
    Land(current_ - 1);
    return true;
  }
  return Move(rcPriorRow, [this](TKDBMemoryStream& out) { WritePosition(out); });
}

bool TKDBRemoteCursor::SetToSequenceNumber(int64_t sequence) {
  // The 64-bit number is clamped into the int32 range before sending; for example, 5000000000
  // becomes INT32_MAX.
  const int32_t target = static_cast<int32_t>(std::clamp<int64_t>(sequence, INT32_MIN, INT32_MAX));
  return Move(rcSetToSequence, [&](TKDBMemoryStream& out) {
    out.WriteInt32(target);
    WriteRowsWanted(out);
  });
}

// Always raises; the sequence number is not available for a remote cursor.
int64_t TKDBRemoteCursor::SequenceNumber() { RaiseError(emCursor, {name_, kNoSequenceText}); }

bool TKDBRemoteCursor::SetToRowNumber(int32_t row) {
  return Move(rcSetToRow, [&](TKDBMemoryStream& out) {
    out.WriteInt32(row);
    WriteRowsWanted(out);
  });
}

bool TKDBRemoteCursor::SetToRowValues(const TKeyValues& keys) {
  const TKDBParamValues params = KeyParams(keys);
  return Move(rcSetToRowValues, [&](TKDBMemoryStream& out) {
    WriteKeyBlock(out, params);
    WriteRowsWanted(out);
  });
}

TKDBCursorBookmark TKDBRemoteCursor::Bookmark() const {
  // Off a row, or on a new row, the bookmark is empty.
  if (current_ < 0 || position_.status != rsOnRow) return {};
  return {position_.row, position_.ordinal};
}

bool TKDBRemoteCursor::SetToRowBookmark(const TKDBCursorBookmark& bookmark) {
  bool found = false;
  Move(
      rcSetToRowBookmark,
      [&](TKDBMemoryStream& out) {
        WritePayload(out, TKDBBookmarkBlock::Of(bookmark));
        WriteRowsWanted(out);
      },
      &found);
  return found;
}

bool TKDBRemoteCursor::LocateRow(const std::vector<int32_t>& columns, const TKeyValues& values,
                                 const TKDBLocateOptions& options) {
  // Each value is named after the column it matches; a column number outside the cursor travels
  // without a name, which the server refuses.
  TKDBParamValues params;
  for (size_t i = 0; i < values.size(); ++i) {
    // A value with no valid column number goes unnamed; a null value goes with a default type and
    // is left unassigned.
    const bool known = i < columns.size() && columns[i] >= 0 && columns[i] < ColumnCount();
    TKDBParamValue& param = params.Add(pkInput, known ? ColumnName(columns[i]) : "", values[i] != nullptr ? values[i]->Type() : TKDBTypeDescriptor{});
    if (values[i] != nullptr) param.Assign(*values[i]);
  }
  // Bit 1 is partial matching and bit 2 is case-insensitive; both together give 3.
  const int32_t flags = (options.partial ? 1 : 0) | (options.case_insensitive ? 2 : 0);
  bool found = false;
  Move(
      rcLocateRow,
      [&](TKDBMemoryStream& out) {
        WriteKeyBlock(out, params);
        out.WriteInt32(flags);
        out.WriteBoolean(false);
        WritePosition(out);
      },
      &found);
  return found;
}

bool TKDBRemoteCursor::FindRowByKey(const TKeyValues& keys, bool nearest) {
  const TKDBParamValues params = KeyParams(keys);
  bool found = false;
  Move(
      rcFindRowByKey,
      [&](TKDBMemoryStream& out) {
        WriteKeyBlock(out, params);
        out.WriteBoolean(nearest);
        out.WriteBoolean(false);
        WritePosition(out);
      },
      &found);
  return found;
}

void TKDBRemoteCursor::SetRange(const TKeyValues& start, const TKeyValues& end) {
  const TKDBParamValues start_params = KeyParams(start);
  const TKDBParamValues end_params = KeyParams(end);
  Move(rcSetRange, [&](TKDBMemoryStream& out) {
    WriteKeyBlock(out, start_params);
    WriteKeyBlock(out, end_params);
    WritePosition(out);
  });
}

void TKDBRemoteCursor::CancelRange() {
  Move(rcCancelRange, [this](TKDBMemoryStream& out) { WritePosition(out); });
}

// ----- Filters -----

int32_t TKDBRemoteCursor::CreateFilter(const std::string& text, const TKDBFilterOptions& options) {
  int32_t filter = 0;
  Send(
      rcCreateFilter,
      [&](TKDBMemoryStream& out) {
        WritePayload(out, TKDBCreateFilterRequest{text, options.partial, options.case_insensitive, options.use_costs});
      },
      [&](TKDBMemoryStream& in) { filter = in.ReadInt32(); });
  // The id is recorded only after the server answers, so a failed request records nothing.
  filters_.insert(filter);
  return filter;
}

void TKDBRemoteCursor::DropFilter(int32_t filter) {
  RequireFilter(filter);
  Move(rcDropFilter, [&](TKDBMemoryStream& out) {
    out.WriteInt32(filter);
    WritePosition(out);
  });
  // The id is removed only after Move returns; if the request throws, the filter stays known.
  filters_.erase(filter);
}

void TKDBRemoteCursor::ActivateFilter(int32_t filter) {
  RequireFilter(filter);
  Move(rcActivateFilter, [&](TKDBMemoryStream& out) {
    out.WriteInt32(filter);
    WritePosition(out);
  });
}

void TKDBRemoteCursor::DeactivateFilter(int32_t filter) {
  RequireFilter(filter);
  Move(rcDeactivateFilter, [&](TKDBMemoryStream& out) {
    out.WriteInt32(filter);
    WritePosition(out);
  });
}

// ----- Row locks -----

void TKDBRemoteCursor::LockRow() {
  Send(rcLockRow, [this](TKDBMemoryStream& out) {
    WriteCurrentRow(out);
    out.WriteInt32(0);  // lock type: the session's protocol decides
    out.WriteInt32(0);  // wait: the session's retry settings decide
  });
}

void TKDBRemoteCursor::UnlockRow() {
  Send(rcUnlockRow, [this](TKDBMemoryStream& out) { WriteCurrentRow(out); });
}

void TKDBRemoteCursor::UnlockAllRows() { Send(rcUnlockAllRows, nullptr); }

// ----- Row changes -----

void TKDBRemoteCursor::InitializeRow() {
  DropNewRow();
  TKDBCursorPosition position;
  Send(rcInitializeRow, nullptr, [&](TKDBMemoryStream& in) {
    if (!ReadCursorRow(in, position, row_)) RaiseError(emCursorStream, {"The stream data is truncated or invalid"});
  });
  // The position comes from the reply, but the status is forced to rsNewRow, so Bookmark and
  // WritePosition treat the row as unsent.
  position_ = position;
  position_.status = rsNewRow;
  new_row_ = true;
}

bool TKDBRemoteCursor::GetCurrentRow() {
  return Move(rcGetCurrentRow, [this](TKDBMemoryStream& out) {
    WriteCurrentRow(out);
    WritePosition(out);
  });
}

void TKDBRemoteCursor::InsertRow() {
  if (!new_row_) RaiseError(emCursor, {name_, "There is no new row to insert"});
  // The row goes as it is; a failure leaves it here to be corrected and sent again.
  TKDBMemoryStream row;
  // The row is written out first, and new_row_ is cleared before Move, so Move's DropNewRow does
  // not land again and wipe the values. On failure, row_ still holds them, because Move lands only
  // after a successful reply.
  WriteCurrentRow(row);
  new_row_ = false;
  try {
    Move(rcInsertRow, [&](TKDBMemoryStream& out) {
      out.Write(row.Data(), static_cast<int32_t>(row.GetSize()));
      WriteRowsWanted(out);
    });
  } catch (...) {
    // Restoring the flag keeps the row as a new row that InsertRow can send again.
    new_row_ = true;
    throw;
  }
}

void TKDBRemoteCursor::UpdateRow() {
  Move(rcUpdateRow, [this](TKDBMemoryStream& out) {
    WriteCurrentRow(out);
    WritePosition(out);
  });
}

void TKDBRemoteCursor::DeleteRow() {
  Move(rcDeleteRow, [this](TKDBMemoryStream& out) {
    WriteCurrentRow(out);
    WritePosition(out);
  });
}

void TKDBRemoteCursor::CancelRow() {
  // Nothing waits on the server: a new row or changed values exist only here.
  new_row_ = false;
  // Landing again on current_ copies the buffered row back over any local edits.
  Land(current_);
}

}  // namespace kdb
