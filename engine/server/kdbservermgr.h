// The engine manager of a server: listens for clients, keeps their server sessions, sweeps dead
// sessions, schedules the configuration's jobs and reports session events to the host.
//
// Start: the base start, the log session (a system session that writes the server's log entries),
// listening (ServerAddress, ServerPort; port 0 takes a free port, see BoundPort), the dead-session timer
// (every ServerDeadSessionInterval seconds) and, with ServerRunJobs, the job session and the job timer
// (every 60 seconds). A failure to listen is logged and raised as 505 "The KestrelDB server cannot be
// started (...)". Stop undoes this in reverse order and frees every session.
//
// Settings change only while the server is stopped (408 otherwise); they are taken as given here (the
// engine component clamps them to their minimums).
//
// Hooks run on the thread that caused the event (a request thread, the timer thread or the caller);
// the host must marshal them to its user interface itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "comms/kdbsocketcomps.h"
#include "files/kdblogevent.h"
#include "frame/kdbcommon/kdbtimer.h"
#include "manager/kdbenginemgr.h"
#include "server/kdbserversession.h"

namespace kdb {

class TKDBLocalSessionManager;
class TKDBJob;

// The input of a login's host check.
struct TKDBServerLoginRequest {
  std::string UserName;
  std::string UserPassword;  // a secret: never log or show it
  std::string ProcessName;
  int32_t ThreadID = 0;
  int64_t ReleaseNumber = 0;  // fixed point, four decimals
  int32_t BuildNumber = 0;
};

class TKDBServerEngineManager : public TKDBEngineManager {
 public:
  using SessionEventHook = std::function<void(TKDBServerSessionEventType type, TKDBServerSessionManager& session)>;
  using SessionLoginHook = std::function<void(const TKDBServerLoginRequest& login, bool& allow)>;

  static constexpr uint32_t kJobInterval = 60000;       // ms between two job passes
  static constexpr uint32_t kSweepLockAttempts = 100;   // per session, 10 ms apart
  static constexpr uint32_t kJobWait = 200;              // ms between checks for running jobs at stop

  TKDBServerEngineManager();
  ~TKDBServerEngineManager() override;

  // ----- Settings (408 while active) -----
  const std::string& ServerName() const { return server_name_; }
  void SetServerName(const std::string& value);
  const std::string& ServerDescription() const { return server_description_; }
  void SetServerDescription(const std::string& value);
  const std::string& ServerAddress() const { return server_address_; }
  void SetServerAddress(const std::string& value);
  int32_t ServerPort() const { return server_port_; }
  void SetServerPort(int32_t value);
  int32_t ServerThreadCacheSize() const { return thread_cache_size_; }
  void SetServerThreadCacheSize(int32_t value);
  int32_t ServerSessionTimeout() const { return session_timeout_; }
  void SetServerSessionTimeout(int32_t seconds);
  int32_t ServerDeadSessionInterval() const { return dead_session_interval_; }
  void SetServerDeadSessionInterval(int32_t seconds);
  int32_t ServerDeadSessionExpiration() const { return dead_session_expiration_; }
  void SetServerDeadSessionExpiration(int32_t seconds);
  int32_t ServerMaxDeadSessions() const { return max_dead_sessions_; }
  void SetServerMaxDeadSessions(int32_t value);
  const std::vector<std::string>& ServerAuthorizedAddresses() const { return authorized_addresses_; }
  void SetServerAuthorizedAddresses(const std::vector<std::string>& patterns);
  const std::vector<std::string>& ServerBlockedAddresses() const { return blocked_addresses_; }
  void SetServerBlockedAddresses(const std::vector<std::string>& patterns);
  bool ServerEncryptedOnly() const { return encrypted_only_; }
  void SetServerEncryptedOnly(bool value);
  bool ServerRunJobs() const { return run_jobs_; }
  void SetServerRunJobs(bool value);
  const std::string& ServerJobCategory() const { return job_category_; }
  void SetServerJobCategory(const std::string& value);

  // ----- Hooks (set while stopped) -----
  void SetOnSessionEvent(SessionEventHook hook) { on_session_event_ = std::move(hook); }
  void SetOnSessionLogin(SessionLoginHook hook) { on_session_login_ = std::move(hook); }

  virtual void DoServerSessionEvent(TKDBServerSessionEventType type, TKDBServerSessionManager& session);
  // Whether the host lets this login go on (true without a hook).
  virtual bool DoServerSessionLogin(const TKDBServerLoginRequest& login);

  // ----- Operations for the host -----
  // The port the server listens on (0 while not listening).
  uint16_t BoundPort() const;
  // Seconds since listening started; -1 when not listening.
  int64_t UpTime() const;
  // Server sessions attached to a connection.
  int32_t ConnectedSessionCount();
  // Server sessions registered (attached or dead).
  int32_t ServerSessionCount();
  // The connection threads at this moment (all zero while not listening).
  TKDBConnectionThreadState ConnectionThreadState();
  // Detaches the session's connection (a session not logged in is also freed); false for an unknown
  // ID. Failures are logged (6).
  bool DisconnectSession(int32_t session_id);
  // Logs the session out, detaches, closes and frees it; false for an unknown ID. Failures logged (7).
  bool RemoveSession(int32_t session_id);

  // One pass of the dead-session sweep (the timer runs it every ServerDeadSessionInterval seconds).
  void CheckDeadSessions();
  // One pass of the job scheduler (the job timer runs it every 60 seconds).
  void CheckJobs();
  // Jobs found due by the scheduler since start (job execution needs the SQL layer; see CheckJobs).
  int32_t DueJobCount() const { return due_jobs_.load(); }

  // Writes a server log entry through the log session (nothing before start).
  void LogServerEvent(TKDBLogCategory category, int32_t operation, int32_t error_code, const std::string& text);

  // Frees a session that a request thread, the host or the sweep is done with (with seClose).
  // requires: the entry lock (released by the removal).
  void CloseServerSession(TKDBServerSessionManager& session);
  // The process name of the server's own sessions: computer name, ":" and process id.
  std::string OwnProcessName();

 protected:
  void DoStart() override;
  void DoStop() override;

 private:
  void StartListening();
  void StopListening();
  void StartJobs();
  void StopJobs();
  // The locked server session of `session_id`, taking it over from a thread still serving it.
  TKDBServerSessionManager* LockServerSession(int32_t session_id);
  // Sweep step: true when the session at `id` was removed (the walk starts again).
  bool SweepSession(int32_t id, int32_t& dead_count);
  void CheckModifyAllowed() const;
  TKDBLocalSessionManager* CreateSystemSession(const std::string& name, const std::string& description);

  std::string server_name_ = "KDBSrvr";
  std::string server_description_ = "KestrelDB Server";
  std::string server_address_;
  int32_t server_port_ = 12010;
  int32_t thread_cache_size_ = 10;
  int32_t session_timeout_ = 180;
  int32_t dead_session_interval_ = 30;
  int32_t dead_session_expiration_ = 300;
  int32_t max_dead_sessions_ = 64;
  std::vector<std::string> authorized_addresses_{"*"};
  std::vector<std::string> blocked_addresses_;
  bool encrypted_only_ = false;
  bool run_jobs_ = true;
  std::string job_category_;

  SessionEventHook on_session_event_;
  SessionLoginHook on_session_login_;

  std::mutex log_mutex_;                            // the log session is used by one thread at a time
  TKDBLocalSessionManager* log_session_ = nullptr;  // owned by the session registry
  std::unique_ptr<TKDBServerSocket> socket_;
  std::atomic<int64_t> start_time_{0};              // engine timestamp when listening began, 0 when not
  TKDBThreadTimer dead_session_timer_;
  std::mutex sweep_mutex_;                          // one sweep at a time
  std::mutex job_mutex_;                            // the job session is used by one pass at a time
  TKDBLocalSessionManager* job_session_ = nullptr;  // owned by the session registry
  TKDBThreadTimer job_timer_;
  std::atomic<int32_t> due_jobs_{0};
  std::set<std::string> reported_jobs_;             // due jobs already logged as not runnable
};

}  // namespace kdb
