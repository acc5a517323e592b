// The statement requests of the request thread: prepare (250), execute (251) and free (252), and the
// callbacks that carry a running statement's progress, status and log texts to the client.
#include <algorithm>

#include "comms/kdbcursorpayloads.h"
#include "comms/kdbpayloads.h"
#include "comms/kdbrequests.h"
#include "comms/kdbstmtpayloads.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdberror.h"
#include "manager/kdbcursor.h"
#include "server/kdbservermgr.h"
#include "server/kdbserverthread.h"

namespace kdb {

namespace {

constexpr std::string_view kStatementRunningText = "The statement is being executed";

// Clears the session's client callbacks when the run ends, however it ends.
class TKDBClientCallbacksGuard {
 public:
  TKDBClientCallbacksGuard(TKDBServerSessionManager& session, TKDBClientCallbacks callbacks) : session_(session) {
    session_.SetClientCallbacks(std::move(callbacks));
  }
  ~TKDBClientCallbacksGuard() { session_.SetClientCallbacks({}); }
  TKDBClientCallbacksGuard(const TKDBClientCallbacksGuard&) = delete;
  TKDBClientCallbacksGuard& operator=(const TKDBClientCallbacksGuard&) = delete;

 private:
  TKDBServerSessionManager& session_;
};

// Notes a statement as running for the duration of its run.
class TKDBRunningStatementGuard {
 public:
  TKDBRunningStatementGuard(std::vector<int32_t>& running, int32_t handle) : running_(running) {
    running_.push_back(handle);
  }
  ~TKDBRunningStatementGuard() { running_.pop_back(); }
  TKDBRunningStatementGuard(const TKDBRunningStatementGuard&) = delete;
  TKDBRunningStatementGuard& operator=(const TKDBRunningStatementGuard&) = delete;

 private:
  std::vector<int32_t>& running_;
};

}  // namespace

void TKDBServerThread::CheckNestedAllowed(int32_t code) const {
  // The outer request still works on the session: a nested logout would free it under that request.
  if (code == rcLogoutSession) RaiseError(emInvalidRequest, {});
  // A running statement works in its database: the database stays open until the run ends.
  if (code == rcCloseDatabase && !running_statements_.empty()) RaiseError(emInvalidRequest, {});
}

void TKDBServerThread::CheckNotRunning(int32_t statement) const {
  if (std::find(running_statements_.begin(), running_statements_.end(), statement) != running_statements_.end()) {
    RaiseError(emObject, {"statement", statement, kStatementRunningText});
  }
}

void TKDBServerThread::ServePrepareStatement(const TKDBRequestContext& context) {
  const TKDBPrepareStatementRequest request = ReadPrepareStatementRequest(comms_->Incoming());
  TKDBStatementManager* statement = ObjectOf<TKDBDatabaseManager>(context).PrepareStatement(request.sql);
  comms_->Begin(0);
  WritePrepareStatementReply(comms_->Outgoing(), statement->Handle(), statement->Params());
}

void TKDBServerThread::ServeExecuteStatement(const TKDBRequestContext& context) {
  TKDBParamValues values;
  const TKDBExecuteStatementRequest request = ReadExecuteStatementRequest(comms_->Incoming(), values);
  TKDBStatementManager& statement = ObjectOf<TKDBStatementManager>(context);
  CheckNotRunning(request.statement);
  TKDBCursor* cursor = nullptr;
  statement.RequestSensitive = request.request_sensitive;
  statement.Constrained = request.constrained;
  statement.RequestPlan = request.request_plan;
  AssignParamValues(statement.Params(), values, false);
  {
    TKDBRunningStatementGuard running(running_statements_, request.statement);
    TKDBClientCallbacksGuard callbacks(*context.session,
                                       ClientCallbacks(request.want_progress, request.want_status, request.want_log));
    cursor = statement.Execute();
  }
  TKDBStatementResultFields result;
  result.result_is_sensitive = statement.ResultIsSensitive();
  result.plan_text = statement.PlanText();
  result.rows_affected = ClampToInt32(statement.RowsAffected());
  result.execution_time = ClampToInt32(statement.ExecutionTime());
  result.statement_result = statement.StatementResult();
  result.cursor_handle = cursor != nullptr ? cursor->Handle() : 0;
  // The result cursor stays in the session's Cursors() until the client frees it (184).
  TKDBMemoryStream reply;
  try {
    WriteExecuteStatementReply(reply, statement.Params(), result, client_release_);
    if (cursor != nullptr) WriteResultCursor(reply, DescribeCursor(*cursor, result.result_is_sensitive), cursor->State(), client_release_);
  } catch (...) {
    context.session->FreeCursor(cursor);
    throw;
  }
  comms_->Begin(0);
  comms_->Outgoing().Write(reply.Data(), static_cast<int32_t>(reply.GetSize()));
}

void TKDBServerThread::ServeFreeStatement(const TKDBRequestContext& context) {
  const auto request = ReadPayload<TKDBHandlePayload>(comms_->Incoming());
  TKDBStatementManager* statement = &ObjectOf<TKDBStatementManager>(context);
  CheckNotRunning(request.value);
  context.session->FreeStatement(statement);
  comms_->Begin(0);
}

TKDBClientCallbacks TKDBServerThread::ClientCallbacks(bool want_progress, bool want_status, bool want_log) {
  TKDBClientCallbacks callbacks;
  if (want_progress) callbacks.Progress = [this](int32_t percent) { return SendProgressCallback(percent); };
  if (want_status) {
    callbacks.StatusMessage = [this](const std::string& text) { SendTextCallback(rcStatusMessage, text); };
  }
  if (want_log) callbacks.LogMessage = [this](const std::string& text) { SendTextCallback(rcLogMessage, text); };
  callbacks.ClientPresent = [this] { return Client() != nullptr && Client()->IsOpen(); };
  return callbacks;
}

bool TKDBServerThread::SendProgressCallback(int32_t percent) {
  if (Client() == nullptr || !Client()->IsOpen()) return false;
  try {
    comms_->Begin(rcProgress);
    WriteProgress(comms_->Outgoing(), percent);
    comms_->SendMessage();
    if (!AwaitCallbackAnswer(rcGeneralResponse)) return false;
    return ReadGeneralResponse(comms_->Incoming());
  } catch (const EKDBException&) {
    // A client that cannot be asked does not want the work to go on.
    return false;
  }
}

void TKDBServerThread::SendTextCallback(int32_t code, const std::string& text) {
  if (Client() == nullptr || !Client()->IsOpen()) return;
  try {
    comms_->Begin(code);
    WriteCallbackText(comms_->Outgoing(), text);
    comms_->SendMessage();
    AwaitCallbackAnswer(rcGeneralResponse);
  } catch (const EKDBException&) {
    // The text is lost with the connection; the statement itself goes on.
  }
}

}  // namespace kdb
