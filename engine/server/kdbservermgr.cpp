/*
 * Runs a database engine as a network server: it listens for clients, keeps their server sessions,
 * removes dead ones on a timer and checks the configuration's jobs on a second timer. DoStart
 * builds everything in a fixed order: the log session, the listening socket, the dead-session
 * timer, then the jobs. DoStop takes it down in reverse. The log and job sessions are system
 * sessions, each used under its own mutex. Client sessions are locked through the session registry
 * and freed through CloseServerSession, which fires the seClose hook first. Each setter skips
 * CheckModifyAllowed when the value is unchanged, so re-setting the current value succeeds even
 * while active.
 */
#include "server/kdbservermgr.h"

#include <chrono>
#include <thread>

#include "comms/kdbrequests.h"
#include "frame/kdbcommon/kdbthread.h"
#include "frame/kdbdatetime.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "local/kdbjobschedule.h"
#include "local/kdblocalsession.h"
#include "server/kdbserverthread.h"

namespace kdb {

TKDBServerEngineManager::TKDBServerEngineManager() = default;

TKDBServerEngineManager::~TKDBServerEngineManager() {
  try {
    Stop();
  } catch (...) {
    // A destructor cannot report; Stop leaves the engine inactive.
  }
}

// ---------------------------------------------------------------------------------------------------
// Settings

void TKDBServerEngineManager::CheckModifyAllowed() const { Settings().CheckModifyAllowed(kModifyEngineOperation); }

// A value that SameText matches to the current one returns before the modify check, so it never
// raises.
void TKDBServerEngineManager::SetServerName(const std::string& value) {
  if (SameText(value, server_name_)) return;
  CheckModifyAllowed();
  server_name_ = value;
}

void TKDBServerEngineManager::SetServerDescription(const std::string& value) {
  if (SameText(value, server_description_)) return;
  CheckModifyAllowed();
  server_description_ = value;
}

void TKDBServerEngineManager::SetServerAddress(const std::string& value) {
  if (SameText(value, server_address_)) return;
  CheckModifyAllowed();
  server_address_ = value;
}

void TKDBServerEngineManager::SetServerPort(int32_t value) {
  if (value == server_port_) return;
  CheckModifyAllowed();
  server_port_ = value;
}

void TKDBServerEngineManager::SetServerThreadCacheSize(int32_t value) {
  if (value == thread_cache_size_) return;
  CheckModifyAllowed();
  thread_cache_size_ = value;
}

void TKDBServerEngineManager::SetServerSessionTimeout(int32_t seconds) {
  if (seconds == session_timeout_) return;
  CheckModifyAllowed();
  session_timeout_ = seconds;
}

void TKDBServerEngineManager::SetServerDeadSessionInterval(int32_t seconds) {
  if (seconds == dead_session_interval_) return;
  CheckModifyAllowed();
  dead_session_interval_ = seconds;
}

void TKDBServerEngineManager::SetServerDeadSessionExpiration(int32_t seconds) {
  if (seconds == dead_session_expiration_) return;
  CheckModifyAllowed();
  dead_session_expiration_ = seconds;
}

void TKDBServerEngineManager::SetServerMaxDeadSessions(int32_t value) {
  if (value == max_dead_sessions_) return;
  CheckModifyAllowed();
  max_dead_sessions_ = value;
}

// The vectors are compared element by element. The same patterns in a different order count as a
// change and need the engine stopped.
void TKDBServerEngineManager::SetServerAuthorizedAddresses(const std::vector<std::string>& patterns) {
  if (patterns == authorized_addresses_) return;
  CheckModifyAllowed();
  authorized_addresses_ = patterns;
}

void TKDBServerEngineManager::SetServerBlockedAddresses(const std::vector<std::string>& patterns) {
  if (patterns == blocked_addresses_) return;
  CheckModifyAllowed();
  blocked_addresses_ = patterns;
}

void TKDBServerEngineManager::SetServerEncryptedOnly(bool value) {
  if (value == encrypted_only_) return;
  CheckModifyAllowed();
  encrypted_only_ = value;
}

void TKDBServerEngineManager::SetServerRunJobs(bool value) {
  if (value == run_jobs_) return;
  CheckModifyAllowed();
  run_jobs_ = value;
}

void TKDBServerEngineManager::SetServerJobCategory(const std::string& value) {
  if (SameText(value, job_category_)) return;
  CheckModifyAllowed();
  job_category_ = value;
}

// ---------------------------------------------------------------------------------------------------
// Hooks

void TKDBServerEngineManager::DoServerSessionEvent(TKDBServerSessionEventType type,
                                                   TKDBServerSessionManager& session) {
  // Without a hook, an event is simply dropped.
  if (on_session_event_) on_session_event_(type, session);
}

// The answer starts as allowed, and the hook may only turn it off. Without a hook, every login
// goes on.
bool TKDBServerEngineManager::DoServerSessionLogin(const TKDBServerLoginRequest& login) {
  bool allow = true;
  if (on_session_login_) on_session_login_(login, allow);
  return allow;
}

// ---------------------------------------------------------------------------------------------------
// Start and stop

std::string TKDBServerEngineManager::OwnProcessName() {
  // A computer named HOST and process 1234 give "HOST:1234".
  return Environment().ComputerName() + ":" + std::to_string(Environment().ProcessID());
}

TKDBLocalSessionManager* TKDBServerEngineManager::CreateSystemSession(const std::string& name,
                                                                      const std::string& description) {
  auto* session = CreateSession<TKDBLocalSessionManager>(0, true);
  // If Connect or PushUser throws, the new session is freed before rethrowing, so the registry
  // never keeps a half-connected system session.
  try {
    session->Connect(OwnProcessName(), name, description);
    session->PushUser(session->Config()->SystemUser());
  } catch (...) {
    FreeSession(session);
    throw;
  }
  return session;
}

// The log session is created before listening so that StartListening's start or failure entry can
// be written. If StartListening throws, neither the timer nor the jobs are set up.
void TKDBServerEngineManager::DoStart() {
  TKDBEngineManager::DoStart();
  {
    std::lock_guard<std::mutex> guard(log_mutex_);
    log_session_ = CreateSystemSession("LogManager", "Log Manager Session");
  }
  StartListening();
  dead_session_timer_.SetHandler([this](TKDBThreadTimer&) { CheckDeadSessions(); });
  // An interval of 0 or below is raised to 1 second: 0 gives 1000 ms, and 30 gives 30000 ms.
  dead_session_timer_.SetInterval(static_cast<uint32_t>(std::max(dead_session_interval_, 1)) * 1000U);
  dead_session_timer_.SetEnabled(true);
  if (run_jobs_) StartJobs();
}

void TKDBServerEngineManager::DoStop() {
  // Only a failure to stop listening is deferred. The log session is still freed and the base stop
  // still runs, and the captured exception is rethrown at the end.
  std::exception_ptr failure;
  // The jobs stop first, so no job pass uses a session while the rest is torn down.
  StopJobs();
  dead_session_timer_.SetEnabled(false);
  try {
    StopListening();
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> guard(log_mutex_);
    // The log session is freed only after StopListening, so its "stopped" entry can still be
    // written.
    if (log_session_ != nullptr) FreeSession(log_session_);
    log_session_ = nullptr;
  }
  TKDBEngineManager::DoStop();
  if (failure) std::rethrow_exception(failure);
}

void TKDBServerEngineManager::StartListening() {
  try {
    // A fresh socket is built on each start. Its thread factory makes one below-normal-priority
    // TKDBServerThread per client connection, bound to this manager.
    socket_ = std::make_unique<TKDBServerSocket>();
    socket_->SetAddress(server_address_);
    socket_->SetPort(static_cast<uint16_t>(server_port_));
    socket_->SetThreadCacheSize(thread_cache_size_);
    socket_->SetOnGetThread([this](TKDBServerSocketWrapper& server, TKDBServerClientSocketWrapper* client) {
      auto* thread = new TKDBServerThread(*this, server, client);
      thread->SetPriority(TKDBThread::kPriorityBelowNormal);
      return thread;
    });
    socket_->Open();
  } catch (const std::exception& error) {
    // The half-built socket is discarded before raising, so BoundPort reports 0 and StopListening
    // does nothing for it.
    socket_.reset();
    const std::string text = FormatErrorText(emCannotStart, {"KestrelDB", "server", error.what()});
    LogServerEvent(lcError, rcStartServer, ErrorCodeOf(emCannotStart), text);
    RaiseError(emCannotStart, {"KestrelDB", "server", error.what()});
  }
  // This is reached only after Open succeeded. The port logged is the bound one, so port 0 logs
  // the port actually taken.
  start_time_ = IssueTimestamp();
  LogServerEvent(lcInformation, rcStartServer, 0,
                 "The KestrelDB server was started on port " + std::to_string(BoundPort()));
}

void TKDBServerEngineManager::StopListening() {
  if (socket_ == nullptr) return;
  // The start time is cleared before Close, so UpTime reports -1 even when closing fails.
  start_time_ = 0;
  try {
    socket_->Close();
    socket_.reset();
  } catch (const std::exception& error) {
    // The socket is dropped on failure too, so a later stop does not try to close it again.
    socket_.reset();
    const std::string text = FormatErrorText(emCannotStop, {"KestrelDB", "server", error.what()});
    LogServerEvent(lcError, rcStopServer, ErrorCodeOf(emCannotStop), text);
    RaiseError(emCannotStop, {"KestrelDB", "server", error.what()});
  }
  LogServerEvent(lcInformation, rcStopServer, 0, "The KestrelDB server was stopped");
}

uint16_t TKDBServerEngineManager::BoundPort() const { return socket_ != nullptr ? socket_->BoundPort() : 0; }

int64_t TKDBServerEngineManager::UpTime() const {
  // Timestamps are in thousandths of a second and truncated to whole seconds: a difference of
  // 65500 gives 65.
  const int64_t started = start_time_.load();
  if (started == 0) return -1;
  return (const_cast<TKDBServerEngineManager*>(this)->IssueTimestamp() - started) / 1000;
}

// ---------------------------------------------------------------------------------------------------
// Log

void TKDBServerEngineManager::LogServerEvent(TKDBLogCategory category, int32_t operation, int32_t error_code,
                                             const std::string& text) {
  // Before start and after stop there is no log session, and entries are silently dropped. The
  // mutex keeps the log session to one writer.
  std::lock_guard<std::mutex> guard(log_mutex_);
  if (log_session_ == nullptr) return;
  log_session_->LogEvent(category, LogFunctionOfOperation(operation), error_code, text);
}

// ---------------------------------------------------------------------------------------------------
// Sessions

int32_t TKDBServerEngineManager::ConnectedSessionCount() {
  int32_t count = 0;
  int32_t position = 0;
  // NextSession advances position through the registry without locking. The count is a snapshot
  // and may be stale once returned.
  while (TKDBEngineSessionManager* session = NextSession(position, false)) {
    // Only a flag is read: the attached thread is guarded by the session's own mutex.
    if (session->IsServerSession() && static_cast<TKDBServerSessionManager*>(session)->Attached()) ++count;
  }
  return count;
}

int32_t TKDBServerEngineManager::ServerSessionCount() {
  int32_t count = 0;
  int32_t position = 0;
  while (TKDBEngineSessionManager* session = NextSession(position, false)) {
    if (session->IsServerSession()) ++count;
  }
  return count;
}

TKDBConnectionThreadState TKDBServerEngineManager::ConnectionThreadState() {
  return socket_ != nullptr ? socket_->Wrapper().ConnectionThreadState() : TKDBConnectionThreadState{};
}

TKDBServerSessionManager* TKDBServerEngineManager::LockServerSession(int32_t session_id) {
  TKDBSessionMatch take_over{"", "", 0, true};
  // FindSession returns the session locked. A non-server session is unlocked again, so a caller
  // holds a lock only on a server session it received.
  TKDBEngineSessionManager* found = FindSession(session_id, true, &take_over);
  if (found == nullptr) return nullptr;
  if (!found->IsServerSession()) {
    Sessions().Unlock(found);
    return nullptr;
  }
  return static_cast<TKDBServerSessionManager*>(found);
}

void TKDBServerEngineManager::CloseServerSession(TKDBServerSessionManager& session) {
  DoServerSessionEvent(seClose, session);
  FreeSession(&session);
}

// A session still logged in is only detached and unlocked, so it stays registered. A session not
// logged in is closed and freed. Only EKDBException failures are logged; any other exception
// passes through unlogged.
bool TKDBServerEngineManager::DisconnectSession(int32_t session_id) {
  try {
    TKDBServerSessionManager* session = LockServerSession(session_id);
    if (session == nullptr) return false;
    session->Detach();
    if (session->LoggedIn()) {
      Sessions().Unlock(session);
    } else {
      CloseServerSession(*session);
    }
    return true;
  } catch (const EKDBException& error) {
    LogServerEvent(lcError, rcDisconnectSession, error.ErrorCode(), error.ErrorMessage());
    throw;
  }
}

bool TKDBServerEngineManager::RemoveSession(int32_t session_id) {
  try {
    TKDBServerSessionManager* session = LockServerSession(session_id);
    if (session == nullptr) return false;
    // The order is logout, detach, then close. CloseServerSession frees the session, which
    // releases the lock taken by LockServerSession.
    session->Logout();
    session->Detach();
    CloseServerSession(*session);
    return true;
  } catch (const EKDBException& error) {
    LogServerEvent(lcError, rcCloseSession, error.ErrorCode(), error.ErrorMessage());
    throw;
  }
}

// ---------------------------------------------------------------------------------------------------
// Dead-session sweep

bool TKDBServerEngineManager::SweepSession(int32_t id, int32_t& dead_count) {
  // A first, unlocked lookup filters out missing and non-server entries cheaply. A lock that
  // cannot be taken throws a plain runtime_error, which ends the whole pass in CheckDeadSessions.
  TKDBEngineSessionManager* found = FindSession(id, false);
  if (found == nullptr || !found->IsServerSession()) return false;
  // Locked with a few attempts only: a busy session ends this sweep; the next one starts afresh.
  if (!Sessions().Lock(id, kSweepLockAttempts, kSessionLockWait)) throw std::runtime_error("busy");
  // The lookup is repeated under the lock because the session may have been removed between the
  // first lookup and the lock.
  found = FindSession(id, false);
  if (found == nullptr || !found->IsServerSession()) {
    Sessions().Unlock(id);
    return false;
  }
  auto& session = static_cast<TKDBServerSessionManager&>(*found);
  if (!session.Dead()) {
    Sessions().Unlock(id);
    return false;
  }
  // dead_count counts dead sessions seen so far in this walk. A dead session is removed when it
  // pushes the count above max_dead_sessions_ or has been idle longer than the expiration. With an
  // expiration of 300, an idle time of 301 s expires, 300 does not, and 0 turns expiry off.
  ++dead_count;
  const int64_t idle_seconds = (IssueTimestamp() - session.LastConnectedOn()) / 1000;
  const bool expired = dead_session_expiration_ > 0 && idle_seconds > dead_session_expiration_;
  if (dead_count <= max_dead_sessions_ && !expired) {
    Sessions().Unlock(id);
    return false;
  }
  try {
    session.Logout();
    CloseServerSession(session);
  } catch (const EKDBException& error) {
    LogServerEvent(lcError, rcCloseSession, error.ErrorCode(), error.ErrorMessage());
    // The session may already be gone after a failed close, so it is unlocked only if it is still
    // found.
    if (FindSession(id, false) != nullptr) Sessions().Unlock(id);
    return false;
  }
  return true;
}

void TKDBServerEngineManager::CheckDeadSessions() {
  // The mutex keeps timer passes and direct calls from overlapping.
  std::lock_guard<std::mutex> guard(sweep_mutex_);
  try {
    int32_t dead_count = 0;
    int32_t position = 0;
    while (NextSession(position, false) != nullptr) {
      if (SweepSession(position, dead_count)) {
        // After a removal the walk restarts with the count reset. With a maximum of 2 and four
        // dead sessions that have not expired, the third is removed, then the third of the
        // remaining three, leaving 2.
        position = 0;
        dead_count = 0;
      }
    }
  } catch (const EKDBException& error) {
    LogServerEvent(lcError, rcCheckDeadSessions, error.ErrorCode(), error.ErrorMessage());
  } catch (const std::exception&) {
    // A session that stayed busy: the next interval starts again from the beginning.
  }
}

// ---------------------------------------------------------------------------------------------------
// Jobs

void TKDBServerEngineManager::StartJobs() {
  {
    std::lock_guard<std::mutex> guard(job_mutex_);
    // Clearing the reported set means each start reports a due job again once.
    job_session_ = CreateSystemSession("JobManager", "Job Manager Session");
    reported_jobs_.clear();
  }
  job_timer_.SetHandler([this](TKDBThreadTimer&) { CheckJobs(); });
  job_timer_.SetInterval(kJobInterval);
  job_timer_.SetEnabled(true);
}

void TKDBServerEngineManager::StopJobs() {
  // The timer is disabled before taking the lock, so the lock then waits only for a pass already
  // running before the job session is freed.
  job_timer_.SetEnabled(false);
  std::lock_guard<std::mutex> guard(job_mutex_);
  if (job_session_ != nullptr) FreeSession(job_session_);
  job_session_ = nullptr;
}

void TKDBServerEngineManager::CheckJobs() {
  std::lock_guard<std::mutex> guard(job_mutex_);
  if (job_session_ == nullptr) return;
  try {
    TKDBConfigManager& config_manager = *job_session_->ConfigManager();
    // The configuration is read-locked only while due names are collected, and EndRead runs on
    // both the normal and the failure path. An empty job_category_ matches every job.
    config_manager.BeginRead();
    std::vector<std::string> due;
    try {
      const TKDBJobs& jobs = job_session_->Config()->Jobs();
      const int64_t now = NowTimestamp();
      for (int32_t i = 0; i < jobs.Count(); ++i) {
        const TKDBJob& job = jobs.At(i);
        if (!job_category_.empty() && !SameText(job_category_, job.Schedule().category)) continue;
        if (IsJobDue(job.Schedule(), now)) due.push_back(job.Name());
      }
    } catch (...) {
      config_manager.EndRead();
      throw;
    }
    config_manager.EndRead();
    // Running a job means running its SQL routine, which this engine cannot do yet: a due job is
    // counted and reported once per server run instead of being started.
    for (const std::string& name : due) {
      // The counter grows on every pass in which a job is due, while the log entry is written only
      // the first time its name enters reported_jobs_.
      ++due_jobs_;
      if (!reported_jobs_.insert(name).second) continue;
      LogServerEvent(lcError, rcExecuteJob, kNonEngineErrorCode,
                     "The job " + name + " is due but this server cannot run jobs");
    }
  } catch (const EKDBException& error) {
    LogServerEvent(lcError, rcExecuteJob, error.ErrorCode(), error.ErrorMessage());
  }
}

}  // namespace kdb
