// TKDBRemoteCursor: a cursor on a server, reached through a remote session.
//
// Every operation of the cursor interface is one request of the cursor protocol (comms/
// kdbcursorpayloads.h). A moving request asks for RowBufferSize() rows and gets back the cursor's
// state and a block of rows around the row the server stands on; the block is the cursor's row
// buffer. Next and Prior move inside the buffer without a request while it has a row in that
// direction, so a scan costs one request per block. Buffered rows are as the server read them when
// the block was sent: Refresh or GetCurrentRow reads them again.
//
// The current row's values are a copy the client may change before InsertRow or UpdateRow; CancelRow
// puts the buffered values back. A row made by InitializeRow holds the server's defaults and exists
// only here until InsertRow sends it. Filters are kept by the handles the server gave them: a handle
// the cursor does not hold raises 1001 "Filter not found" without a request. The sequence number of
// the current row is not part of the protocol: SequenceNumber raises 1000.
//
// The cursor belongs to the session's Cursors() registry; its destructor sends nothing (the session
// may be going). TKDBRemoteSessionManager::FreeCursor frees the server's cursor (184) first; freeing
// after the connection is gone never raises.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "comms/kdbcursorpayloads.h"
#include "manager/kdbcursor.h"

namespace kdb {

class TKDBMemoryStream;
class TKDBParamValues;
class TKDBRemoteSessionManager;

class TKDBRemoteCursor : public TKDBCursor {
 public:
  static constexpr int32_t kDefaultRowBufferSize = 100;

  // The server's cursor `server_handle`, described by `description` and standing before the first
  // row with `state`.
  TKDBRemoteCursor(TKDBRemoteSessionManager& session, const TKDBDatabaseManager& database, int32_t server_handle,
                   std::string name, TKDBCursorDescription description, const TKDBCursorState& state);

  int32_t ServerHandle() const { return server_handle_; }
  const TKDBCursorDescription& Description() const { return description_; }
  // Rows asked for by each moving request (1..kMaxBlockRows).
  int32_t RowBufferSize() const { return row_buffer_size_; }
  void SetRowBufferSize(int32_t rows);
  // Sends Free Cursor (184) once; errors are swallowed.
  void FreeServerCursor();

  const std::string& Name() const override { return name_; }
  const TKDBDatabaseManager& Database() const override { return database_; }
  bool ReadOnly() const override { return description_.read_only; }
  int32_t ColumnCount() const override { return static_cast<int32_t>(description_.cursor_columns.size()); }
  const std::string& ColumnName(int32_t column) const override;
  TKDBValue& Value(int32_t column) override;
  const TKDBCursorPosition& Position() const override { return position_; }
  bool Bof() const override { return bof_; }
  bool Eof() const override { return eof_; }

  void Refresh() override;
  void SetActiveIndex(int32_t index) override;
  int32_t ActiveIndex() const override { return state_.active_index; }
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
  void ActivateFilter(int32_t filter) override;
  void DeactivateFilter(int32_t filter) override;

  void LockRow() override;
  void UnlockRow() override;
  void UnlockAllRows() override;

  void InitializeRow() override;
  bool GetCurrentRow() override;
  void InsertRow() override;
  void UpdateRow() override;
  void DeleteRow() override;
  void CancelRow() override;

  int64_t RowCount() override { return state_.row_count; }
  TKDBCursorState State() override { return state_; }

 private:
  using Writer = std::function<void(TKDBMemoryStream& out)>;
  // Sends `code` with the cursor handle and `write`'s arguments, reads the state and the row block
  // that answer it and stands on the block's current row; a `found` flag after the block is read into
  // `found`. Returns whether the cursor stands on a row.
  bool Move(int32_t code, const Writer& write, bool* found = nullptr, bool leading_flag = false);
  // A request without state and rows in its reply.
  void Send(int32_t code, const Writer& write, const std::function<void(TKDBMemoryStream& in)>& read = nullptr);
  void WritePosition(TKDBMemoryStream& out) const;
  void WriteRowsWanted(TKDBMemoryStream& out) const { out.WriteInt32(row_buffer_size_); }
  void WriteCurrentRow(TKDBMemoryStream& out) const;
  // Stands on buffered row `index` (-1: at the end the flags say), copying its values.
  void Land(int32_t index);
  void RequireFilter(int32_t filter) const;
  // A new row not sent yet is dropped before another operation.
  void DropNewRow();

  TKDBRemoteSessionManager& session_;
  const TKDBDatabaseManager& database_;
  int32_t server_handle_;
  std::string name_;
  TKDBCursorDescription description_;
  TKDBCursorState state_;
  int32_t row_buffer_size_ = kDefaultRowBufferSize;
  TKDBRowBlock buffer_;
  int32_t current_ = -1;  // the buffered row the cursor stands on
  TKDBRowValues row_;     // the current row's values as the client sees and changes them
  TKDBCursorPosition position_;
  bool bof_ = true;
  bool eof_ = false;
  bool new_row_ = false;
  std::set<int32_t> filters_;
};

}  // namespace kdb
