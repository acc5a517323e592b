// The server side of one client session: a local session that a connection can attach to and detach
// from.
//
// A server session is created by a client's handshake and lives in the engine's session registry under
// its session ID. While a request thread serves its client the session is attached to that thread;
// when the connection ends, a session that never logged in is freed at once and a logged-in one stays
// as a dead session, which the client may take up again with a reconnect until the dead-session sweep
// removes it.
//
// Locking: everything done to a session (requests, reconnect, disconnect, removal, the sweep) runs with
// its registry entry locked. The attached thread is also guarded by a small mutex of its own, because
// DropClient (a takeover from a thread that still holds the entry lock) reads it without that lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "local/kdblocalsession.h"

namespace kdb {

class TKDBServerThread;
class TKDBServerEngineManager;

enum TKDBServerSessionEventType : int32_t {
  seOpen = 0,
  seConnect = 1,
  seLogin = 2,
  seLogout = 3,
  seDisconnect = 4,
  seClose = 5,
};

// What the host learns of a session with each event. Timestamps are the engine's (milliseconds,
// frame/kdbdatetime.h).
struct TKDBServerSession {
  int32_t SessionID = 0;
  std::string SessionName;
  std::string SessionDescription;
  int64_t CreatedOn = 0;
  int64_t LastConnectedOn = 0;
  bool Connected = false;
  bool Encrypted = false;
  std::string Address;
  std::string UserName;
  std::string ProcessName;
};

// What a client said about itself in its handshake or reconnect.
struct TKDBServerClientInfo {
  std::string address;
  int32_t thread_id = 0;
  int64_t release = 0;
  int32_t build = 0;
  bool encrypted = false;
};

// Where the session's progress, status and log texts go while a client request runs: the request
// thread sets the callbacks the client asked for (9001, 9002, 9003) for the duration of the request.
// A callback left empty is not sent. Without Progress, ClientPresent answers the progress check, so a
// long operation still stops when its client has gone.
struct TKDBClientCallbacks {
  std::function<bool(int32_t percent)> Progress;            // the client's answer: go on
  std::function<void(const std::string& text)> StatusMessage;
  std::function<void(const std::string& text)> LogMessage;
  std::function<bool()> ClientPresent;                       // the connection is still open
};

class TKDBServerSessionManager : public TKDBLocalSessionManager {
 public:
  explicit TKDBServerSessionManager(TKDBEngineManager& engine);
  ~TKDBServerSessionManager() override;

  int32_t GetClientThreadID() const override { return client_thread_id_; }
  bool IsServerSession() const override { return true; }
  // Closes the attached connection (the request thread then ends its loop and detaches).
  void DropClient() override;

  // Attaches the session to `thread` for a client described by `info`; a thread still attached is
  // detached first. requires: the entry lock.
  void Attach(TKDBServerThread& thread, const TKDBServerClientInfo& info);
  // Detaches the attached thread, closing its connection unless `close_connection` is false (a logout
  // still answers on it). Nothing when none is attached. requires: the entry lock.
  void Detach(bool close_connection = true);
  // Whether `thread` is the attached one.
  bool AttachedTo(const TKDBServerThread& thread) const;
  bool Attached() const;
  // Attached once and no longer: a dead session, which the sweep may remove.
  bool Dead() const;

  // The client's login prompt (the server's 9000 callback): answers DoLogin while set. Its result
  // false means the client gave no credentials.
  using LoginPrompt = std::function<bool(std::string& user, std::string& password, bool& go_on)>;
  void SetLoginPrompt(LoginPrompt prompt) { login_prompt_ = std::move(prompt); }
  bool DoLogin(std::string& user, std::string& password, bool& go_on) override;

  // Routes progress, status and log texts to the client (see TKDBClientCallbacks) until cleared with
  // an empty set. Texts of work done outside a routed request go to the event slots as usual.
  void SetClientCallbacks(TKDBClientCallbacks callbacks) { client_callbacks_ = std::move(callbacks); }
  bool DoProgress(int32_t percent) override;
  void DoStatusMessage(const std::string& text) override;
  void DoLogMessage(const std::string& text) override;

  // Logs out, with the seLogout event when somebody was logged in.
  void Logout() override;

  int64_t CreatedOn() const { return created_on_; }
  int64_t LastConnectedOn() const { return last_connected_on_; }
  const std::string& ClientAddress() const { return address_; }
  int64_t ClientRelease() const { return client_release_; }
  int32_t ClientBuild() const { return client_build_; }
  bool Encrypted() const { return encrypted_; }
  // The host's own object for this session (not owned).
  void*& UserObject() { return user_object_; }

  // The record handed to the host with each event.
  TKDBServerSession Record();

 protected:
  std::string ProductType() const override { return "Server"; }

 private:
  TKDBServerEngineManager& Server() const;

  int64_t created_on_ = 0;
  int64_t last_connected_on_ = 0;
  mutable std::mutex thread_mutex_;     // guards thread_
  TKDBServerThread* thread_ = nullptr;  // the attached request thread, not owned
  bool ever_attached_ = false;          // guarded by thread_mutex_; a new session is not dead yet
  std::string address_;                 // last client address
  int32_t client_thread_id_ = 0;
  int64_t client_release_ = 0;
  int32_t client_build_ = 0;
  bool encrypted_ = false;
  TKDBSessionEvents saved_events_;      // the event slots while no client is attached
  void* user_object_ = nullptr;
  LoginPrompt login_prompt_;
  TKDBClientCallbacks client_callbacks_;
};

}  // namespace kdb
