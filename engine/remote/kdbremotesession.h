// The client side of a server session: TKDBRemoteSessionManager does what a local session does by
// sending requests to a server over one TCP connection.
//
// Life: Connect (TCP connection and handshake; the server creates its session) -> Login (the ping timer
// starts) -> requests -> Logout (the server frees its session) -> Disconnect. A lost connection leaves
// the object logged in but not connected: the next request reconnects (after the application's consent
// through the reconnect hook) and resumes the same server session; a request that fails on the
// connection is sent once more after the reconnect. When the server no longer knows the session (it
// was restarted, or swept the session away) the reconnect fails with 1107 and the object forgets the
// server session: it is then connected to nothing and logged out, and the next Login starts a new
// server session on a new connection.
//
// Every request holds the session's entry lock from sending to the final reply (the ping timer only
// pings when it gets the lock at once), except while an application handler answers a callback of the
// server (login prompt, progress, texts, debugger events): the lock is released meanwhile so that the
// handler may make requests itself.
//
// Errors: 1100 the connection cannot be made; 1101 the connection was lost, timed out or the reconnect
// was declined; EKDBAbortException after the application asked not to be asked again; 506 the session
// lock was not obtained within (timeout + timeout / 10) / 10 attempts of 10 ms; a server's error
// reply is raised with its code and text. Settings change only while disconnected (408).
//
// Traces never carry a password or a key: a login's trace text is the user name only, and the
// password literals of SQL texts are masked (remote/kdbtracetext.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "comms/kdbcommsmgr.h"
#include "comms/kdbcursorpayloads.h"
#include "comms/kdbpayloads.h"
#include "comms/kdbsocketcomps.h"
#include "frame/kdbcommon/kdbtimer.h"
#include "manager/kdbsessionmgr.h"

namespace kdb {

class TKDBRemoteSessionManager;

// One message as the trace hook sees it.
struct TKDBRemoteTrace {
  int64_t DateTime = 0;        // engine timestamp of the end of the transfer
  uint32_t Elapsed = 0;        // milliseconds the transfer took
  int32_t Compression = 0;     // the compression field of the message
  int32_t RequestCode = 0;     // the request being served
  int32_t ReplyCode = -1;      // -1 for a message sent
  int64_t MessageSize = 0;     // bytes on the wire
  std::string OperationName;   // of the request code
  std::string Text;            // the name or SQL text the request carries; never a password
};

// A database of the server, opened through a remote session.
class TKDBRemoteDatabaseManager : public TKDBDatabaseManager {
 public:
  TKDBRemoteDatabaseManager(TKDBRemoteSessionManager& session, int32_t server_handle)
      : session_(session), server_handle_(server_handle) {}
  int32_t ServerHandle() const { return server_handle_; }
  // Closes the server's database (errors swallowed: the connection may be gone).
  void Close() override;
  TKDBStatementManager* PrepareStatement(const std::string& sql) override;
  // Request 123: a TKDBRemoteCursor on the server's table cursor, registered in the session's
  // Cursors().
  TKDBCursor* OpenTableCursor(const std::string& table, bool read_only) override;
  // Registers a cursor the server opened (a table cursor or a statement's result cursor) in the
  // session's Cursors(); when the registry is full the server's cursor is freed and the error passes.
  TKDBCursor* AddCursor(int32_t server_handle, std::string name, TKDBCursorDescription description,
                        const TKDBCursorState& state);
  // Requests 40-42: the server's database manager runs the transaction (a server of a release before
  // 2.03 does not receive the timeout). The server always flushes a commit.
  void StartTransaction(const std::vector<std::string>& tables, int32_t timeout) override;
  void Commit(bool flush) override;
  void Rollback() override;

 private:
  TKDBRemoteSessionManager& session_;
  int32_t server_handle_;
};

// A store of the server, opened through a remote session.
class TKDBRemoteStoreManager : public TKDBStoreManager {
 public:
  TKDBRemoteStoreManager(TKDBRemoteSessionManager& session, int32_t server_handle, std::string name)
      : session_(session), server_handle_(server_handle), name_(std::move(name)) {}
  int32_t ServerHandle() const { return server_handle_; }
  const std::string& StoreName() const override { return name_; }
  void Close() override;
  // Store file transfers are not part of this client yet: raises 1306.
  std::unique_ptr<TKDBStream> OpenStoreFile(const std::string& file_name, bool for_writing) override;

 private:
  TKDBRemoteSessionManager& session_;
  int32_t server_handle_;
  std::string name_;
};

class TKDBRemoteSessionManager : public TKDBEngineSessionManager {
 public:
  using TimeoutHook = std::function<void(TKDBRemoteSessionManager&, bool& stay_connected)>;
  using ReconnectHook = std::function<void(TKDBRemoteSessionManager&, bool& go_on, bool& stop_asking)>;
  using ProgressHook = std::function<void(TKDBRemoteSessionManager&, int64_t bytes, int32_t percent)>;
  using TraceHook = std::function<void(TKDBRemoteSessionManager&, const TKDBRemoteTrace& trace)>;
  // Writes a request's payload, or reads a reply's.
  using PayloadWriter = std::function<void(TKDBMemoryStream& out)>;
  using PayloadReader = std::function<void(TKDBMemoryStream& in)>;

  static constexpr uint32_t kLockWait = 10;  // ms between attempts at the session lock

  explicit TKDBRemoteSessionManager(TKDBEngineManager& engine);
  // Disconnects first.
  ~TKDBRemoteSessionManager() override;

  // ----- Settings (408 while connected) -----
  const std::string& RemoteHost() const { return host_; }
  void SetRemoteHost(const std::string& value);
  const std::string& RemoteAddress() const { return address_; }
  void SetRemoteAddress(const std::string& value);
  int32_t RemotePort() const { return port_; }
  void SetRemotePort(int32_t value);
  const std::string& RemoteService() const { return service_; }
  void SetRemoteService(const std::string& value);
  bool RemoteTrace() const { return trace_; }
  void SetRemoteTrace(bool value);
  bool RemoteEncryption() const { return encryption_; }
  void SetRemoteEncryption(bool value);
  int32_t RemoteCompression() const { return compression_; }
  // 0..9 (1200 otherwise).
  void SetRemoteCompression(int32_t value);
  int32_t RemoteTimeout() const { return timeout_; }
  void SetRemoteTimeout(int32_t seconds);
  bool RemotePing() const { return ping_; }
  void SetRemotePing(bool value);
  int32_t RemotePingInterval() const { return ping_interval_; }
  void SetRemotePingInterval(int32_t seconds);
  // Attempts at the session lock: (timeout + timeout / 10) / 10.
  uint32_t LockAttempts() const;

  // ----- Hooks (set before Connect) -----
  void SetOnTimeout(TimeoutHook hook) { on_timeout_ = std::move(hook); }
  void SetOnReconnect(ReconnectHook hook) { on_reconnect_ = std::move(hook); }
  void SetOnSendProgress(ProgressHook hook) { on_send_progress_ = std::move(hook); }
  void SetOnReceiveProgress(ProgressHook hook) { on_receive_progress_ = std::move(hook); }
  void SetOnTrace(TraceHook hook) { on_trace_ = std::move(hook); }

  // ----- Session -----
  // Connects and shakes hands; on failure everything is closed again and the error passes on.
  void Connect(const std::string& process_name, const std::string& session_name,
               const std::string& session_description) override;
  // Logs out (quietly), closes the connection and frees the connection objects.
  void Disconnect() override;
  // Request 3; the ping timer starts afterwards. A 501 reply while encryption is on reads
  // "Login failed (The user name or password is incorrect)".
  void Login(const std::string& user, const std::string& password) override;
  // Request 4 (errors swallowed); the server frees its session and the connection is closed.
  void Logout() override;
  void GetLoginUser(std::string& name) override;
  void GetCollationName(int32_t collation_id, std::string& name) override;
  TKDBDatabaseManager* OpenDatabase(const std::string& name, bool exclusive) override;
  // Request 34; the statements and cursors of the database are freed here too, as the server frees
  // its own.
  void CloseDatabase(TKDBDatabaseManager*& database) override;
  TKDBStoreManager* OpenStore(const std::string& name, bool exclusive) override;
  void CloseStore(TKDBStoreManager*& store) override;
  // Frees the server's cursor (184, errors swallowed), then the cursor.
  void FreeCursor(TKDBCursor*& cursor) override;

  bool LoggedIn() const { return logged_in_.load(); }
  // The connection is open and the handshake was answered.
  bool LinkOpen() const;
  int32_t ServerSessionID() const { return server_session_id_; }
  int64_t ServerRelease() const { return server_release_; }
  int32_t ServerBuild() const { return server_build_; }
  const std::string& ServerProduct() const { return server_product_; }

  // ----- Server information -----
  std::string GetServerName();
  std::string GetServerDescription();
  // Day fractions counted from 1899-12-30.
  double GetServerDateTime();
  double GetServerUTCDateTime();
  // Sends a keep-alive (800, no reply) under the session lock, reconnecting first when needed.
  void Ping();

  // Sends one request and reads its reply (see the header comment). `trace_text` goes into traces.
  void Request(int32_t code, const PayloadWriter& write, const PayloadReader& read,
               const std::string& trace_text = {});

 protected:
  virtual bool DoRemoteTimeout();
  virtual void DoRemoteSendProgress(int64_t bytes, int32_t percent);
  virtual void DoRemoteReceiveProgress(int64_t bytes, int32_t percent);
  virtual void DoRemoteTrace(const TKDBRemoteTrace& trace);
  // Asks the application whether to reconnect; false when no hook is set.
  virtual bool DoRemoteReconnect(bool& go_on, bool& stop_asking);
  [[noreturn]] virtual void RaiseConnectError(const std::string& text);
  [[noreturn]] virtual void RaiseConnectionLost(const std::string& text, bool cancelled);
  virtual void OpenConnection();
  virtual void CloseConnection();

 private:
  void CheckDisconnected();
  // Sets a connection setting: nothing when the value is the same (a text ignoring case), 408 while
  // connected.
  template <typename T>
  void ChangeSetting(T& setting, const T& value);
  std::string ServerText() const;
  void CreateConnectionObjects();
  void FreeConnectionObjects();
  void ConnectSocket();
  // The reconnect handshake (5), or a new handshake when the server session is gone.
  void Reconnect();
  void Handshake();
  // What the handshake and the reconnect say about this client.
  TKDBClientIdentity ClientIdentity() const;
  // Sends a handshake or reconnect unenciphered and reads its reply; a refusal closes the connection
  // and raises the reply's error (after forgetting the server session when a reconnect finds it gone).
  void ExchangeUnenciphered(int32_t code, const PayloadWriter& write, const PayloadReader& read);
  // Open Database / Open Store: the server's handle of the opened object.
  int32_t RequestOpen(int32_t code, const std::string& name, bool exclusive);
  // A request without payload whose reply is one value (`Reply` a TKDBSingleValue).
  template <typename Reply>
  auto RequestValue(int32_t code);
  // Waits for the final reply to the message just sent, answering callbacks.
  void AwaitReply(int32_t code);
  // Receives one message; false when the wait ended without one.
  bool ReceiveTraced(int32_t code);
  void SendTraced(int32_t code, const std::string& trace_text);
  void AnswerCallback(int32_t callback);
  void RaiseReply(int32_t reply_code);
  void LockSession();
  void ForgetServerSession();
  void StartPing();
  void StopPing();
  void PingTick();

  std::string host_;
  std::string address_ = "127.0.0.1";
  int32_t port_ = 12010;
  std::string service_;
  bool trace_ = false;
  bool encryption_ = false;
  int32_t compression_ = 0;
  int32_t timeout_ = 180;
  bool ping_ = true;
  int32_t ping_interval_ = 60;
  int32_t client_thread_id_ = 0;

  std::unique_ptr<TKDBClientSocket> socket_;
  std::unique_ptr<TKDBClientCommsManager> comms_;
  std::unique_ptr<TKDBThreadTimer> ping_timer_;

  int64_t server_release_ = 0;
  int32_t server_build_ = 0;
  std::string server_product_;
  int32_t server_session_id_ = 0;

  bool link_open_ = false;            // handshake answered on the current socket
  std::atomic<bool> logged_in_{false};
  bool stop_asking_ = false;
  bool pinging_ = false;
  std::string login_user_;
  uint32_t transfer_start_ = 0;       // tick count at the start of a traced transfer

  TimeoutHook on_timeout_;
  ReconnectHook on_reconnect_;
  ProgressHook on_send_progress_;
  ProgressHook on_receive_progress_;
  TraceHook on_trace_;
};

}  // namespace kdb
