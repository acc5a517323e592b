// The cursor requests of the request thread: Open Table (123), the cursor operations (180-238) and
// Free Cursor (184), and the description of a statement's result cursor in the reply of 251.
//
// The client moves inside the rows it was sent without telling the server, so every operation that
// depends on where the cursor stands brings the client's position (its row's bookmark, active index
// and end flags); the server puts its cursor there first. A moving operation is answered with the
// state block and a row block: after a move forward (and most others) the block starts at the current
// row and reaches forward, after Last and Prior it ends at the current row, so that a scan in either
// direction costs one request per block. The server's cursor is put back on the current row after
// the block was read.
#include <algorithm>

#include "comms/kdbcursorpayloads.h"
#include "comms/kdbpayloads.h"
#include "comms/kdbrequests.h"
#include "cursors/kdblocalcursor.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "local/kdblocaldatabase.h"
#include "server/kdbservermgr.h"
#include "server/kdbserverthread.h"
#include "storage/kdbtablelayout.h"
#include "tables/kdbtablemanagers.h"
#include "tables/kdbtablemgr.h"

namespace kdb {

namespace {

std::vector<TKDBColumnInfo> CursorColumns(TKDBCursor& cursor) {
  std::vector<TKDBColumnInfo> columns;
  for (int32_t i = 0; i < cursor.ColumnCount(); ++i) columns.push_back({cursor.ColumnName(i), cursor.Value(i).Type()});
  return columns;
}

// The indexes of a table cursor's table (the layout's columns are the cursor's columns); none for
// other cursors.
std::vector<TKDBIndexInfo> CursorIndexes(TKDBCursor& cursor) {
  std::vector<TKDBIndexInfo> indexes;
  const auto* local = dynamic_cast<const TKDBLocalDatabaseManager*>(&cursor.Database());
  if (dynamic_cast<TKDBLocalCursor*>(&cursor) == nullptr || local == nullptr || !local->IsOpen()) return indexes;
  const TKDBTableManager* table = local->TableManagers().Find(cursor.Name());
  if (table == nullptr) return indexes;
  for (const TKDBStoredIndex& stored : table->Layout().indexes) {
    TKDBIndexInfo index{stored.name, stored.unique, stored.text, {}};
    for (const TKDBStoredIndexColumn& column : stored.columns) index.columns.push_back({column.column, column.descending});
    indexes.push_back(std::move(index));
  }
  return indexes;
}

// The server's side of one cursor request: reads the request's arguments and writes the reply.
class TKDBCursorRequest {
 public:
  // `detect_changes`: the session's record change detection.
  TKDBCursorRequest(TKDBCursor& cursor, TKDBMemoryStream& in, TKDBMemoryStream& out, bool detect_changes)
      : cursor_(cursor), in_(in), out_(out), detect_changes_(detect_changes) {
    in_.ReadInt32();  // the cursor handle, looked up already
  }

  // Serves `code`; false for a code that is not a served cursor operation.
  bool Serve(int32_t code);

 private:
  // Puts the cursor where the client's position says and returns the rows it wants.
  int32_t ReadPosition();
  int32_t ReadRowsWanted() { return std::clamp(in_.ReadInt32(), 1, kMaxBlockRows); }
  // Reads a cursor row typed like the cursor's columns (1103 when it is incomplete).
  TKDBRowValues ReadRow(TKDBCursorPosition& position);
  // Puts the cursor on the row a request's cursor row names; 1007 when it is gone. With change
  // detection a row changed since the client read it raises 1008 (for `changing` operations).
  void StandOn(const TKDBCursorPosition& position, bool changing = false);
  // Copies the values of a cursor row into the cursor's current row, the row ID excepted.
  void AssignValues(const TKDBRowValues& values);
  TKDBCursor::TKeyValues ReadKeys(TKDBParamValues& keys);
  void GoToEnd(bool at_end);
  // The state block and a row block of `wanted` rows; `backward` ends the block at the current row.
  void WriteMoved(int32_t wanted, bool backward);

  TKDBCursor& cursor_;
  TKDBMemoryStream& in_;
  TKDBMemoryStream& out_;
  bool detect_changes_;
};

int32_t TKDBCursorRequest::ReadPosition() {
  const auto position = ReadPayload<TKDBPositionBlock>(in_);
  if (position.bookmark.count != 0 && position.bookmark.count != 2) RaiseError(emInvalidRequest, {});
  if (cursor_.ActiveIndex() != position.active_index) cursor_.SetActiveIndex(position.active_index);
  if (position.bookmark.count == 2 && !position.bof && !position.eof) {
    // A row deleted meanwhile leaves the cursor where it stood.
    cursor_.SetToRowBookmark({position.bookmark.row, position.bookmark.row_id});
  } else if (position.bof || position.eof) {
    GoToEnd(position.eof);
  }
  return std::clamp(position.rows_wanted, 1, kMaxBlockRows);
}

void TKDBCursorRequest::GoToEnd(bool at_end) {
  if (at_end) {
    if (cursor_.Last()) cursor_.Next();
  } else if (cursor_.First()) {
    cursor_.Prior();
  }
}

TKDBRowValues TKDBCursorRequest::ReadRow(TKDBCursorPosition& position) {
  TKDBRowValues values = RowValuesOf(CursorColumns(cursor_));
  if (!ReadCursorRow(in_, position, values)) RaiseError(emInvalidRequest, {});
  return values;
}

void TKDBCursorRequest::StandOn(const TKDBCursorPosition& position, bool changing) {
  const TKDBCursorBookmark wanted{position.row, position.ordinal};
  if (!cursor_.SetToRowBookmark(wanted) || cursor_.Bookmark().row != wanted.row) {
    RaiseError(emRowDeleted, {"table", cursor_.Name()});
  }
  // The server read the row again just now: the client's counters tell whether it changed since the
  // client read it.
  const TKDBCursorPosition& now = cursor_.Position();
  if (changing && detect_changes_ &&
      (now.version != position.version || now.update_counter != position.update_counter)) {
    RaiseError(emRowModified, {"table", cursor_.Name()});
  }
}

void TKDBCursorRequest::AssignValues(const TKDBRowValues& values) {
  for (int32_t i = 1; i < cursor_.ColumnCount() && i < static_cast<int32_t>(values.size()); ++i) {
    cursor_.Value(i).Assign(*values[static_cast<size_t>(i)]);
  }
}

TKDBCursor::TKeyValues TKDBCursorRequest::ReadKeys(TKDBParamValues& keys) {
  ReadKeyBlock(in_, keys);
  TKDBCursor::TKeyValues values;
  for (int32_t i = 0; i < keys.Count(); ++i) values.push_back(&keys[i]);
  return values;
}

void TKDBCursorRequest::WriteMoved(int32_t wanted, bool backward) {
  WritePayload(out_, StatePayloadOf(cursor_.State()));
  const bool bof = cursor_.Bof();
  const bool eof = cursor_.Eof();
  TKDBMemoryStream entries;
  int32_t current_offset = 0;
  if (!bof && !eof && cursor_.Position().status == rsOnRow) {
    const TKDBCursorBookmark here = cursor_.Bookmark();
    if (backward) {
      int32_t moved = 0;
      while (moved < wanted - 1 && cursor_.Prior()) ++moved;
      if (cursor_.Bof()) cursor_.First();
    }
    bool passed_current = false;
    for (int32_t written = 0; written < wanted; ++written) {
      const TKDBCursorBookmark at = cursor_.Bookmark();
      if (at.row == here.row && at.row_id == here.row_id) {
        current_offset = static_cast<int32_t>(entries.GetPosition());
        passed_current = true;
      }
      entries.WriteInt32(cursor_.Position().row);
      WriteCursorRow(entries, cursor_.Position(), cursor_.ColumnCount(),
                     [this](int32_t column) -> const TKDBValue& { return cursor_.Value(column); });
      if (passed_current && entries.GetSize() >= kMaxBlockBytes) break;
      if (!cursor_.Next()) break;
    }
    cursor_.SetToRowBookmark(here);
  }
  WriteRowBlock(out_, bof, eof, entries, current_offset);
}

bool TKDBCursorRequest::Serve(int32_t code) {
  switch (code) {
    case rcRefreshCursor: {
      const int32_t wanted = ReadPosition();
      cursor_.Refresh();
      out_.WriteBoolean(true);
      WriteMoved(wanted, false);
      return true;
    }
    case rcFlushCursor:  // rows are written as they change: nothing waits to be flushed
      return true;
    case rcEmptyCursor: {
      in_.ReadBoolean();
      const int32_t wanted = ReadRowsWanted();
      for (cursor_.First(); !cursor_.Eof();) cursor_.DeleteRow();
      WriteMoved(wanted, false);
      return true;
    }
    case rcSetActiveIndex: {
      const int32_t index = in_.ReadInt32();
      const int32_t wanted = ReadPosition();
      cursor_.SetActiveIndex(index);
      WriteMoved(wanted, false);
      return true;
    }
    case rcFirstRow:
    case rcLastRow: {
      const int32_t wanted = ReadRowsWanted();
      code == rcFirstRow ? cursor_.First() : cursor_.Last();
      WriteMoved(wanted, code == rcLastRow);
      return true;
    }
    case rcNextRow:
    case rcPriorRow: {
      const int32_t wanted = ReadPosition();
      code == rcNextRow ? cursor_.Next() : cursor_.Prior();
      WriteMoved(wanted, code == rcPriorRow);
      return true;
    }
    case rcSetToSequence:
    case rcSetToRow: {
      const int32_t target = in_.ReadInt32();
      const int32_t wanted = ReadRowsWanted();
      code == rcSetToSequence ? cursor_.SetToSequenceNumber(target) : cursor_.SetToRowNumber(target);
      WriteMoved(wanted, false);
      return true;
    }
    case rcSetToRowValues: {
      TKDBParamValues keys;
      const TKDBCursor::TKeyValues values = ReadKeys(keys);
      const int32_t wanted = ReadRowsWanted();
      cursor_.SetToRowValues(values);
      WriteMoved(wanted, false);
      return true;
    }
    case rcSetToRowBookmark: {
      const auto bookmark = ReadPayload<TKDBBookmarkBlock>(in_);
      if (bookmark.count != 2) RaiseError(emInvalidRequest, {});
      const int32_t wanted = ReadRowsWanted();
      const bool found = cursor_.SetToRowBookmark({bookmark.row, bookmark.row_id});
      WriteMoved(wanted, false);
      out_.WriteBoolean(found);
      return true;
    }
    case rcLocateRow: {
      TKDBParamValues keys;
      const TKDBCursor::TKeyValues values = ReadKeys(keys);
      const int32_t options = in_.ReadInt32();
      in_.ReadBoolean();
      const int32_t wanted = ReadPosition();
      // Each value's name is the column it matches; an unknown name is refused by Locate Row.
      std::vector<int32_t> columns;
      for (int32_t i = 0; i < keys.Count(); ++i) {
        int32_t found = -1;
        for (int32_t c = 0; c < cursor_.ColumnCount() && found < 0; ++c) {
          if (SameText(cursor_.ColumnName(c), keys[i].Name())) found = c;
        }
        columns.push_back(found);
      }
      const bool found = cursor_.LocateRow(columns, values, {(options & 1) != 0, (options & 2) != 0});
      WriteMoved(wanted, false);
      out_.WriteBoolean(found);
      return true;
    }
    case rcFindRowByKey: {
      TKDBParamValues keys;
      const TKDBCursor::TKeyValues values = ReadKeys(keys);
      const bool nearest = in_.ReadBoolean();
      in_.ReadBoolean();
      const int32_t wanted = ReadPosition();
      const bool found = cursor_.FindRowByKey(values, nearest);
      WriteMoved(wanted, false);
      out_.WriteBoolean(found);
      return true;
    }
    case rcSetRange: {
      TKDBParamValues start_keys;
      TKDBParamValues end_keys;
      const TKDBCursor::TKeyValues start = ReadKeys(start_keys);
      const TKDBCursor::TKeyValues end = ReadKeys(end_keys);
      const int32_t wanted = ReadPosition();
      cursor_.SetRange(start, end);
      WriteMoved(wanted, false);
      return true;
    }
    case rcCancelRange: {
      const int32_t wanted = ReadPosition();
      cursor_.CancelRange();
      WriteMoved(wanted, false);
      return true;
    }
    case rcCreateFilter: {
      const auto request = ReadPayload<TKDBCreateFilterRequest>(in_);
      out_.WriteInt32(
          cursor_.CreateFilter(request.text, {request.partial, request.case_insensitive, request.use_costs}));
      return true;
    }
    case rcDropFilter:
    case rcActivateFilter:
    case rcDeactivateFilter: {
      const int32_t filter = in_.ReadInt32();
      const int32_t wanted = ReadPosition();
      if (code == rcDropFilter) cursor_.DropFilter(filter);
      if (code == rcActivateFilter) cursor_.ActivateFilter(filter);
      if (code == rcDeactivateFilter) cursor_.DeactivateFilter(filter);
      WriteMoved(wanted, false);
      return true;
    }
    case rcLockRow:
    case rcUnlockRow: {
      TKDBCursorPosition position;
      ReadRow(position);
      StandOn(position);
      code == rcLockRow ? cursor_.LockRow() : cursor_.UnlockRow();
      return true;
    }
    case rcUnlockAllRows:
      cursor_.UnlockAllRows();
      return true;
    case rcInitializeRow:
      // The new row's defaults go to the client; the row itself is made again when it is inserted.
      cursor_.InitializeRow();
      WriteCursorRow(out_, cursor_.Position(), cursor_.ColumnCount(),
                     [this](int32_t column) -> const TKDBValue& { return cursor_.Value(column); });
      cursor_.CancelRow();
      return true;
    case rcGetCurrentRow: {
      TKDBCursorPosition position;
      ReadRow(position);
      const int32_t wanted = ReadPosition();
      cursor_.GetCurrentRow();
      WriteMoved(wanted, false);
      return true;
    }
    case rcInsertRow: {
      TKDBCursorPosition position;
      const TKDBRowValues values = ReadRow(position);
      const int32_t wanted = ReadRowsWanted();
      cursor_.InitializeRow();
      try {
        AssignValues(values);
        cursor_.InsertRow();
      } catch (...) {
        cursor_.CancelRow();
        throw;
      }
      WriteMoved(wanted, false);
      return true;
    }
    case rcUpdateRow:
    case rcDeleteRow: {
      TKDBCursorPosition position;
      const TKDBRowValues values = ReadRow(position);
      const int32_t wanted = ReadPosition();
      StandOn(position, true);
      if (code == rcUpdateRow) {
        try {
          AssignValues(values);
          cursor_.UpdateRow();
        } catch (...) {
          cursor_.CancelRow();
          throw;
        }
      } else {
        cursor_.DeleteRow();
      }
      WriteMoved(wanted, false);
      return true;
    }
    case rcCancelRow: {
      TKDBCursorPosition position;
      ReadRow(position);
      cursor_.CancelRow();
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

TKDBCursorDescription TKDBServerThread::DescribeCursor(TKDBCursor& cursor, bool sensitive) {
  TKDBCursorDescription description;
  description.name = cursor.Name();
  description.read_only = cursor.ReadOnly();
  description.sensitive = sensitive;
  description.cursor_columns = CursorColumns(cursor);
  description.columns.assign(description.cursor_columns.begin() + std::min<ptrdiff_t>(1, cursor.ColumnCount()),
                             description.cursor_columns.end());
  description.indexes = CursorIndexes(cursor);
  return description;
}

void TKDBServerThread::ServeOpenTable(const TKDBRequestContext& context) {
  const auto request = ReadPayload<TKDBOpenTableRequest>(comms_->Incoming());
  TKDBCursor* cursor = ObjectOf<TKDBDatabaseManager>(context).OpenTableCursor(request.table, request.read_only);
  TKDBMemoryStream reply;
  try {
    WriteOpenTableReply(reply, cursor->Handle(), DescribeCursor(*cursor, true), cursor->State(), client_release_);
  } catch (...) {
    context.session->FreeCursor(cursor);
    throw;
  }
  comms_->Begin(0);
  comms_->Outgoing().Write(reply.Data(), static_cast<int32_t>(reply.GetSize()));
}

void TKDBServerThread::ServeCursor(const TKDBRequestContext& context) {
  TKDBMemoryStream reply;
  TKDBCursorRequest request(ObjectOf<TKDBCursor>(context), comms_->Incoming(), reply,
                            context.session->Options().RecordChangeDetection);
  if (!request.Serve(context.code)) RaiseError(emInvalidRequest, {});
  comms_->Begin(0);
  comms_->Outgoing().Write(reply.Data(), static_cast<int32_t>(reply.GetSize()));
}

void TKDBServerThread::ServeFreeCursor(const TKDBRequestContext& context) {
  TKDBCursor* cursor = &ObjectOf<TKDBCursor>(context);
  context.session->FreeCursor(cursor);
  comms_->Begin(0);
}

}  // namespace kdb
