/*
 * Prepare, Execute and Unprepare each send one request through the session's Request, whose writer
 * and reader lambdas capture locals by reference. sql_, server_handle_ and result_ are assigned
 * only after Request returns, so a raised server error leaves them as they were before the call.
 */
#include "remote/kdbremotestatement.h"

#include "comms/kdbpayloads.h"
#include "comms/kdbrequests.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdberror.h"
#include "comms/kdbcursorpayloads.h"
#include "remote/kdbremotesession.h"

namespace kdb {

TKDBRemoteStatementManager::TKDBRemoteStatementManager(TKDBRemoteSessionManager& session,
                                                       TKDBRemoteDatabaseManager& database)
    : session_(session), database_(database) {}

void TKDBRemoteStatementManager::Prepare(const std::string& sql) {
  Unprepare();
  int32_t handle = 0;
  session_.Request(
      rcPrepareStatement,
      [&](TKDBMemoryStream& out) { WritePrepareStatementRequest(out, TKDBPrepareStatementRequest{database_.ServerHandle(), sql}); },
      [&](TKDBMemoryStream& in) { handle = ReadPrepareStatementReply(in, Params()); }, sql);
  // Reached only when the reply was read; after a compile error server_handle_ stays 0 from
  // Unprepare, while sql_ still holds the previous text.
  sql_ = sql;
  server_handle_ = handle;
  result_ = TKDBStatementResultFields{};
}

void TKDBRemoteStatementManager::Unprepare() {
  // The handle is cleared before the request, so the manager counts as unprepared even when
  // freeing fails on a lost connection.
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
  TKDBCursorDescription description;
  TKDBCursorState state;
  // Read once so that the reply reader and the parameter assignment below use the same release.
  const int64_t release = session_.ServerRelease();
  session_.Request(
      rcExecuteStatement, [&](TKDBMemoryStream& out) { WriteExecuteStatementRequest(out, request, Params()); },
      [&](TKDBMemoryStream& in) {
        result = ReadExecuteStatementReply(in, returned, release);
        if (result.cursor_handle != 0) ReadResultCursor(in, description, state, release);
      },
      sql_);
  result_ = result;
  // Older servers send no output values, and Params() keeps what it was sent with.
  if (release >= kReleaseCursorFlag) AssignParamValues(Params(), returned, true);
  if (result.cursor_handle == 0) return nullptr;
  // The name is copied out first because the argument order is unspecified, and description may
  // already be moved from when its name is read.
  std::string name = description.name;
  return database_.AddCursor(result.cursor_handle, std::move(name), std::move(description), state);
}

}  // namespace kdb
