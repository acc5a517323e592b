// The request thread of the server: serves the messages of one client connection.
//
// Per connection (ClientExecute): receive a message, dispatch it, send the reply (none for a ping,
// 800), and go on until the client goes away, stays silent longer than ServerSessionTimeout or sends
// something that cannot be read; any failure closes just this connection. A refused handshake or
// reconnect is answered and then the connection is closed. At the end the attached session is
// detached: a session that never logged in is closed and freed, a logged-in one stays as a dead
// session for a later reconnect.
//
// Dispatch: one table (server/kdbserverrequests.cpp) holds every code of the request catalogue with
// the kind of object its handle names, what it needs (the connection only: 2 handshake and 5
// reconnect; an attached session; a logged-in session) and its handler. 800 is answered by nothing.
// A request on a session runs with the session's entry lock held; the object its handle names is
// looked up in the session before the handler runs (1103 when there is none), then a request that
// needs a login is refused with 500 when nobody is logged in. Served so far: login (3), logout (4),
// opening and closing databases and stores (33, 34, 38, 39, through the session), the server's name,
// description and clock (300, 301, 303, 304), the statement requests (250 prepare, 251 execute,
// 252 free; server/kdbserverstatements.cpp) and the cursor requests (123 open table, 180-238 cursor
// operations, 184 free; server/kdbservercursors.cpp). While a statement runs, the progress, status and log
// texts the client asked for travel to it as callbacks (9001, 9002, 9003), each answered by 9999
// before the run goes on. The table's entries without a handler (some cursor operations, procedures,
// scripts, store files, user-defined requests) and codes outside the catalogue are answered with 1103.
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
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "comms/kdbcommsmgr.h"
#include "comms/kdbcursorpayloads.h"
#include "comms/kdbpayloads.h"
#include "comms/kdbrequests.h"
#include "comms/kdbsockthreads.h"
#include "frame/kdberror.h"
#include "manager/kdbstatementmgr.h"
#include "server/kdbserversession.h"

namespace kdb {

class TKDBServerEngineManager;
class TKDBServerThread;

// What a request needs before its handler runs.
enum TKDBRequestNeeds : uint8_t {
  rnConnection = 0,  // nothing but the connection: handshake and reconnect
  rnSession = 1,     // an attached session
  rnLogin = 2,       // an attached session with somebody logged in
};

// What a handler works with: the request's code, the attached session (none for rnConnection) and
// the object the request's handle names (none for hkNone).
struct TKDBRequestContext {
  int32_t code = 0;
  TKDBServerSessionManager* session = nullptr;
  TKDBHandleObject* object = nullptr;
};

// One entry of the server's request table. A null handler: a request of the catalogue that this
// server does not serve yet (1103).
struct TKDBServerRequest {
  int32_t code;
  TKDBHandleKind handle;
  TKDBRequestNeeds needs;
  void (TKDBServerThread::*handler)(const TKDBRequestContext& request);
};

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

  // The request table, ascending by code.
  static std::span<const TKDBServerRequest> Requests();
  // The entry of `code`; nullptr for a code outside the catalogue.
  static const TKDBServerRequest* FindRequest(int32_t code);

 protected:
  void ClientExecute() override;

 private:
  // One message of the loop; `nested` while the thread waits for a callback answer.
  void Dispatch(bool nested);
  // Handshake (2) and reconnect (5).
  void Handshake(const TKDBRequestContext& request);
  void Reconnect(const TKDBRequestContext& request);
  // The client's identity from its handshake or reconnect.
  void NoteClient(const TKDBClientIdentity& identity, int32_t thread_id);
  // The size of message the client may send from now on: small until its session is logged in.
  void LimitMessages(bool logged_in);
  // A request on the attached session, with the session's entry lock (a nested one runs under the
  // outer request's lock).
  void ServeRequest(const TKDBServerRequest& entry, bool nested);
  // The object of `kind` whose handle the request names first (1103 when there is none).
  TKDBHandleObject& RequestedObject(TKDBServerSessionManager& session, TKDBHandleKind kind);
  // The request's object as a `Manager` (1103 when it is another kind of object).
  template <typename Manager>
  static Manager& ObjectOf(const TKDBRequestContext& request);

  // Handlers of the request table.
  void ServeLogin(const TKDBRequestContext& request);
  void ServeLogout(const TKDBRequestContext& request);
  // Open Database / Open Store: the reply is the new object's handle.
  void ServeOpenDatabase(const TKDBRequestContext& request);
  void ServeOpenStore(const TKDBRequestContext& request);
  void ServeCloseDatabase(const TKDBRequestContext& request);
  void ServeCloseStore(const TKDBRequestContext& request);
  // kdbservertransactions.cpp
  void ServeStartTransaction(const TKDBRequestContext& request);
  void ServeCommitTransaction(const TKDBRequestContext& request);
  void ServeRollbackTransaction(const TKDBRequestContext& request);
  void ServeServerName(const TKDBRequestContext& request);
  void ServeServerDescription(const TKDBRequestContext& request);
  void ServeServerDateTime(const TKDBRequestContext& request);
  void ServeServerUTCDateTime(const TKDBRequestContext& request);
  // Statement requests. Prepare: the statement is registered in the session's Statements().
  // Execute: sets the parameter values, runs the statement with the client's callbacks routed,
  // replies the values and result fields. Free: unprepares and frees it.
  void ServePrepareStatement(const TKDBRequestContext& request);
  void ServeExecuteStatement(const TKDBRequestContext& request);
  void ServeFreeStatement(const TKDBRequestContext& request);
  // Cursor requests (kdbservercursors.cpp). Open Table: a table cursor registered in the session's
  // Cursors(). The cursor operations 180-238 share one handler; Free Cursor frees it.
  void ServeOpenTable(const TKDBRequestContext& request);
  void ServeCursor(const TKDBRequestContext& request);
  void ServeFreeCursor(const TKDBRequestContext& request);
  // What a client learns about a cursor it is handed: name, flags, columns and indexes.
  static TKDBCursorDescription DescribeCursor(TKDBCursor& cursor, bool sensitive);
  // Refuses a statement that is running (a nested request during its run).
  void CheckNotRunning(int32_t statement) const;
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

template <typename Manager>
Manager& TKDBServerThread::ObjectOf(const TKDBRequestContext& request) {
  auto* object = dynamic_cast<Manager*>(request.object);
  if (object == nullptr) RaiseError(emInvalidRequest, {});
  return *object;
}

}  // namespace kdb
