#include "remote/kdbremotestatement.h"

#include "comms/kdbpayloads.h"
#include "comms/kdbrequests.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdberror.h"
#include "remote/kdbremotesession.h"

namespace kdb {

namespace {

constexpr std::string_view kResultCursorName = "Query";
constexpr std::string_view kCursorsNotSupportedText = "Result cursors of remote statements are not supported";

}  // namespace

TKDBRemoteStatementManager::TKDBRemoteStatementManager(TKDBRemoteSessionManager& session, int32_t database_handle)
    : session_(session), database_handle_(database_handle) {}

void TKDBRemoteStatementManager::Prepare(const std::string& sql) {
  Unprepare();
  int32_t handle = 0;
  session_.Request(
      rcPrepareStatement,
      [&](TKDBMemoryStream& out) { WritePrepareStatementRequest(out, TKDBPrepareStatementRequest{database_handle_, sql}); },
      [&](TKDBMemoryStream& in) { handle = ReadPrepareStatementReply(in, Params()); }, sql);
  sql_ = sql;
  server_handle_ = handle;
  result_ = TKDBStatementResultFields{};
}

void TKDBRemoteStatementManager::Unprepare() {
  const int32_t handle = server_handle_;
  server_handle_ = 0;
  Params().Clear();
  result_ = TKDBStatementResultFields{};
  if (handle == 0) return;
  try {
    session_.Request(rcFreeStatement, [&](TKDBMemoryStream& out) { WritePayload(out, TKDBHandlePayload{handle}); }, nullptr);
  } catch (const std::exception&) {
    // Freeing after the connection is gone never raises.
  }
}

TKDBCursor* TKDBRemoteStatementManager::Execute() {
  TKDBExecuteStatementRequest request;
  request.statement = server_handle_;
  request.request_sensitive = RequestSensitive;
  request.constrained = Constrained;
  request.request_plan = RequestPlan;
  const TKDBSessionEvents& events = session_.Events();
  request.want_progress = static_cast<bool>(events.OnProgress);
  request.want_status = static_cast<bool>(events.OnStatusMessage);
  request.want_log = static_cast<bool>(events.OnLogMessage);
  TKDBParamValues returned;
  TKDBStatementResultFields result;
  bool has_params = false;
  session_.Request(
      rcExecuteStatement, [&](TKDBMemoryStream& out) { WriteExecuteStatementRequest(out, request, Params()); },
      [&](TKDBMemoryStream& in) {
        result = ReadExecuteStatementReply(in, returned, session_.ServerRelease());
        has_params = session_.ServerRelease() >= kReleaseCursorFlag;
      },
      sql_);
  result_ = result;
  if (result.cursor_handle != 0) {
    FreeServerCursor(result.cursor_handle);
    RaiseError(emCursor, {kResultCursorName, kCursorsNotSupportedText});
  }
  if (has_params) AssignParamValues(Params(), returned, true);
  return nullptr;
}

void TKDBRemoteStatementManager::FreeServerCursor(int32_t cursor_handle) {
  try {
    session_.Request(rcFreeCursor, [&](TKDBMemoryStream& out) { WritePayload(out, TKDBHandlePayload{cursor_handle}); }, nullptr);
  } catch (const std::exception&) {
    // The server frees it with the session at the latest.
  }
}

}  // namespace kdb
