// The request thread of the server: serves the messages of one client connection.
//
// Per connection (ClientExecute): receive a message, dispatch it, send the reply (none for a ping,
// 800), and go on until the client goes away, stays silent longer than ServerSessionTimeout or sends
// something that cannot be read; any failure closes just this connection. A refused handshake or
// reconnect is answered and then the connection is closed. At the end the attached session is
// detached: a session that never logged in is closed and freed, a logged-in one stays as a dead
// session for a later reconnect.
//
// Dispatch: 2 handshake (a new server session), 5 reconnect (an existing session by ID), 800 nothing;
// every other code runs with the attached session's entry lock held (1103 without a session).
// Served here: login (3), logout (4), opening and closing databases and stores (33, 34, 38, 39, through
// the session), the server's name, description and clock (300, 301, 303, 304), and the statement
// requests (250 prepare, 251 execute, 252 free; server/kdbserverstatements.cpp). While a statement
// runs, the progress, status and log texts the client asked for travel to it as callbacks (9001,
// 9002, 9003), each answered by 9999 before the run goes on. Every other code is answered with 1103:
// the rest of the catalogue (transactions, cursors, procedures, scripts, store files, user-defined
// requests) is not served yet, with or without a valid handle, and other codes are no requests.
// While the server asks the client something (the login prompt, 9000) it reads messages until the
// answer comes, serving requests that arrive meanwhile as nested requests.
//
// Memory: until the connection's session is logged in, a message (inflated or not) may hold at most
// kPreLoginMessageSize bytes, enough for any handshake, login, reconnect, login answer or server
// information request; a larger one closes the connection. After the login the protocol's maximum
// applies. The message buffers live as long as the connection: an idle thread holds none.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comms/kdbcommsmgr.h"
#include "comms/kdbsockthreads.h"
#include "frame/kdberror.h"
#include "manager/kdbstatementmgr.h"
#include "server/kdbserversession.h"

namespace kdb {

class TKDBServerEngineManager;

class TKDBServerThread : public TKDBServerClientThread {
 public:
  // The largest message a client may send before its session is logged in.
  static constexpr int64_t kPreLoginMessageSize = 16384;

  TKDBServerThread(TKDBServerEngineManager& engine, TKDBServerSocketWrapper& server,
                   TKDBServerClientSocketWrapper* first_client);
  ~TKDBServerThread() override;

  // The session attached to the current connection (0 none).
  int32_t SessionID() const { return session_id_; }
  // Closes the current connection; safe from any thread while the connection is being served.
  void CloseConnection();
  // Forgets the attached session (it was detached by somebody else).
  void ClearSession() { session_id_ = 0; }
  int64_t BufferBytes() const override;

 protected:
  void ClientExecute() override;

 private:
  // One message of the loop; `nested` while the thread waits for a callback answer.
  void Dispatch(bool nested);
  void Handshake();
  void Reconnect();
  // The size of message the client may send from now on: small until its session is logged in.
  void LimitMessages(bool logged_in);
  void ServeRequest(int32_t code, bool nested);
  void ServeSessionRequest(TKDBServerSessionManager& session, int32_t code);
  void ServeLogin(TKDBServerSessionManager& session);
  void ServeLogout(TKDBServerSessionManager& session);
  // Open Database / Open Store: str name, byte exclusive; the reply is the new object's handle.
  void ServeOpen(const std::function<TKDBHandleObject*(const std::string&, bool)>& open);
  // The object of `registry` whose handle the request names next (1103 when there is none).
  template <typename Manager>
  Manager& RequestedObject(TKDBHandleObjects& registry);
  void ServeServerInfo(int32_t code);
  // Statement requests. Prepare: i32 database, str SQL; the statement is registered in the session's
  // Statements(). Execute: sets the parameter values, runs the statement with the client's callbacks
  // routed, replies the values and result fields. Free: unprepares and frees it.
  void ServePrepareStatement(TKDBServerSessionManager& session);
  void ServeExecuteStatement(TKDBServerSessionManager& session);
  void ServeFreeStatement(TKDBServerSessionManager& session);
  // The registered statement of `handle` (1103 when there is none).
  TKDBStatementManager& RequestedStatement(TKDBServerSessionManager& session, int32_t handle);
  // The callbacks a run sends to the client, as the client asked for them.
  TKDBClientCallbacks ClientCallbacks(bool want_progress, bool want_status, bool want_log);
  // Sends 9001 and returns the client's answer (false when the client is gone).
  bool SendProgressCallback(int32_t percent);
  // Sends 9002 or 9003 and waits for the answer (nothing when the client is gone).
  void SendTextCallback(int32_t code, const std::string& text);
  // A request that arrives while the thread waits for a callback answer must not free what the
  // outer request is using: a logout, a database close, or a free of a statement that is running.
  void CheckNestedAllowed(int32_t code) const;

  // Sends the login prompt (9000) and waits for its answer (9998); false when the client gives none.
  bool AskLogin(std::string& user, std::string& password, bool& go_on);
  // Waits for the answer to a callback, serving nested requests; false when the connection ended.
  bool AwaitCallbackAnswer(int32_t answer_code);
  void BeginErrorReply(const std::exception& error);
  // Handshake or reconnect refused: the reply is the error and the connection closes after it.
  void Refuse(int32_t operation, const EKDBException& error);
  // Checks done for handshake and reconnect (1105 encryption required, 1104 address blocked).
  void CheckClientAllowed(bool encrypted);
  TKDBServerClientInfo ClientInfo() const;
  // End of the connection: detach the session; close and free it when nobody logged in.
  void ReleaseSession();

  TKDBServerEngineManager& engine_;
  std::unique_ptr<TKDBServerCommsManager> comms_;  // while a connection is served
  std::atomic<int32_t> session_id_{0};
  std::mutex connection_mutex_;     // guards the use of the connection from other threads
  bool serving_ = false;             // a connection is being served (guarded by connection_mutex_)
  bool refuse_ = false;              // close the connection after the reply
  std::string address_;              // the client's address
  int64_t client_release_ = 0;
  int32_t client_build_ = 0;
  std::string process_name_;
  std::string session_name_;
  int32_t client_thread_id_ = 0;
  bool encrypted_ = false;           // the client asked for encryption
  int32_t request_code_ = 0;         // the request being served
  std::vector<int32_t> running_statements_;  // handles of statements being executed, outermost first
};

}  // namespace kdb
