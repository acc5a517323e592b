/*
 * Implements the client side of a remote session, where every server operation is one request and
 * its reply over a socket. The database and store companions wrap their handle in a payload and
 * hand it to the session's Request. Request holds the session lock, reconnects when the link is
 * down, sends the request, and answers the server's callbacks until the real reply comes. It
 * retries once after a lost connection, but never resends code the server may already have run.
 * Settings change only through ChangeSetting, and a timer sends keep-alive pings only when the
 * lock is free at once.
 */
#include "remote/kdbremotesession.h"

#include <type_traits>
#include <vector>

#include "comms/kdbpayloads.h"
#include "comms/kdbrequests.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "manager/kdbenginemgr.h"
#include "remote/kdbremotecursor.h"
#include "remote/kdbremotestatement.h"
#include "remote/kdbtracetext.h"
#include "types/kdbcollation.h"

namespace kdb {

namespace {

// Raised when an earlier reconnect prompt asked to stop asking, and when the reconnect handler
// declines to go on.
constexpr std::string_view kReconnectCancelledText = "The reconnection was cancelled";

// Requests that run a statement, procedure, script or job on the server.
bool RunsCode(int32_t code) {
  // Request uses this so that a code-running request that already reached the server is never
  // resent after a connection failure.
  return code == rcExecuteStatement || code == rcExecuteProcedure || code == rcExecuteScript ||
         code == rcDebugScript || code == rcExecuteJob;
}

// Holds the session's entry lock; Release lets it go early.
class TKDBSessionLockGuard {
 public:
  // The guard does not take the lock itself: callers call LockSession first and declare the guard
  // afterwards. If locking throws, nothing is unlocked.
  explicit TKDBSessionLockGuard(TKDBSessionManager& session) : session_(&session) {}
  ~TKDBSessionLockGuard() { Release(); }
  // The pointer is cleared so that the destructor's call after an early Release does nothing, and
  // Unlock runs at most once.
  void Release() {
    if (session_ != nullptr) session_->Unlock();
    session_ = nullptr;
  }

 private:
  TKDBSessionManager* session_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Companions

void TKDBRemoteDatabaseManager::Close() {
  // Only std::exception and types derived from it are swallowed here; any other thrown type still
  // propagates.
  try {
    session_.Request(
        rcCloseDatabase, [this](TKDBMemoryStream& out) { WritePayload(out, TKDBHandlePayload{server_handle_}); },
        nullptr);
  } catch (const std::exception&) {
    // Freeing after the connection is gone never raises.
  }
}

// The statement is prepared on the server before it is registered. If registration fails, the
// server's statement is freed and the registration error is thrown again.
TKDBStatementManager* TKDBRemoteDatabaseManager::PrepareStatement(const std::string& sql) {
  auto statement = std::make_unique<TKDBRemoteStatementManager>(session_, *this);
  statement->Prepare(sql);
  // Taken before the move, because `statement` is empty after it.
  TKDBRemoteStatementManager* result = statement.get();
  // Saved for the same reason; the catch block needs the handle after the manager is gone.
  const int32_t statement_handle = statement->ServerHandle();
  try {
    session_.Statements().Add(std::move(statement), false);
  } catch (...) {
    // The registry is full and freed the manager: the server's statement goes as well.
    try {
      session_.Request(
          rcFreeStatement,
          [&](TKDBMemoryStream& out) { WritePayload(out, TKDBHandlePayload{statement_handle}); }, nullptr);
    } catch (const std::exception&) {
      // The server frees it with the session at the latest.
    }
    // Rethrows the registration error, not any error from the free request.
    throw;
  }
  return result;
}

TKDBCursor* TKDBRemoteDatabaseManager::OpenTableCursor(const std::string& table, bool read_only) {
  // Read before the request so that the reply reader can parse according to the server's release.
  const int64_t release = session_.ServerRelease();
  int32_t handle = 0;
  TKDBCursorDescription description;
  TKDBCursorState state;
  session_.Request(
      rcOpenTable,
      [&](TKDBMemoryStream& out) { WritePayload(out, TKDBOpenTableRequest{server_handle_, table, "", read_only, false}); },
      [&](TKDBMemoryStream& in) { handle = ReadOpenTableReply(in, description, state, release); }, table);
  // Reached only if the request succeeded; a failed open throws before any local cursor exists.
  return AddCursor(handle, table, std::move(description), state);
}

TKDBCursor* TKDBRemoteDatabaseManager::AddCursor(int32_t server_handle, std::string name,
                                                TKDBCursorDescription description, const TKDBCursorState& state) {
  auto cursor = std::make_unique<TKDBRemoteCursor>(session_, *this, server_handle, std::move(name),
                                                   std::move(description), state);
  TKDBRemoteCursor* result = cursor.get();
  try {
    session_.Cursors().Add(std::move(cursor), false);
  } catch (...) {
    // The registry is full and freed the cursor: the server's cursor goes as well.
    TKDBRemoteCursor orphan(session_, *this, server_handle, "", {}, {});
    orphan.FreeServerCursor();
    throw;
  }
  return result;
}

void TKDBRemoteDatabaseManager::StartTransaction(const std::vector<std::string>& tables, int32_t timeout) {
  const TKDBStartTransactionRequest request{server_handle_, tables, timeout};
  // The request format is written according to the server's release, which the handshake stored.
  const int64_t release = session_.ServerRelease();
  session_.Request(
      rcStartTransaction, [&](TKDBMemoryStream& out) { WriteStartTransactionRequest(out, request, release); },
      nullptr);
}

void TKDBRemoteDatabaseManager::Commit(bool flush) {
  session_.Request(
      rcCommitTransaction, [&](TKDBMemoryStream& out) { WritePayload(out, TKDBCommitRequest{server_handle_, flush}); },
      nullptr);
}

void TKDBRemoteDatabaseManager::Rollback() {
  session_.Request(
      rcRollbackTransaction, [this](TKDBMemoryStream& out) { WritePayload(out, TKDBHandlePayload{server_handle_}); },
      nullptr);
}

void TKDBRemoteStoreManager::Close() {
  // Swallows failures the same way the database companion's Close does.
  try {
    session_.Request(
        rcCloseStore, [this](TKDBMemoryStream& out) { WritePayload(out, TKDBHandlePayload{server_handle_}); },
        nullptr);
  } catch (const std::exception&) {
    // Freeing after the connection is gone never raises.
  }
}

std::unique_ptr<TKDBStream> TKDBRemoteStoreManager::OpenStoreFile(const std::string& file_name, bool for_writing) {
  // Remote store files are refused through StoreError; null is returned only if StoreError
  // returns.
  session_.StoreError(name_, std::string(for_writing ? "Writing" : "Reading") + " the file " + file_name +
                                 " through a remote session is not supported");
  return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Settings

TKDBRemoteSessionManager::TKDBRemoteSessionManager(TKDBEngineManager& engine) : TKDBEngineSessionManager(engine) {}

TKDBRemoteSessionManager::~TKDBRemoteSessionManager() {
  // Disconnect can throw from the base class's Disconnect or from freeing objects; everything is
  // caught here.
  try {
    Disconnect();
  } catch (...) {
    // A destructor cannot report.
  }
}

// Delegates to the settings object, which raises when modifications of this kind are not allowed
// at the moment.
void TKDBRemoteSessionManager::CheckDisconnected() { Settings().CheckModifyAllowed(kModifyEngineOperation); }

// An equal value returns before the check, so writing an unchanged setting never raises. Strings
// are compared with SameText rather than ==.
template <typename T>
void TKDBRemoteSessionManager::ChangeSetting(T& setting, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (SameText(value, setting)) return;
  } else {
    if (value == setting) return;
  }
  CheckDisconnected();
  setting = value;
}

void TKDBRemoteSessionManager::SetRemoteHost(const std::string& value) { ChangeSetting(host_, value); }
void TKDBRemoteSessionManager::SetRemoteAddress(const std::string& value) { ChangeSetting(address_, value); }
void TKDBRemoteSessionManager::SetRemotePort(int32_t value) { ChangeSetting(port_, value); }
void TKDBRemoteSessionManager::SetRemoteService(const std::string& value) { ChangeSetting(service_, value); }
void TKDBRemoteSessionManager::SetRemoteTrace(bool value) { ChangeSetting(trace_, value); }
void TKDBRemoteSessionManager::SetRemoteEncryption(bool value) { ChangeSetting(encryption_, value); }
void TKDBRemoteSessionManager::SetRemoteTimeout(int32_t seconds) { ChangeSetting(timeout_, seconds); }
void TKDBRemoteSessionManager::SetRemotePing(bool value) { ChangeSetting(ping_, value); }
void TKDBRemoteSessionManager::SetRemotePingInterval(int32_t seconds) { ChangeSetting(ping_interval_, seconds); }

void TKDBRemoteSessionManager::SetRemoteCompression(int32_t value) {
  // The steps run in this order: an unchanged value is accepted, then the modify check runs, then
  // the range 0..9 is enforced. For example, 10 raises emCompress and the stored level stays as it
  // was.
  if (value == compression_) return;
  CheckDisconnected();
  if (value < 0 || value > 9) RaiseError(emCompress, {"Invalid compression level"});
  compression_ = value;
}

uint32_t TKDBRemoteSessionManager::LockAttempts() const {
  // Integer arithmetic on the timeout in seconds. For example, 30 gives (30+3)/10 = 3 attempts,
  // while 5 gives (5+0)/10 = 0, which is raised to 1. A negative timeout also yields 1.
  const int32_t attempts = (timeout_ + timeout_ / 10) / 10;
  return attempts < 1 ? 1U : static_cast<uint32_t>(attempts);
}

// The host name is preferred; the address is used only when no host is set.
std::string TKDBRemoteSessionManager::ServerText() const { return host_.empty() ? address_ : host_; }

// All three must hold. CloseConnection clears the flag even while the socket object still exists.
bool TKDBRemoteSessionManager::LinkOpen() const { return link_open_ && socket_ != nullptr && socket_->Active(); }

// ---------------------------------------------------------------------------------------------------
// Hooks

bool TKDBRemoteSessionManager::DoRemoteTimeout() {
  // Without a handler, or if the handler leaves it false, the receive gives up on timeout.
  bool stay = false;
  if (on_timeout_) on_timeout_(*this, stay);
  return stay;
}

void TKDBRemoteSessionManager::DoRemoteSendProgress(int64_t bytes, int32_t percent) {
  // Progress events are suppressed while a keep-alive ping is being sent, so the application sees
  // only its own transfers.
  if (on_send_progress_ && !pinging_) on_send_progress_(*this, bytes, percent);
}

void TKDBRemoteSessionManager::DoRemoteReceiveProgress(int64_t bytes, int32_t percent) {
  if (on_receive_progress_ && !pinging_) on_receive_progress_(*this, bytes, percent);
}

void TKDBRemoteSessionManager::DoRemoteTrace(const TKDBRemoteTrace& trace) {
  if (on_trace_) on_trace_(*this, trace);
}

bool TKDBRemoteSessionManager::DoRemoteReconnect(bool& go_on, bool& stop_asking) {
  // Returns false without touching the flags when no handler is set, so Reconnect's go_on stays
  // true and reconnection proceeds.
  if (!on_reconnect_) return false;
  on_reconnect_(*this, go_on, stop_asking);
  return true;
}

void TKDBRemoteSessionManager::RaiseConnectError(const std::string& text) {
  RaiseError(emCannotConnect, {ServerText(), text});
}

void TKDBRemoteSessionManager::RaiseConnectionLost(const std::string& text, bool cancelled) {
  // A cancelled reconnect throws an abort exception with the same formatted text, instead of the
  // ordinary connection-lost error.
  if (cancelled) throw EKDBAbortException(FormatErrorText(emConnectionLost, {ServerText(), text}));
  RaiseError(emConnectionLost, {ServerText(), text});
}

// ---------------------------------------------------------------------------------------------------
// Connection

void TKDBRemoteSessionManager::CreateConnectionObjects() {
  // Fresh socket, comms and timer objects are made for each Connect. The comms object receives the
  // encryption, compression and timeout settings as they stand now.
  socket_ = std::make_unique<TKDBClientSocket>();
  comms_ = std::make_unique<TKDBClientCommsManager>(Settings(), ServerText());
  comms_->SetEncryptAll(encryption_);
  comms_->SetCompressionLevel(compression_);
  comms_->SetReceiveTimeout(timeout_);
  // The hooks route comms events through the Do* methods, which apply the ping suppression and the
  // handler checks.
  comms_->SetOnTimeout([this] { return DoRemoteTimeout(); });
  comms_->SetOnSendProgress([this](int64_t done, int64_t, int32_t percent) { DoRemoteSendProgress(done, percent); });
  comms_->SetOnReceiveProgress(
      [this](int64_t done, int64_t, int32_t percent) { DoRemoteReceiveProgress(done, percent); });
  ping_timer_ = std::make_unique<TKDBThreadTimer>();
}

void TKDBRemoteSessionManager::FreeConnectionObjects() {
  // The ping timer goes first, before the comms and socket objects that its tick uses.
  ping_timer_.reset();
  comms_.reset();
  socket_.reset();
}

void TKDBRemoteSessionManager::Connect(const std::string& process_name, const std::string& session_name,
                                       const std::string& session_description) {
  // Connecting twice does nothing.
  if (Connected()) return;
  CreateConnectionObjects();
  // Recorded once so that the handshake and later reconnect requests send the same thread id.
  client_thread_id_ = EngineManager().Environment().ThreadID();
  TKDBSessionManager::Connect(process_name, session_name, session_description);
  try {
    LockSession();
    // Declared inside the try, so the lock is already released when the catch block undoes the
    // connect.
    TKDBSessionLockGuard lock(*this);
    OpenConnection();
  } catch (...) {
    // Undoes the connect in reverse order: link, then base session, then connection objects.
    CloseConnection();
    TKDBSessionManager::Disconnect();
    FreeConnectionObjects();
    throw;
  }
}

void TKDBRemoteSessionManager::Disconnect() {
  // Logout runs first, while the connection still exists to send it.
  if (!Connected()) return;
  try {
    Logout();
  } catch (...) {
    // Logout swallows its failures; this keeps a destructor safe as well.
  }
  TKDBSessionManager::Disconnect();
  try {
    CloseConnection();
  } catch (...) {
    // The connection is dropped either way.
  }
  FreeConnectionObjects();
  // With the id cleared, no later Reconnect tries to resume the old server session.
  server_session_id_ = 0;
}

void TKDBRemoteSessionManager::ConnectSocket() {
  // A socket left active from an earlier link is closed before reopening.
  if (socket_->Active()) socket_->Close();
  try {
    socket_->SetHost(host_);
    socket_->SetAddress(address_);
    // The port is narrowed to 16 bits; any higher bits of port_ are dropped.
    socket_->SetPort(static_cast<uint16_t>(port_));
    socket_->SetService(service_);
    socket_->Open();
  } catch (const EKDBSocketException& error) {
    // Socket failures become emCannotConnect, which Request treats as a connection failure worth
    // one retry.
    RaiseConnectError(error.what());
  }
  comms_->AttachSocket(&socket_->Wrapper());
}

void TKDBRemoteSessionManager::OpenConnection() {
  if (LinkOpen()) return;
  // Cleared so that the reconnect handler is asked again on later losses.
  stop_asking_ = false;
  ConnectSocket();
  Handshake();
}

TKDBClientIdentity TKDBRemoteSessionManager::ClientIdentity() const {
  return TKDBClientIdentity{EngineManager().ReleaseNumber(), EngineManager().BuildNumber(),
                            std::string(kProductIdentifier), encryption_, ProcessName(), SessionName()};
}

// Sends the client identity and session options. The release, build, product and session id that
// the reply holds are stored; Reconnect later needs the session id, and request writers need the
// release.
void TKDBRemoteSessionManager::Handshake() {
  TKDBHandshakeRequest request;
  static_cast<TKDBClientIdentity&>(request) = ClientIdentity();
  request.session_description = SessionDescription();
  request.thread_id = client_thread_id_;
  request.keep_tables_open = Options().KeepTablesOpen;
  request.record_lock_protocol = Options().RecordLockProtocol;
  request.record_lock_retry_count = Options().RecordLockRetryCount;
  request.record_lock_wait_time = Options().RecordLockWaitTime;
  request.record_change_detection = Options().RecordChangeDetection;
  request.force_buffer_flush = Options().ForceBufferFlush;
  request.progress_time_interval = static_cast<int32_t>(Progress().Interval);
  request.session_option = Options().ExtraOption;
  ExchangeUnenciphered(
      rcConnectSession, [&](TKDBMemoryStream& out) { WriteHandshakeRequest(out, request); },
      [&](TKDBMemoryStream& in) {
        const TKDBHandshakeReply reply = ReadHandshakeReply(in);
        server_release_ = reply.release;
        server_build_ = reply.build;
        server_product_ = reply.product;
        server_session_id_ = reply.session_id;
      });
}

void TKDBRemoteSessionManager::ExchangeUnenciphered(int32_t code, const PayloadWriter& write,
                                                    const PayloadReader& read) {
  // The connecting flag stays set for the whole exchange and is cleared on every path. The link
  // counts as open only after a successful reply.
  comms_->SetConnecting(true);
  try {
    comms_->Begin(code);
    write(comms_->Outgoing());
    SendTraced(code, SessionName());
    if (!ReceiveTraced(code)) {
      CloseConnection();
      // The timed-out text makes Request rethrow instead of retrying.
      RaiseConnectionLost(std::string(kTimedOutText), false);
    }
    const int32_t reply_code = comms_->ReceivedCode();
    if (reply_code != 0) {
      CloseConnection();
      // The server no longer knows the session, so it is forgotten; the next Reconnect then makes
      // a new one with a handshake.
      if (code == rcReconnectSession && reply_code == ErrorCodeOf(emSessionGone)) ForgetServerSession();
      RaiseReply(reply_code);
    }
    if (read) read(comms_->Incoming());
  } catch (...) {
    comms_->SetConnecting(false);
    throw;
  }
  comms_->SetConnecting(false);
  link_open_ = true;
}

void TKDBRemoteSessionManager::CloseConnection() {
  // Cleared first, so LinkOpen is false whatever happens after. Null comms and socket objects are
  // tolerated.
  link_open_ = false;
  if (comms_ != nullptr) comms_->DetachSocket();
  if (socket_ != nullptr && socket_->Active()) {
    try {
      socket_->Close();
    } catch (const EKDBSocketException&) {
      // Closed either way.
    }
  }
}

void TKDBRemoteSessionManager::ForgetServerSession() {
  // Without an id, Reconnect handshakes a new session. The login state is dropped along with it.
  server_session_id_ = 0;
  logged_in_ = false;
  login_user_.clear();
}

void TKDBRemoteSessionManager::Reconnect() {
  // Once the user has asked to stop being prompted, every later reconnect fails at once as
  // cancelled.
  if (stop_asking_) RaiseConnectionLost(std::string(kReconnectCancelledText), true);
  bool go_on = true;
  // The user is not prompted while a background ping is reconnecting.
  if (!pinging_) DoRemoteReconnect(go_on, stop_asking_);
  if (!go_on) {
    CloseConnection();
    RaiseConnectionLost(std::string(kReconnectCancelledText), false);
  }
  stop_asking_ = false;
  ConnectSocket();
  // Without a server session (none yet, or the server forgot it) a new one is made.
  if (server_session_id_ == 0) {
    Handshake();
    return;
  }
  TKDBReconnectRequest request;
  static_cast<TKDBClientIdentity&>(request) = ClientIdentity();
  request.thread_id = client_thread_id_;
  request.session_id = server_session_id_;
  ExchangeUnenciphered(
      rcReconnectSession, [&](TKDBMemoryStream& out) { WriteReconnectRequest(out, request); }, nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Requests

void TKDBRemoteSessionManager::LockSession() { Lock(LockAttempts(), kLockWait); }

void TKDBRemoteSessionManager::SendTraced(int32_t code, const std::string& trace_text) {
  // Taken before the send, so the trace's Elapsed measures only the send.
  transfer_start_ = GetTickCount();
  comms_->SendMessage();
  if (!trace_) return;
  TKDBRemoteTrace trace;
  trace.DateTime = EngineManager().IssueTimestamp();
  trace.Elapsed = GetElapsedTicks(transfer_start_, GetTickCount());
  trace.Compression = comms_->Outgoing().CompressionValue();
  trace.RequestCode = code;
  // -1 marks an outgoing message, which has no reply yet.
  trace.ReplyCode = -1;
  trace.MessageSize = comms_->Outgoing().GetSize();
  trace.OperationName = std::string(OperationName(code));
  trace.Text = MaskPasswordLiterals(trace_text);
  DoRemoteTrace(trace);
}

bool TKDBRemoteSessionManager::ReceiveTraced(int32_t code) {
  const uint32_t start = GetTickCount();
  // A failed receive produces no trace; callers treat false as a timeout.
  if (!comms_->Receive()) return false;
  if (trace_) {
    TKDBRemoteTrace trace;
    trace.DateTime = EngineManager().IssueTimestamp();
    trace.Elapsed = GetElapsedTicks(start, GetTickCount());
    trace.Compression = comms_->Incoming().CompressionValue();
    trace.RequestCode = code;
    trace.ReplyCode = comms_->ReceivedCode();
    trace.MessageSize = comms_->Incoming().StoredSize();
    trace.OperationName = std::string(OperationName(code));
    DoRemoteTrace(trace);
  }
  return true;
}

void TKDBRemoteSessionManager::RaiseReply(int32_t reply_code) {
  EKDBException error = ReadErrorReply(comms_->Incoming(), reply_code, server_release_);
  // With encryption on, a failed login is reported with a fixed text instead of the server's
  // message.
  if (reply_code == ErrorCodeOf(emLoginFailed) && encryption_) {
    RaiseError(emLoginFailed, {kLoginIncorrectText});
  }
  throw error;
}

void TKDBRemoteSessionManager::AnswerCallback(int32_t callback) {
  // Each callback is read, its handler runs, and a response is written and sent. The server's next
  // message is read by AwaitReply's loop.
  TKDBMemoryStream& in = comms_->Incoming();
  // The application's handler runs without the session lock, so that it may make requests itself.
  auto unlocked = [this](const std::function<void()>& handler) {
    Unlock();
    try {
      handler();
    } catch (...) {
      LockSession();
      throw;
    }
    LockSession();
  };
  switch (callback) {
    case rcLoginPrompt: {
      TKDBLoginPrompt prompt = ReadLoginPrompt(in);
      TKDBLoginResponse response;
      // The prompt's values are defaults the handler may change before they are sent back.
      response.user_name = prompt.user_name;
      response.password = prompt.password;
      response.continue_login = prompt.continue_login;
      unlocked([&] { response.result = DoLogin(response.user_name, response.password, response.continue_login); });
      comms_->Begin(rcLoginResponse);
      WriteLoginResponse(comms_->Outgoing(), response);
      break;
    }
    case rcProgress: {
      const int32_t percent = ReadProgress(in);
      bool go_on = true;
      // A false result from the progress handler is sent to the server in the general response.
      unlocked([&] { go_on = DoProgress(percent); });
      comms_->Begin(rcGeneralResponse);
      WriteGeneralResponse(comms_->Outgoing(), go_on);
      break;
    }
    case rcStatusMessage:
    case rcLogMessage: {
      const std::string text = ReadCallbackText(in);
      unlocked([&] { callback == rcStatusMessage ? DoStatusMessage(text) : DoLogMessage(text); });
      comms_->Begin(rcGeneralResponse);
      WriteGeneralResponse(comms_->Outgoing(), true);
      break;
    }
    case rcDebugNotify: {
      const TKDBDebugNotify notify = ReadDebugNotify(in);
      unlocked([&] { DoDebugNotify(notify.position, notify.error_message, notify.error_code != 0); });
      comms_->Begin(rcGeneralResponse);
      WriteGeneralResponse(comms_->Outgoing(), true);
      break;
    }
    default: {
      // Any callback code not handled above is read as a debug-state message.
      const bool state = ReadDebugState(in);
      unlocked([&] { DoDebugState(state ? 1 : 0); });
      comms_->Begin(rcGeneralResponse);
      WriteGeneralResponse(comms_->Outgoing(), true);
      break;
    }
  }
  // The response is traced under the callback's code; no reply is awaited here.
  SendTraced(callback, {});
}

void TKDBRemoteSessionManager::AwaitReply(int32_t code) {
  // Loops until a message that is not a callback arrives, so a request may answer any number of
  // callbacks before its reply.
  while (true) {
    if (!ReceiveTraced(code)) {
      CloseConnection();
      RaiseConnectionLost(std::string(kTimedOutText), false);
    }
    const int32_t received = comms_->ReceivedCode();
    if (!IsCallback(received)) return;
    AnswerCallback(received);
  }
}

void TKDBRemoteSessionManager::Request(int32_t code, const PayloadWriter& write, const PayloadReader& read,
                                       const std::string& trace_text) {
  // Connection objects exist only between Connect and Disconnect.
  if (comms_ == nullptr) RaiseError(emNotLoggedIn, {OperationName(code)});
  LockSession();
  // The lock is held across every attempt and the reply read, until this method returns.
  TKDBSessionLockGuard lock(*this);
  // For example, if the link drops before a statement is sent, attempt 0 fails with connection
  // lost and the connection is closed. Attempt 1 then reconnects and sends again. A second failure
  // is thrown.
  for (int attempt = 0;; ++attempt) {
    bool delivered = false;
    try {
      if (!LinkOpen()) Reconnect();
      comms_->Begin(code);
      if (write) write(comms_->Outgoing());
      SendTraced(code, trace_text);
      // A ping has no reply; it returns here, so it skips the reply check below.
      if (code == rcPingServer) return;
      delivered = true;
      AwaitReply(code);
      break;
    } catch (const EKDBException& error) {
      // Only a failed connection is worth a second try; a refused reconnect is final. A request that
      // runs a statement, procedure or script and reached the server is never sent again: the server
      // may have run it already, and running it twice could change data twice.
      const bool connection_failed = error.ErrorCode() == ErrorCodeOf(emConnectionLost) ||
                                     error.ErrorCode() == ErrorCodeOf(emCannotConnect);
      // LinkOpen still true means the link survived, so the failure was not a lost connection. A
      // timeout is never retried either.
      if (attempt > 0 || !connection_failed || LinkOpen() || (delivered && RunsCode(code)) ||
          error.ErrorMessage().find(kTimedOutText) != std::string::npos) {
        throw;
      }
      // Leaves LinkOpen false, so the next attempt starts with Reconnect.
      CloseConnection();
    }
  }
  const int32_t reply_code = comms_->ReceivedCode();
  // A nonzero code means the server's reply carries an error, which is thrown.
  if (reply_code != 0) RaiseReply(reply_code);
  if (read) read(comms_->Incoming());
}

// ---------------------------------------------------------------------------------------------------
// Session operations

void TKDBRemoteSessionManager::Login(const std::string& user, const std::string& password) {
  if (!Connected()) RaiseError(emNotLoggedIn, {"LOGIN"});
  // Pings pause during login. They restart only after a successful login, so a failed login leaves
  // them stopped.
  StopPing();
  Request(
      rcLoginSession, [&](TKDBMemoryStream& out) { WriteLoginRequest(out, TKDBLoginRequest{user, password}); },
      nullptr, user);
  // The user is recorded only after the server accepted the login.
  login_user_ = user;
  logged_in_ = true;
  StartPing();
}

void TKDBRemoteSessionManager::Logout() {
  if (!logged_in_) return;
  StopPing();
  try {
    // Sent through Request, so it can still reconnect once to deliver the logout.
    Request(rcLogoutSession, nullptr, nullptr);
  } catch (...) {
    // Logging out never fails: the server frees a session it cannot reach with the dead-session sweep.
  }
  try {
    LockSession();
    TKDBSessionLockGuard lock(*this);
    ForgetServerSession();
    CloseConnection();
  } catch (...) {
    ForgetServerSession();
  }
}

// Yields an empty name when no one is logged in.
void TKDBRemoteSessionManager::GetLoginUser(std::string& name) { name = logged_in_ ? login_user_ : std::string(); }

void TKDBRemoteSessionManager::GetCollationName(int32_t collation_id, std::string& name) {
  name = kdb::GetCollationName(collation_id);
}

TKDBDatabaseManager* TKDBRemoteSessionManager::OpenDatabase(const std::string& name, bool exclusive) {
  const int32_t handle = RequestOpen(rcOpenDatabase, name, exclusive);
  auto database = std::make_unique<TKDBRemoteDatabaseManager>(*this, handle);
  TKDBRemoteDatabaseManager* result = database.get();
  Databases().Add(std::move(database), false);
  return result;
}

void TKDBRemoteSessionManager::CloseDatabase(TKDBDatabaseManager*& database) {
  if (database == nullptr) return;
  // Close swallows std::exception failures, so the local cleanup below still runs.
  database->Close();
  // The server freed the database's statements and cursors with it; their companions here refer to
  // the manager, so they go before it (sending nothing).
  for (TKDBHandleObjects* registry : {&Statements(), &Cursors()}) {
    // Orphans are gathered first and removed after the walk, so NextHandle never runs over a
    // registry being changed.
    std::vector<TKDBHandleObject*> orphans;
    for (int32_t handle = registry->NextHandle(0); handle != 0; handle = registry->NextHandle(handle)) {
      TKDBHandleObject* object = registry->Find(handle);
      const auto* statement = dynamic_cast<TKDBRemoteStatementManager*>(object);
      const auto* cursor = dynamic_cast<TKDBRemoteCursor*>(object);
      if ((statement != nullptr && &statement->Database() == database) ||
          (cursor != nullptr && &cursor->Database() == database)) {
        orphans.push_back(object);
      }
    }
    for (TKDBHandleObject* orphan : orphans) registry->Remove(orphan, false);
  }
  Databases().Remove(database, false);
  database = nullptr;
}

TKDBStoreManager* TKDBRemoteSessionManager::OpenStore(const std::string& name, bool exclusive) {
  const int32_t handle = RequestOpen(rcOpenStore, name, exclusive);
  auto store = std::make_unique<TKDBRemoteStoreManager>(*this, handle, name);
  TKDBRemoteStoreManager* result = store.get();
  Stores().Add(std::move(store), false);
  return result;
}

void TKDBRemoteSessionManager::CloseStore(TKDBStoreManager*& store) { TKDBSessionManager::CloseStore(store); }

void TKDBRemoteSessionManager::FreeCursor(TKDBCursor*& cursor) {
  // The server's cursor is freed first, while the remote cursor is still alive; then the base
  // class frees the local object.
  if (auto* remote = dynamic_cast<TKDBRemoteCursor*>(cursor)) remote->FreeServerCursor();
  TKDBSessionManager::FreeCursor(cursor);
}

int32_t TKDBRemoteSessionManager::RequestOpen(int32_t code, const std::string& name, bool exclusive) {
  TKDBHandlePayload reply;
  Request(
      code, [&](TKDBMemoryStream& out) { WritePayload(out, TKDBOpenRequest{name, exclusive}); },
      [&](TKDBMemoryStream& in) { reply = ReadPayload<TKDBHandlePayload>(in); }, name);
  return reply.value;
}

// Serves every payload type with a `value` field, for requests that send only the code.
template <typename Reply>
auto TKDBRemoteSessionManager::RequestValue(int32_t code) {
  Reply reply;
  Request(code, nullptr, [&](TKDBMemoryStream& in) { reply = ReadPayload<Reply>(in); });
  return reply.value;
}

std::string TKDBRemoteSessionManager::GetServerName() { return RequestValue<TKDBTextPayload>(rcGetServerName); }

std::string TKDBRemoteSessionManager::GetServerDescription() {
  return RequestValue<TKDBTextPayload>(rcGetServerDescription);
}

double TKDBRemoteSessionManager::GetServerDateTime() { return RequestValue<TKDBDateTimePayload>(rcGetServerDateTime); }

double TKDBRemoteSessionManager::GetServerUTCDateTime() {
  return RequestValue<TKDBDateTimePayload>(rcGetServerUTCDateTime);
}

// Request returns right after sending a ping, so no reply is read.
void TKDBRemoteSessionManager::Ping() { Request(rcPingServer, nullptr, nullptr); }

// ---------------------------------------------------------------------------------------------------
// Keep-alive

void TKDBRemoteSessionManager::StartPing() {
  // Pings need the option on, a timer created by Connect, and a positive interval.
  if (!ping_ || ping_timer_ == nullptr || ping_interval_ <= 0) return;
  ping_timer_->SetHandler([this](TKDBThreadTimer&) { PingTick(); });
  // Converts seconds to milliseconds; for example, 30 becomes 30000.
  ping_timer_->SetInterval(static_cast<uint32_t>(ping_interval_) * 1000U);
  ping_timer_->SetEnabled(true);
}

void TKDBRemoteSessionManager::StopPing() {
  if (ping_timer_ != nullptr) ping_timer_->SetEnabled(false);
}

void TKDBRemoteSessionManager::PingTick() {
  // Only when nobody else is using the session right now.
  if (!TryLock(1, 0)) return;
  // Suppresses progress events and the reconnect prompt while the ping runs.
  pinging_ = true;
  try {
    if (!LinkOpen()) Reconnect();
    comms_->Begin(rcPingServer);
    // Sends without awaiting a reply, like Request does for a ping.
    SendTraced(rcPingServer, {});
  } catch (...) {
    // A failed ping is noticed by the next request.
  }
  pinging_ = false;
  // Always reached, because the try block above swallows every failure.
  Unlock();
}

}  // namespace kdb
