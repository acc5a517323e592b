/*
 * Implements the server session: a local session that tracks which request thread serves it and
 * sends its prompts and its progress, status and log texts to the client while callbacks for them
 * are set. It also reports connect, disconnect and logout to the server engine. Attach and Detach
 * swap the session's event slots out while no client is attached and back on the next attach,
 * stamping the time of each change. Record gathers the fields handed to the host with each event.
 */
#include "server/kdbserversession.h"

#include "comms/kdbrequests.h"
#include "server/kdbservermgr.h"
#include "server/kdbserverthread.h"

namespace kdb {

TKDBServerSessionManager::TKDBServerSessionManager(TKDBEngineManager& engine)
    : TKDBLocalSessionManager(engine, false) {
  created_on_ = engine.IssueTimestamp();
  // Both stamps start equal, so a session that has not yet connected reports its creation time as
  // its last connection.
  last_connected_on_ = created_on_;
}

TKDBServerSessionManager::~TKDBServerSessionManager() {
  std::lock_guard<std::mutex> guard(thread_mutex_);
  if (thread_ != nullptr) thread_->ClearSession();
  thread_ = nullptr;
}

TKDBServerEngineManager& TKDBServerSessionManager::Server() const {
  // Unchecked downcast; it assumes the session was made by a TKDBServerEngineManager, as the
  // request thread's handshake does.
  return static_cast<TKDBServerEngineManager&>(EngineManager());
}

void TKDBServerSessionManager::DropClient() {
  std::lock_guard<std::mutex> guard(thread_mutex_);
  // Only the socket is closed here; the request thread notices, leaves its loop and detaches the
  // session itself.
  if (thread_ != nullptr) thread_->CloseConnection();
}

bool TKDBServerSessionManager::AttachedTo(const TKDBServerThread& thread) const {
  std::lock_guard<std::mutex> guard(thread_mutex_);
  return thread_ == &thread;
}

bool TKDBServerSessionManager::Attached() const {
  std::lock_guard<std::mutex> guard(thread_mutex_);
  return thread_ != nullptr;
}

bool TKDBServerSessionManager::Dead() const {
  std::lock_guard<std::mutex> guard(thread_mutex_);
  // ever_attached_ keeps a new session from counting as dead before its first client arrives.
  return ever_attached_ && thread_ == nullptr;
}

void TKDBServerSessionManager::Attach(TKDBServerThread& thread, const TKDBServerClientInfo& info) {
  // Another thread still attached is detached, which closes its connection. Attaching the same
  // thread again skips this and keeps its connection open.
  if (Attached() && !AttachedTo(thread)) Detach();
  {
    std::lock_guard<std::mutex> guard(thread_mutex_);
    thread_ = &thread;
    ever_attached_ = true;
  }
  address_ = info.address;
  client_thread_id_ = info.thread_id;
  client_release_ = info.release;
  client_build_ = info.build;
  encrypted_ = info.encrypted;
  last_connected_on_ = EngineManager().IssueTimestamp();
  // Brings back the slots Detach put aside; at the first attach these are default slots.
  Events() = saved_events_;
  Server().LogServerEvent(lcInformation, rcConnectSession, 0,
                          "Session " + std::to_string(SessionID()) + " connected from " + address_);
  Server().DoServerSessionEvent(seConnect, *this);
}

void TKDBServerSessionManager::Detach(bool close_connection) {
  TKDBServerThread* thread = nullptr;
  {
    std::lock_guard<std::mutex> guard(thread_mutex_);
    thread = thread_;
    if (thread == nullptr) return;
    thread->ClearSession();
    if (close_connection) thread->CloseConnection();
    thread_ = nullptr;
  }
  Server().LogServerEvent(lcInformation, rcDisconnectSession, 0,
                          "Session " + std::to_string(SessionID()) + " disconnected from " + address_);
  // The slots go aside and are emptied, so events raised while no client is attached reach no
  // handler until the next Attach.
  saved_events_ = Events();
  Events() = TKDBSessionEvents{};
  last_connected_on_ = EngineManager().IssueTimestamp();
  encrypted_ = false;
  Server().DoServerSessionEvent(seDisconnect, *this);
}

bool TKDBServerSessionManager::DoLogin(std::string& user, std::string& password, bool& go_on) {
  if (login_prompt_) return login_prompt_(user, password, go_on);
  return TKDBLocalSessionManager::DoLogin(user, password, go_on);
}

bool TKDBServerSessionManager::DoProgress(int32_t percent) {
  // Answers are tried in order: the client's progress reply, else only whether the connection is
  // still open, else the local default.
  if (client_callbacks_.Progress) return client_callbacks_.Progress(percent);
  if (client_callbacks_.ClientPresent) return client_callbacks_.ClientPresent();
  return TKDBLocalSessionManager::DoProgress(percent);
}

void TKDBServerSessionManager::DoStatusMessage(const std::string& text) {
  if (client_callbacks_.StatusMessage) {
    client_callbacks_.StatusMessage(text);
    return;
  }
  TKDBLocalSessionManager::DoStatusMessage(text);
}

void TKDBServerSessionManager::DoLogMessage(const std::string& text) {
  if (client_callbacks_.LogMessage) {
    client_callbacks_.LogMessage(text);
    return;
  }
  TKDBLocalSessionManager::DoLogMessage(text);
}

void TKDBServerSessionManager::Logout() {
  // Read before the base Logout clears it, so a second logout raises no seLogout.
  const bool was_in = LoggedIn();
  TKDBLocalSessionManager::Logout();
  if (was_in) Server().DoServerSessionEvent(seLogout, *this);
}

TKDBServerSession TKDBServerSessionManager::Record() {
  TKDBServerSession record;
  record.SessionID = SessionID();
  record.SessionName = SessionName();
  record.SessionDescription = SessionDescription();
  record.CreatedOn = created_on_;
  record.LastConnectedOn = last_connected_on_;
  record.Connected = Attached();
  record.Encrypted = encrypted_;
  record.Address = address_;
  GetLoginUser(record.UserName);
  record.ProcessName = ProcessName();
  return record;
}

}  // namespace kdb
