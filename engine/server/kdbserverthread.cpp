/*
 * Serves a client connection. ClientExecute receives messages until the client goes, the session
 * timeout passes or a handshake or reconnect is refused, and passes each message to Dispatch,
 * which looks its code up in the request table. Handshake and reconnect run directly and bind the
 * connection to a session; every other request goes through ServeRequest, which locks the session,
 * resolves the handle and checks the login before the handler runs. A handler waiting on a client
 * callback serves the client's requests meanwhile by a nested Dispatch under the same lock. At the
 * end ReleaseSession keeps a logged-in session as dead and closes any other.
 */
#include "server/kdbserverthread.h"

#include <chrono>
#include <iterator>

#include "comms/kdbpayloads.h"
#include "comms/kdbrequests.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdbdatetime.h"
#include "frame/kdberror.h"
#include "server/kdbaddresspatterns.h"
#include "server/kdbservermgr.h"

namespace kdb {

namespace {

// A timestamp as a day fraction counted from 1899-12-30, the wire form of dates (303 and 304).
double DayFraction(int64_t timestamp) {
  // Midnight of 1899-12-30 as an engine timestamp. For example, that origin plus 36 hours gives
  // 1.5, which is noon of the following day.
  const int64_t origin = int64_t{EncodeDayNumber(1899, 12, 30)} * kMillisecondsPerDay;
  return static_cast<double>(timestamp - origin) / static_cast<double>(kMillisecondsPerDay);
}

int64_t NowUTCTimestamp() {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Shifts Unix milliseconds onto the engine's day-number scale, so the result is of the same kind
  // as NowTimestamp's and goes through DayFraction the same way.
  return int64_t{kUnixEpochDayNumber} * kMillisecondsPerDay + since_epoch.count();
}

}  // namespace

TKDBServerThread::TKDBServerThread(TKDBServerEngineManager& engine, TKDBServerSocketWrapper& server,
                                   TKDBServerClientSocketWrapper* first_client)
    : TKDBServerClientThread(server, first_client), engine_(engine) {}

TKDBServerThread::~TKDBServerThread() { TerminateAndWait(); }

void TKDBServerThread::CloseConnection() {
  std::lock_guard<std::mutex> guard(connection_mutex_);
  // Does nothing outside a served connection. serving_ is true only between the start and the end
  // of ClientExecute, and both changes happen under this mutex, so a DropClient from another
  // thread closes nothing before or after that span.
  if (!serving_ || Client() == nullptr) return;
  try {
    Client()->CloseSocket();
  } catch (const EKDBSocketException&) {
    // The connection is gone either way.
  }
}

TKDBServerClientInfo TKDBServerThread::ClientInfo() const {
  TKDBServerClientInfo info;
  info.address = address_;
  info.thread_id = client_thread_id_;
  info.release = client_release_;
  info.build = client_build_;
  info.encrypted = encrypted_;
  return info;
}

// Every per-client field is reset here, so nothing of an earlier connection served by this object
// carries over.
void TKDBServerThread::ClientExecute() {
  {
    std::lock_guard<std::mutex> guard(connection_mutex_);
    serving_ = true;
  }
  comms_ = std::make_unique<TKDBServerCommsManager>(engine_.Settings());
  comms_->SetReceiveTimeout(engine_.ServerSessionTimeout());
  // Connecting mode stays on until a handshake or reconnect is accepted. LimitMessages(false)
  // holds incoming messages to the pre-login size until a login succeeds.
  comms_->SetConnecting(true);
  comms_->AttachSocket(Client());
  LimitMessages(false);
  session_id_ = 0;
  refuse_ = false;
  encrypted_ = false;
  client_release_ = 0;
  client_build_ = 0;
  process_name_.clear();
  session_name_.clear();
  client_thread_id_ = 0;
  try {
    address_ = Client()->PeerAddress();
    while (!Terminated() && Client()->IsOpen()) {
      // Nothing within the session timeout: the connection closes and the session becomes dead.
      if (!comms_->Receive()) break;
      Dispatch(false);
      // A refused handshake or reconnect has already had its error reply sent by Dispatch; the
      // connection then ends.
      if (refuse_) break;
    }
  } catch (...) {
    // A connection that cannot be read or answered is closed; the server goes on.
  }
  // Teardown order: the socket closes first, then the session is released, then the buffers go.
  // serving_ drops only at the very end, so CloseConnection still works until then.
  CloseConnection();
  comms_->SetConnecting(false);
  ReleaseSession();
  // The buffers go with the connection: a big message must not stay held by an idle thread.
  comms_.reset();
  {
    std::lock_guard<std::mutex> guard(connection_mutex_);
    serving_ = false;
  }
}

int64_t TKDBServerThread::BufferBytes() const { return comms_ != nullptr ? comms_->BufferBytes() : 0; }

void TKDBServerThread::LimitMessages(bool logged_in) {
  comms_->SetMaxMessageSize(logged_in ? kMaxStoredMessageSize : kPreLoginMessageSize);
}

void TKDBServerThread::Dispatch(bool nested) {
  const int32_t code = comms_->ReceivedCode();
  if (code == rcPingServer) return;
  request_code_ = code;
  // The reply begins as an empty success, so a handler that writes nothing still answers;
  // Reconnect, for one, writes no reply of its own when it succeeds.
  comms_->Begin(0);
  const TKDBServerRequest* entry = FindRequest(code);
  try {
    // Codes outside the catalogue and requests this server does not serve yet.
    if (entry == nullptr || entry->handler == nullptr) RaiseError(emInvalidRequest, {});
    // Connection requests run without a session lookup or lock, because no session is bound yet or
    // the handler finds the one to take up itself.
    if (entry->needs == rnConnection) {
      (this->*entry->handler)(TKDBRequestContext{code});
    } else {
      ServeRequest(*entry, nested);
    }
  } catch (const std::exception& error) {
    // Any exception, from the checks or from the handler, replaces whatever reply was begun with
    // an error reply.
    BeginErrorReply(error);
  }
  // Nothing is sent once the socket has been closed, for instance by a takeover through
  // DropClient.
  if (Client()->IsOpen()) comms_->SendMessage();
  // The handshake and the reconnect travel unenciphered, replies included; the session's messages
  // after them follow the client's choice.
  if (entry != nullptr && entry->needs == rnConnection && !refuse_) comms_->SetConnecting(false);
}

void TKDBServerThread::BeginErrorReply(const std::exception& error) {
  comms_->Begin(0);
  const int32_t reply_code = WriteErrorReply(comms_->Outgoing(), error, client_release_);
  comms_->Outgoing().SetCode(reply_code);
}

void TKDBServerThread::Refuse(int32_t operation, const EKDBException& error) {
  // Setting refuse_ makes ClientExecute end the connection once this error reply has been sent.
  refuse_ = true;
  engine_.LogServerEvent(lcError, operation, error.ErrorCode(), error.ErrorMessage() + " (" + address_ + ")");
  BeginErrorReply(error);
}

void TKDBServerThread::CheckClientAllowed(bool encrypted) {
  if (engine_.ServerEncryptedOnly() && !encrypted) RaiseError(emEncryptionRequired, {});
  if (!IsAddressAllowed(address_, engine_.ServerAuthorizedAddresses(), engine_.ServerBlockedAddresses())) {
    RaiseError(emAddressBlocked, {address_});
  }
}

void TKDBServerThread::NoteClient(const TKDBClientIdentity& identity, int32_t thread_id) {
  client_release_ = identity.release;
  client_build_ = identity.build;
  encrypted_ = identity.encrypted;
  process_name_ = identity.process_name;
  session_name_ = identity.session_name;
  client_thread_id_ = thread_id;
}

void TKDBServerThread::Handshake(const TKDBRequestContext&) {
  const TKDBHandshakeRequest request = ReadHandshakeRequest(comms_->Incoming());
  TKDBServerSessionManager* session = nullptr;
  try {
    // One session per connection: a second handshake is not a request of this protocol.
    if (session_id_ != 0) RaiseError(emInvalidRequest, {});
    NoteClient(request, request.thread_id);
    CheckClientAllowed(request.encrypted);
    session = engine_.CreateSession<TKDBServerSessionManager>(0);
    // Locked before anybody else can see it half made.
    engine_.Sessions().Lock(session, 1, 0);
    TKDBSessionOptions& options = session->Options();
    options.KeepTablesOpen = request.keep_tables_open;
    // Any lock protocol the client sends other than optimistic becomes pessimistic.
    options.RecordLockProtocol = request.record_lock_protocol == lpOptimistic ? lpOptimistic : lpPessimistic;
    options.RecordLockRetryCount = request.record_lock_retry_count;
    options.RecordLockWaitTime = request.record_lock_wait_time;
    options.RecordChangeDetection = request.record_change_detection;
    options.ForceBufferFlush = request.force_buffer_flush;
    // The extra session option is taken only from clients at or above that release; older clients
    // leave the default.
    if (request.release >= kReleaseSessionOption) options.ExtraOption = request.session_option;
    if (request.progress_time_interval > 0) {
      session->Progress().Interval = static_cast<uint32_t>(request.progress_time_interval);
    }
    session->Connect(request.process_name, request.session_name, request.session_description);
    engine_.DoServerSessionEvent(seOpen, *session);
    // Attach raises seConnect after seOpen, and session_id_ is set only once the session is
    // attached.
    session->Attach(*this, ClientInfo());
    session_id_ = session->SessionID();
    engine_.Sessions().Unlock(session);
  } catch (const EKDBException& error) {
    // A session created before the failure is freed rather than kept.
    if (session != nullptr) engine_.FreeSession(session);
    Refuse(rcConnectSession, error);
    return;
  }
  // The choice is recorded now, but Dispatch leaves connecting mode only after this reply is sent,
  // so the reply itself goes out unenciphered.
  comms_->SetEncryptAll(encrypted_);
  comms_->Begin(0);
  const TKDBHandshakeReply reply{engine_.ReleaseNumber(), engine_.BuildNumber(), std::string(kProductIdentifier),
                                 session_id_};
  WriteHandshakeReply(comms_->Outgoing(), reply);
}

void TKDBServerThread::Reconnect(const TKDBRequestContext&) {
  const TKDBReconnectRequest request = ReadReconnectRequest(comms_->Incoming());
  try {
    NoteClient(request, request.thread_id);
    CheckClientAllowed(request.encrypted);
    // A connection bound to another session lets that session go first; reconnecting to its own
    // session keeps it.
    if (session_id_ != 0 && session_id_ != request.session_id) ReleaseSession();
    TKDBSessionMatch match{request.process_name, request.session_name, request.thread_id, true};
    // FindSession is asked to lock and is given the process name, session name and client thread
    // ID to match. An ID of zero or less is never looked up.
    auto* found = request.session_id > 0 ? engine_.FindSession(request.session_id, true, &match) : nullptr;
    auto* session = found != nullptr && found->IsServerSession() ? static_cast<TKDBServerSessionManager*>(found)
                                                                  : nullptr;
    if (session == nullptr) {
      // A found session that is not a server session was locked by the lookup, so it is unlocked
      // before the error is raised.
      if (found != nullptr) engine_.Sessions().Unlock(found);
      RaiseError(emSessionGone, {request.session_id});
    }
    session->Attach(*this, ClientInfo());
    session_id_ = session->SessionID();
    // The message limit follows the login state, so a logged-in session gets its larger limit back
    // at once.
    LimitMessages(session->LoggedIn());
    engine_.Sessions().Unlock(session);
  } catch (const EKDBException& error) {
    Refuse(rcReconnectSession, error);
    return;
  }
  comms_->SetEncryptAll(encrypted_);
}

void TKDBServerThread::ServeRequest(const TKDBServerRequest& entry, bool nested) {
  const int32_t id = session_id_;
  // No session is bound to this connection yet, and only a handshake or reconnect may come first.
  if (id == 0) RaiseError(emInvalidRequest, {});
  if (nested) CheckNestedAllowed(entry.code);
  // A nested request runs inside the outer one, which holds the session's lock already.
  TKDBEngineSessionManager* found = engine_.FindSession(id, !nested);
  if (found == nullptr || !found->IsServerSession()) {
    if (found != nullptr && !nested) engine_.Sessions().Unlock(found);
    RaiseError(emInvalidRequest, {});
  }
  auto& session = static_cast<TKDBServerSessionManager&>(*found);
  try {
    TKDBRequestContext request{entry.code, &session};
    // The handle is resolved before the login check, so an unknown handle is reported as an
    // invalid request even before login.
    if (entry.handle != hkNone) request.object = &RequestedObject(session, entry.handle);
    if (entry.needs == rnLogin && !session.LoggedIn()) RaiseError(emNotLoggedIn, {OperationName(entry.code)});
    (this->*entry.handler)(request);
  } catch (...) {
    // On failure too, only the outer call unlocks, and never after a logout has freed the session.
    if (!nested && session_id_ == id) engine_.Sessions().Unlock(&session);
    throw;
  }
  // A logout frees the session (and clears session_id_): nothing is left to unlock.
  if (!nested && session_id_ == id) engine_.Sessions().Unlock(&session);
}

TKDBHandleObject& TKDBServerThread::RequestedObject(TKDBServerSessionManager& session, TKDBHandleKind kind) {
  // The session's registry of each kind of handle, in the order of TKDBHandleKind.
  using Registry = TKDBHandleObjects& (TKDBSessionManager::*)();
  // Indexed by the kind, so hkStore picks Stores, for example; hkNone maps to nullptr and
  // therefore finds nothing.
  static constexpr Registry kRegistries[] = {nullptr,
                                             &TKDBSessionManager::Databases,
                                             &TKDBSessionManager::Stores,
                                             &TKDBSessionManager::Statements,
                                             &TKDBSessionManager::Procedures,
                                             &TKDBSessionManager::Scripts,
                                             &TKDBSessionManager::Cursors};
  // Ties the table's length to hkCursor's value, so the table and the enum up to hkCursor cannot
  // differ in length.
  static_assert(std::size(kRegistries) == hkCursor + 1);
  const Registry registry = kRegistries[kind];
  // The handle is the payload's first field; the handler reads the whole payload again.
  TKDBMemoryStream& in = comms_->Incoming();
  const int64_t start = in.GetPosition();
  const int32_t handle = in.ReadInt32();
  in.SetPosition(start);
  TKDBHandleObject* object = registry != nullptr ? (session.*registry)().Find(handle) : nullptr;
  // An unknown handle, or a kind without a registry, is an invalid request.
  if (object == nullptr) RaiseError(emInvalidRequest, {});
  return *object;
}

void TKDBServerThread::ServeLogin(const TKDBRequestContext& context) {
  TKDBServerSessionManager& session = *context.session;
  const TKDBLoginRequest request = ReadLoginRequest(comms_->Incoming());
  TKDBServerLoginRequest login;
  login.UserName = request.user_name;
  login.UserPassword = request.password;
  login.ProcessName = process_name_;
  login.ThreadID = client_thread_id_;
  login.ReleaseNumber = client_release_;
  login.BuildNumber = client_build_;
  // The host may refuse any login here; the refusal is logged with the user and the address before
  // the client is told.
  if (!engine_.DoServerSessionLogin(login)) {
    const std::string text = FormatErrorText(emLoginFailed, {kLoginNotAllowedText});
    engine_.LogServerEvent(lcError, rcLoginSession, ErrorCodeOf(emLoginFailed),
                           text + " (user " + request.user_name + ", " + address_ + ")");
    RaiseError(emLoginFailed, {kLoginNotAllowedText});
  }
  // The login prompt travels to the client while the login runs.
  session.SetLoginPrompt(
      [this](std::string& user, std::string& password, bool& go_on) { return AskLogin(user, password, go_on); });
  // The prompt is cleared on both paths, so DoLogin falls back to the local behaviour once the
  // login is over.
  try {
    session.Login(request.user_name, request.password);
  } catch (...) {
    session.SetLoginPrompt(nullptr);
    throw;
  }
  session.SetLoginPrompt(nullptr);
  // Messages get the larger stored-message limit only after a login succeeds.
  LimitMessages(true);
  engine_.DoServerSessionEvent(seLogin, session);
  comms_->Begin(0);
}

void TKDBServerThread::ServeLogout(const TKDBRequestContext& context) {
  TKDBServerSessionManager& session = *context.session;
  // Logout runs before Detach, so the seLogout record still shows the session connected;
  // Detach(false) keeps the socket open for the reply.
  session.Logout();
  // The session is freed now; the reply still goes out on this connection.
  session.Detach(false);
  engine_.CloseServerSession(session);
  // Cleared so that ServeRequest does not unlock the freed session. The message limit falls back
  // to the pre-login size.
  session_id_ = 0;
  LimitMessages(false);
  comms_->Begin(0);
}

void TKDBServerThread::ServeOpenDatabase(const TKDBRequestContext& context) {
  const auto open = ReadPayload<TKDBOpenRequest>(comms_->Incoming());
  TKDBDatabaseManager* database = context.session->OpenDatabase(open.name, open.exclusive);
  comms_->Begin(0);
  WritePayload(comms_->Outgoing(), TKDBHandlePayload{database != nullptr ? database->Handle() : 0});
}

void TKDBServerThread::ServeOpenStore(const TKDBRequestContext& context) {
  const auto open = ReadPayload<TKDBOpenRequest>(comms_->Incoming());
  TKDBStoreManager* store = context.session->OpenStore(open.name, open.exclusive);
  comms_->Begin(0);
  WritePayload(comms_->Outgoing(), TKDBHandlePayload{store != nullptr ? store->Handle() : 0});
}

void TKDBServerThread::ServeCloseDatabase(const TKDBRequestContext& context) {
  TKDBDatabaseManager* database = &ObjectOf<TKDBDatabaseManager>(context);
  context.session->CloseDatabase(database);
  comms_->Begin(0);
}

void TKDBServerThread::ServeCloseStore(const TKDBRequestContext& context) {
  TKDBStoreManager* store = &ObjectOf<TKDBStoreManager>(context);
  context.session->CloseStore(store);
  comms_->Begin(0);
}

void TKDBServerThread::ServeServerName(const TKDBRequestContext&) {
  comms_->Begin(0);
  WritePayload(comms_->Outgoing(), TKDBTextPayload{engine_.ServerName()});
}

void TKDBServerThread::ServeServerDescription(const TKDBRequestContext&) {
  comms_->Begin(0);
  WritePayload(comms_->Outgoing(), TKDBTextPayload{engine_.ServerDescription()});
}

void TKDBServerThread::ServeServerDateTime(const TKDBRequestContext&) {
  comms_->Begin(0);
  // Local time from NowTimestamp; the UTC request below differs only in which clock it reads.
  WritePayload(comms_->Outgoing(), TKDBDateTimePayload{DayFraction(NowTimestamp())});
}

void TKDBServerThread::ServeServerUTCDateTime(const TKDBRequestContext&) {
  comms_->Begin(0);
  WritePayload(comms_->Outgoing(), TKDBDateTimePayload{DayFraction(NowUTCTimestamp())});
}

// Sends the prompt with the current values, waits for a login response and writes its fields back
// through the references. Any other answer, or a lost connection, gives false.
bool TKDBServerThread::AskLogin(std::string& user, std::string& password, bool& go_on) {
  try {
    comms_->Begin(rcLoginPrompt);
    WriteLoginPrompt(comms_->Outgoing(), TKDBLoginPrompt{user, password, go_on});
    comms_->SendMessage();
    if (!AwaitCallbackAnswer(rcLoginResponse)) return false;
    const TKDBLoginResponse response = ReadLoginResponse(comms_->Incoming());
    user = response.user_name;
    password = response.password;
    go_on = response.continue_login;
    return response.result;
  } catch (const EKDBException&) {
    // A lost connection answers "no credentials".
    return false;
  }
}

// Loops until an answer arrives. A general response, a login response or answer_code ends the
// wait, but only answer_code returns true; for example, a general response while a login response
// is awaited counts as a refusal.
bool TKDBServerThread::AwaitCallbackAnswer(int32_t answer_code) {
  while (Client()->IsOpen()) {
    if (!comms_->Receive()) return false;
    const int32_t code = comms_->ReceivedCode();
    if (code == answer_code || code == rcGeneralResponse || code == rcLoginResponse) return code == answer_code;
    // A request made by the client's handler meanwhile: served inside the outer request.
    const int32_t outer = request_code_;
    // The nested Dispatch overwrites request_code_, so it is kept and restored here for the outer
    // request.
    Dispatch(true);
    request_code_ = outer;
  }
  return false;
}

void TKDBServerThread::ReleaseSession() {
  const int32_t id = session_id_;
  if (id == 0) return;
  try {
    TKDBEngineSessionManager* found = nullptr;
    // The session must be let go of: a busy lock (506) is waited out.
    while (true) {
      try {
        found = engine_.FindSession(id, true);
        break;
      } catch (const EKDBException&) {
        // Gives up once session_id_ no longer names this session.
        if (session_id_ != id) return;
      }
    }
    if (found == nullptr) return;
    auto& session = static_cast<TKDBServerSessionManager&>(*found);
    // A reconnect from another connection has taken the session over, so it is only unlocked and
    // left to its new thread.
    if (!session.AttachedTo(*this)) {
      engine_.Sessions().Unlock(found);
      return;
    }
    session.Detach();
    // A logged-in session is kept and unlocked for a later reconnect; any other is closed.
    if (session.LoggedIn()) {
      engine_.Sessions().Unlock(found);
    } else {
      engine_.CloseServerSession(session);
    }
  } catch (const std::exception& error) {
    engine_.LogServerEvent(lcError, rcDisconnectSession, kNonEngineErrorCode, error.what());
  }
  session_id_ = 0;
}

}  // namespace kdb
