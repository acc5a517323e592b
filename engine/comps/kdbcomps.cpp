/*
 * Implements the engine component. Every TKDBEngine is a view of one process-wide
 * TKDBEngineInstance, which the first Acquire creates and which is deleted when Release drops the
 * user count to zero. Setters go through Change, which ignores an equal value and otherwise
 * requires a stopped engine before writing the instance's copy of the setting. These copies reach
 * the manager only through PushSettings during Start. Start and Stop call the notify handlers
 * around the manager's own start and stop, and Stop first runs the disconnect callbacks that
 * sessions registered.
 */
#include "comps/kdbcomps.h"

#include <algorithm>

#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "frame/kdbversion.h"
#include "manager/kdbenvironment.h"
#include "server/kdbservermgr.h"

namespace kdb {

namespace {

// Guards `instance` and `instance_users`, which change together only under this lock.
std::mutex instance_mutex;
TKDBEngineInstance* instance = nullptr;
int32_t instance_users = 0;

// Adds a leading dot when one is missing: "log" becomes ".log", ".log" stays as it is, and an
// empty value becomes ".".
std::string Dotted(const std::string& value) { return !value.empty() && value[0] == '.' ? value : "." + value; }

// Order matters and each pair is compared with SameText, so {"a","B"} equals {"A","b"} but not
// {"B","a"}.
bool SameLists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameText(a[i], b[i])) return false;
  }
  return true;
}

// Runs `action` and passes any failure on in the component's form.
template <typename Action>
void Wrapped(Action action) {
  // Abort, misuse and engine errors are rethrown unchanged. EKDBDatabaseError needs its own clause
  // because it derives from std::runtime_error and would otherwise be wrapped by the last clause.
  // Exceptions not derived from std::exception pass through uncaught.
  try {
    action();
  } catch (const EKDBAbortException&) {
    throw;
  } catch (const EKDBDatabaseError&) {
    throw;
  } catch (const EKDBError&) {
    throw;
  } catch (const std::exception& error) {
    throw EKDBError::Wrap(error);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// TKDBEngineInstance

TKDBEngineInstance& TKDBEngineInstance::Acquire() {
  std::lock_guard<std::mutex> guard(instance_mutex);
  if (instance == nullptr) instance = new TKDBEngineInstance();
  ++instance_users;
  return *instance;
}

void TKDBEngineInstance::Release() {
  // The last user deletes the instance after leaving the lock. The destructor's manager stop
  // therefore runs without instance_mutex held, and a concurrent Acquire can build a new instance
  // meanwhile.
  TKDBEngineInstance* freed = nullptr;
  {
    std::lock_guard<std::mutex> guard(instance_mutex);
    if (--instance_users > 0) return;
    freed = instance;
    instance = nullptr;
  }
  delete freed;
}

TKDBEngineInstance::TKDBEngineInstance() {
  // The temp path is set before the manager exists; it reaches the manager only when PushSettings
  // copies settings_ at start.
  settings_.SetTempTablesPath(TKDBEnvironment::SystemTempPath());
  CreateManager();
}

TKDBEngineInstance::~TKDBEngineInstance() {
  try {
    manager_->Stop();
  } catch (...) {
    // A destructor cannot report; the manager is inactive afterwards.
  }
}

void TKDBEngineInstance::CheckStopped() const {
  if (Started()) throw EKDBDatabaseError(std::string(kEngineStartedText));
}

void TKDBEngineInstance::CheckStarted() const {
  if (!Started()) throw EKDBDatabaseError(std::string(kEngineNotStartedText));
}

TKDBServerEngineManager* TKDBEngineInstance::ServerManager() {
  // The cast relies on CreateManager building a TKDBServerEngineManager exactly when engine_type_
  // is etServer.
  return engine_type_ == etServer ? static_cast<TKDBServerEngineManager*>(manager_.get()) : nullptr;
}

void TKDBEngineInstance::SetEngineType(TKDBEngineType type) {
  // An equal type returns before the stopped check, so it is accepted while started.
  if (type == engine_type_) return;
  CheckStopped();
  engine_type_ = type;
  // Settings survive the new manager because they live in the instance and are pushed at the next
  // start.
  CreateManager();
}

void TKDBEngineInstance::CreateManager() {
  // The old manager is freed before the new one is built.
  manager_.reset();
  if (engine_type_ == etServer) {
    auto server = std::make_unique<TKDBServerEngineManager>();
    // Hooks are bound before the manager is stored, so it has them from its first start.
    BindServerHooks(*server);
    manager_ = std::move(server);
  } else {
    manager_ = std::make_unique<TKDBEngineManager>();
  }
}

void TKDBEngineInstance::BindServerHooks(TKDBServerEngineManager& server) {
  server.SetOnSessionEvent([this](TKDBServerSessionEventType type, TKDBServerSessionManager& session) {
    const auto entry = handlers_.OnServerSessionEvent.Get();
    // The event is dropped when no handler is set or its component is gone; Notify instead falls
    // back to the calling view.
    if (entry == nullptr || entry->sender == nullptr) return;
    // One record serves every event; request threads take turns with it.
    std::lock_guard<std::mutex> guard(record_mutex_);
    // The copy and the handler call both happen under the lock, because the handler reads record_
    // by reference.
    record_ = session.Record();
    entry->handler(*entry->sender, type, record_, session.UserObject());
  });
  server.SetOnSessionLogin([this](const TKDBServerLoginRequest& login, bool& allow) {
    // Logins pass by default: with no handler, or with one whose component is gone, every login is
    // allowed.
    allow = true;
    const auto entry = handlers_.OnServerSessionLogin.Get();
    if (entry == nullptr || entry->sender == nullptr) return;
    entry->handler(*entry->sender, login.UserName, login.UserPassword, login.ProcessName, login.ThreadID,
                   login.ReleaseNumber, login.BuildNumber, allow);
  });
}

void TKDBEngineInstance::PushSettings() {
  // Server properties are pushed only in server mode; client mode copies just the engine settings.
  manager_->Settings().Assign(settings_);
  TKDBServerEngineManager* server = ServerManager();
  if (server == nullptr) return;
  server->SetServerName(server_.ServerName);
  server->SetServerDescription(server_.ServerDescription);
  server->SetServerSessionTimeout(server_.ServerSessionTimeout);
  server->SetServerDeadSessionInterval(server_.ServerDeadSessionInterval);
  server->SetServerDeadSessionExpiration(server_.ServerDeadSessionExpiration);
  server->SetServerMaxDeadSessions(server_.ServerMaxDeadSessions);
  server->SetServerAuthorizedAddresses(server_.ServerAuthorizedAddresses);
  server->SetServerBlockedAddresses(server_.ServerBlockedAddresses);
  server->SetServerRunJobs(server_.ServerRunJobs);
  server->SetServerJobCategory(server_.ServerJobCategory);
  server->SetServerAddress(server_.ServerAddress);
  server->SetServerPort(server_.ServerPort);
  server->SetServerThreadCacheSize(server_.ServerThreadCacheSize);
  server->SetServerEncryptedOnly(server_.ServerEncryptedOnly);
}

void TKDBEngineInstance::Notify(const TKDBHandlerSlot<TKDBNotifyEvent>& slot, TKDBEngine& fallback) {
  const auto entry = slot.Get();
  if (entry != nullptr) entry->handler(entry->sender != nullptr ? *entry->sender : fallback);
}

void TKDBEngineInstance::Start(TKDBEngine& sender) {
  // Starting a started engine does nothing and fires no events. A throw from BeforeStart happens
  // before the try, so no later step runs.
  if (Started()) return;
  Notify(handlers_.BeforeStart, sender);
  try {
    Wrapped([&] {
      PushSettings();
      manager_->Start();
    });
  } catch (...) {
    // A failed start still pairs BeforeStart with BeforeStop and AfterStop before the error passes
    // on.
    Notify(handlers_.BeforeStop, sender);
    Notify(handlers_.AfterStop, sender);
    throw;
  }
  Notify(handlers_.AfterStart, sender);
}

void TKDBEngineInstance::Stop(TKDBEngine& sender) {
  if (!Started()) return;
  Notify(handlers_.BeforeStop, sender);
  std::vector<std::function<void()>> disconnects;
  {
    // Callbacks are copied under the lock and run after it, so one that calls UnregisterSession
    // does not block on this non-recursive mutex. Reverse iteration disconnects the last
    // registered session first.
    std::lock_guard<std::mutex> guard(sessions_mutex_);
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) disconnects.push_back(it->second);
  }
  Wrapped([&] {
    // The first disconnect that throws ends the lambda: later disconnects, the manager stop and
    // AfterStop are skipped, and the error passes on.
    for (const auto& disconnect : disconnects) disconnect();
    manager_->Stop();
  });
  Notify(handlers_.AfterStop, sender);
}

int32_t TKDBEngineInstance::RegisterSession(std::function<void()> disconnect) {
  std::lock_guard<std::mutex> guard(sessions_mutex_);
  // Capacity grows 8 at a time: 0, 8, 16 and so on.
  if (sessions_.size() == sessions_.capacity()) sessions_.reserve(sessions_.capacity() + 8);
  sessions_.emplace_back(next_session_id_, std::move(disconnect));
  // IDs start at 1 and are never reused, even after UnregisterSession.
  return next_session_id_++;
}

void TKDBEngineInstance::UnregisterSession(int32_t id) {
  std::lock_guard<std::mutex> guard(sessions_mutex_);
  // An unknown ID removes nothing.
  sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(), [id](const auto& entry) { return entry.first == id; }),
                  sessions_.end());
}

// ---------------------------------------------------------------------------------------------------
// TKDBEngine

TKDBEngine::TKDBEngine() : instance_(TKDBEngineInstance::Acquire()) {}

TKDBEngine::~TKDBEngine() {
  TKDBEngineInstance::THandlers& handlers = instance_.Handlers();
  // Handlers this component assigned lose their Sender with it.
  for (auto* slot : {&handlers.BeforeStart, &handlers.AfterStart, &handlers.BeforeStop, &handlers.AfterStop}) {
    // A notify handler left with a null Sender is then called with whichever view starts or stops
    // the engine.
    slot->ForgetSender(this);
  }
  // Session event handlers without a Sender are skipped, and a login handler without one leaves
  // every login allowed.
  handlers.OnServerSessionEvent.ForgetSender(this);
  handlers.OnServerSessionLogin.ForgetSender(this);
  // Release comes last because it may delete the instance whose handlers were just changed.
  TKDBEngineInstance::Release();
}

void TKDBEngine::SetActive(bool active) {
  if (active) {
    instance_.Start(*this);
  } else {
    instance_.Stop(*this);
  }
}

std::string TKDBEngine::EngineVersion() const { return std::string(kEngineVersionText); }

void TKDBEngine::Change(bool equal, const std::function<void()>& change) {
  // The equality test comes first, so writing the current value is accepted even while started.
  if (equal) return;
  instance_.CheckStopped();
  change();
}

void TKDBEngine::SetEngineType(TKDBEngineType type) { instance_.SetEngineType(type); }

void TKDBEngine::SetUseLocalSessionEngineSettings(bool value) {
  Change(value == instance_.UseLocalSessionEngineSettings, [&] { instance_.UseLocalSessionEngineSettings = value; });
}

// Text settings are compared with SameText, so a change of case alone is ignored.
#define KDB_TEXT_SETTING(Name)                                                                 \
  void TKDBEngine::Set##Name(const std::string& value) {                                       \
    Change(SameText(value, Settings().Name()), [&] { instance_.Settings().Set##Name(value); }); \
  }
// Extensions get their dot before the comparison, so "log" and ".log" count as the same value.
#define KDB_DOTTED_SETTING(Name)                                                                       \
  void TKDBEngine::Set##Name(const std::string& value) {                                               \
    const std::string dotted = Dotted(value);                                                          \
    Change(SameText(dotted, Settings().Name()), [&] { instance_.Settings().Set##Name(dotted); });      \
  }
#define KDB_FLAG_SETTING(Name) \
  void TKDBEngine::Set##Name(bool value) { Change(value == Settings().Name(), [&] { instance_.Settings().Set##Name(value); }); }

// Signature and the two passwords use exact comparison, so a change of case alone is a real
// change.
void TKDBEngine::SetSignature(const std::string& value) {
  Change(value == Settings().Signature(), [&] { instance_.Settings().SetSignature(value); });
}

void TKDBEngine::SetEncryptionPassword(const std::string& value) {
  Change(value == Settings().EncryptionPassword(), [&] { instance_.Settings().SetEncryptionPassword(value); });
}

void TKDBEngine::SetAdministratorPassword(const std::string& value) {
  Change(value == Settings().AdministratorPassword(), [&] { instance_.Settings().SetAdministratorPassword(value); });
}

KDB_FLAG_SETTING(LargeFileSupport)
KDB_FLAG_SETTING(ExclusiveFileAccess)
KDB_FLAG_SETTING(StandardNullBehavior)
KDB_FLAG_SETTING(ConfigMemory)
KDB_FLAG_SETTING(ShowUserPasswords)
KDB_TEXT_SETTING(ConfigPath)
KDB_TEXT_SETTING(ConfigName)
KDB_TEXT_SETTING(CatalogName)
KDB_TEXT_SETTING(TempTablesPath)
KDB_DOTTED_SETTING(ConfigExtension)
KDB_DOTTED_SETTING(LockExtension)
KDB_DOTTED_SETTING(LogExtension)
KDB_DOTTED_SETTING(CatalogExtension)
KDB_DOTTED_SETTING(BackupExtension)
KDB_DOTTED_SETTING(UpdateExtension)
KDB_DOTTED_SETTING(TableExtension)
KDB_DOTTED_SETTING(TableIndexExtension)
KDB_DOTTED_SETTING(TableBlobExtension)
KDB_DOTTED_SETTING(TablePublishExtension)

void TKDBEngine::SetMaxLogFileSize(int32_t value) {
  // Clamping comes before the comparison, so when the setting is already at the minimum, any
  // smaller value counts as equal and is accepted while started.
  const int32_t clamped = std::max(value, kMinMaxLogFileSize);
  Change(clamped == Settings().MaxLogFileSize(), [&] { instance_.Settings().SetMaxLogFileSize(clamped); });
}

void TKDBEngine::SetMaxLobSize(int32_t value) {
  const int32_t clamped = std::max(value, kMinMaxLobSize);
  Change(clamped == Settings().MaxLobSize(), [&] { instance_.Settings().SetMaxLobSize(clamped); });
}

void TKDBEngine::SetLogCategories(uint8_t value) {
  Change(value == Settings().LogCategories(), [&] { instance_.Settings().SetLogCategories(value); });
}

#define KDB_SERVER_TEXT(Name)                                                                       \
  void TKDBEngine::Set##Name(const std::string& value) {                                            \
    Change(SameText(value, Server().Name), [&] { instance_.Server().Name = value; });               \
  }
#define KDB_SERVER_FLAG(Name) \
  void TKDBEngine::Set##Name(bool value) { Change(value == Server().Name, [&] { instance_.Server().Name = value; }); }
// For example, SetServerSessionTimeout(30) stores 60. ServerPort's minimum is INT32_MIN, so every
// port passes unchanged.
#define KDB_SERVER_NUMBER(Name, Minimum)                                                        \
  void TKDBEngine::Set##Name(int32_t value) {                                                  \
    const int32_t clamped = std::max<int32_t>(value, Minimum);                                  \
    Change(clamped == Server().Name, [&] { instance_.Server().Name = clamped; });               \
  }

KDB_SERVER_TEXT(ServerName)
KDB_SERVER_TEXT(ServerDescription)
KDB_SERVER_TEXT(ServerAddress)
KDB_SERVER_TEXT(ServerJobCategory)
KDB_SERVER_FLAG(ServerEncryptedOnly)
KDB_SERVER_FLAG(ServerRunJobs)
KDB_SERVER_NUMBER(ServerPort, INT32_MIN)
KDB_SERVER_NUMBER(ServerThreadCacheSize, 1)
KDB_SERVER_NUMBER(ServerSessionTimeout, 60)
KDB_SERVER_NUMBER(ServerDeadSessionInterval, 30)
KDB_SERVER_NUMBER(ServerDeadSessionExpiration, 10)
KDB_SERVER_NUMBER(ServerMaxDeadSessions, 1)

void TKDBEngine::SetServerAuthorizedAddresses(const std::vector<std::string>& value) {
  Change(SameLists(value, Server().ServerAuthorizedAddresses),
         [&] { instance_.Server().ServerAuthorizedAddresses = value; });
}

void TKDBEngine::SetServerBlockedAddresses(const std::vector<std::string>& value) {
  Change(SameLists(value, Server().ServerBlockedAddresses), [&] { instance_.Server().ServerBlockedAddresses = value; });
}

// Handler setters bypass Change and work while started; an empty handler clears the slot.
void TKDBEngine::SetBeforeStart(TKDBNotifyEvent handler) {
  instance_.Handlers().BeforeStart.Set(std::move(handler), this);
}

void TKDBEngine::SetAfterStart(TKDBNotifyEvent handler) {
  instance_.Handlers().AfterStart.Set(std::move(handler), this);
}

void TKDBEngine::SetBeforeStop(TKDBNotifyEvent handler) {
  instance_.Handlers().BeforeStop.Set(std::move(handler), this);
}

void TKDBEngine::SetAfterStop(TKDBNotifyEvent handler) {
  instance_.Handlers().AfterStop.Set(std::move(handler), this);
}

void TKDBEngine::SetOnServerSessionEvent(TKDBServerSessionEvent handler) {
  instance_.Handlers().OnServerSessionEvent.Set(std::move(handler), this);
}

void TKDBEngine::SetOnServerSessionLogin(TKDBServerSessionLoginEvent handler) {
  instance_.Handlers().OnServerSessionLogin.Set(std::move(handler), this);
}

int64_t TKDBEngine::GetServerUpTime() const {
  // CheckStarted runs before the mode test, so a stopped engine raises even in client mode.
  instance_.CheckStarted();
  TKDBServerEngineManager* server = instance_.ServerManager();
  return server != nullptr ? server->UpTime() : -1;
}

int32_t TKDBEngine::GetServerSessionCount() const {
  instance_.CheckStarted();
  TKDBServerEngineManager* server = instance_.ServerManager();
  return server != nullptr ? server->ConnectedSessionCount() : 0;
}

bool TKDBEngine::DisconnectServerSession(int32_t session_id) {
  instance_.CheckStarted();
  TKDBServerEngineManager* server = instance_.ServerManager();
  bool result = false;
  // Server failures leave through Wrapped; client mode returns false without a call.
  if (server != nullptr) Wrapped([&] { result = server->DisconnectSession(session_id); });
  return result;
}

bool TKDBEngine::RemoveServerSession(int32_t session_id) {
  instance_.CheckStarted();
  TKDBServerEngineManager* server = instance_.ServerManager();
  bool result = false;
  if (server != nullptr) Wrapped([&] { result = server->RemoveSession(session_id); });
  return result;
}

std::string TKDBEngine::GetDefaultTempTablesPath() { return TKDBEnvironment::SystemTempPath(); }

uint16_t TKDBEngine::GetServerBoundPort() const {
  // Unlike the other server queries, this one has no started check; it returns 0 in client mode.
  TKDBServerEngineManager* server = instance_.ServerManager();
  return server != nullptr ? server->BoundPort() : 0;
}

}  // namespace kdb
