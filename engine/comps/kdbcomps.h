// The engine component: how a host program configures, starts and stops the one engine of its process.
//
// TKDBEngineInstance is the engine state of the process. The first TKDBEngine component creates it and
// the last one destroyed frees it; every TKDBEngine is a view of the same instance, so two components
// show the same settings and destroying one leaves the engine running. The instance owns the engine
// manager (a server engine manager in server mode), recreated when the engine type changes.
//
// Settings are the instance's own copies; they reach the engine manager only at start. While the
// engine is started a setting cannot change: a different value raises EKDBDatabaseError "Cannot
// perform this operation when the engine has been started"; an equal value (texts other than
// Signature and EncryptionPassword compared ignoring case) is ignored without the check. Extensions
// get a leading "." when they have none; numeric settings below their minimum take the minimum.
//
// Errors: engine failures leave the component as EKDBError (code, message, line, column); any other
// failure as EKDBError 9999; an EKDBAbortException (the user stopped something) passes unchanged, as
// the host's silent abort. Component misuse raises EKDBDatabaseError, a plain message without code.
//
// Threads: components are used from the thread that owns them. The server hooks (session events,
// session logins) run on the server's request and timer threads; their handlers must not touch user
// interface objects directly. A handler may be assigned while the engine runs: a call that has begun
// finishes with the handler it started with (which lives until then), later calls get the new one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "manager/kdbenginemgr.h"
#include "manager/kdbsettings.h"
#include "server/kdbserversession.h"

namespace kdb {

class TKDBEngine;
class TKDBServerEngineManager;

enum TKDBEngineType : int32_t { etClient = 0, etServer = 1 };

// Misuse of a component: a plain message, no engine code.
class EKDBDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kEngineStartedText = "Cannot perform this operation when the engine has been started";
inline constexpr std::string_view kEngineNotStartedText =
    "Cannot perform this operation when the engine has not been started";

using TKDBNotifyEvent = std::function<void(TKDBEngine& sender)>;
using TKDBServerSessionEvent = std::function<void(TKDBEngine& sender, TKDBServerSessionEventType event_type,
                                                  const TKDBServerSession& session, void*& user_object)>;
using TKDBServerSessionLoginEvent = std::function<void(
    TKDBEngine& sender, const std::string& user_name, const std::string& user_password,
    const std::string& process_name, int32_t thread_id, int64_t release_number, int32_t build_number,
    bool& allow_login)>;

// The server settings of the component, with their defaults.
struct TKDBServerProperties {
  std::string ServerName = "KDBSrvr";
  std::string ServerDescription = "KestrelDB Server";
  std::string ServerAddress;
  int32_t ServerPort = 12010;
  int32_t ServerThreadCacheSize = 10;
  bool ServerEncryptedOnly = false;
  int32_t ServerSessionTimeout = 180;
  int32_t ServerDeadSessionInterval = 30;
  int32_t ServerDeadSessionExpiration = 300;
  int32_t ServerMaxDeadSessions = 64;
  std::vector<std::string> ServerAuthorizedAddresses{"*"};
  std::vector<std::string> ServerBlockedAddresses;
  bool ServerRunJobs = true;
  std::string ServerJobCategory;
};

// One event handler and the component that assigned it (its Sender), replaced as a whole. Safe to
// assign while other threads call: Get hands out a shared snapshot, so a handler that is replaced
// while it runs is freed only when its last call returns.
template <typename Handler>
class TKDBHandlerSlot {
 public:
  struct TEntry {
    Handler handler;
    TKDBEngine* sender;  // null once that component is gone
  };

  // The current handler, or null when none is assigned.
  std::shared_ptr<const TEntry> Get() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return entry_;
  }
  void Set(Handler handler, TKDBEngine* sender) {
    std::shared_ptr<const TEntry> next;
    if (handler) next = std::make_shared<const TEntry>(TEntry{std::move(handler), sender});
    Replace(std::move(next));
  }
  // The handler stays but loses its Sender when `sender` assigned it.
  void ForgetSender(const TKDBEngine* sender) {
    std::shared_ptr<const TEntry> previous;
    std::lock_guard<std::mutex> guard(mutex_);
    if (entry_ == nullptr || entry_->sender != sender) return;
    previous = entry_;  // released after the lock (declared before the guard)
    entry_ = std::make_shared<const TEntry>(TEntry{previous->handler, nullptr});
  }

 private:
  void Replace(std::shared_ptr<const TEntry> next) {
    std::shared_ptr<const TEntry> previous;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      previous = std::exchange(entry_, std::move(next));
    }
    // `previous` is released outside the lock: freeing a handler may run code of the host's.
  }

  mutable std::mutex mutex_;
  std::shared_ptr<const TEntry> entry_;
};

class TKDBEngineInstance {
 public:
  // Counts one more live component; creates the instance for the first.
  static TKDBEngineInstance& Acquire();
  // Counts one component less; stops and frees the instance with the last.
  static void Release();

  TKDBEngineInstance();
  ~TKDBEngineInstance();

  bool Started() const { return manager_->Active(); }
  TKDBEngineType EngineType() const { return engine_type_; }
  // Frees the manager and creates the new kind. requires: stopped.
  void SetEngineType(TKDBEngineType type);
  TKDBEngineManager& Manager() { return *manager_; }
  // The server engine manager, or null in client mode.
  TKDBServerEngineManager* ServerManager();

  TKDBEngineManagerSettings& Settings() { return settings_; }
  TKDBServerProperties& Server() { return server_; }
  bool StoreActive = true;
  bool UseLocalSessionEngineSettings = false;

  // Raises "Cannot perform this operation when the engine has been started" while started.
  void CheckStopped() const;
  // Raises "... has not been started" while stopped.
  void CheckStarted() const;

  // Start and stop with the events of `sender`'s view (see TKDBEngine::SetActive).
  void Start(TKDBEngine& sender);
  void Stop(TKDBEngine& sender);

  // Session components register how to disconnect them; Stop disconnects them, last registered first.
  int32_t RegisterSession(std::function<void()> disconnect);
  void UnregisterSession(int32_t id);

  // Event handlers with the component that assigned each (the Sender).
  struct THandlers {
    TKDBHandlerSlot<TKDBNotifyEvent> BeforeStart, AfterStart, BeforeStop, AfterStop;
    TKDBHandlerSlot<TKDBServerSessionEvent> OnServerSessionEvent;
    TKDBHandlerSlot<TKDBServerSessionLoginEvent> OnServerSessionLogin;
  };
  THandlers& Handlers() { return handlers_; }

 private:
  void CreateManager();
  void BindServerHooks(TKDBServerEngineManager& server);
  void PushSettings();
  // Calls the handler of `slot` with its Sender, or with `fallback` when its component is gone.
  static void Notify(const TKDBHandlerSlot<TKDBNotifyEvent>& slot, TKDBEngine& fallback);

  TKDBEngineType engine_type_ = etClient;
  TKDBEngineManagerSettings settings_{nullptr};
  TKDBServerProperties server_;
  std::unique_ptr<TKDBEngineManager> manager_;
  std::mutex sessions_mutex_;  // the session list
  std::vector<std::pair<int32_t, std::function<void()>>> sessions_;
  int32_t next_session_id_ = 1;
  std::mutex record_mutex_;    // the reused session record of OnServerSessionEvent
  TKDBServerSession record_;
  THandlers handlers_;
};

// The component a host drops on its form: a view of the process's engine instance.
class TKDBEngine {
 public:
  TKDBEngine();
  ~TKDBEngine();
  TKDBEngine(const TKDBEngine&) = delete;
  TKDBEngine& operator=(const TKDBEngine&) = delete;

  // true starts (BeforeStart, settings pushed, manager started, AfterStart; a failure calls BeforeStop
  // and AfterStop and passes on as EKDBError), false stops (BeforeStop, sessions disconnected, manager
  // stopped, AfterStop).
  bool Active() const { return instance_.Started(); }
  void SetActive(bool active);
  std::string EngineVersion() const;

  TKDBEngineType EngineType() const { return instance_.EngineType(); }
  void SetEngineType(TKDBEngineType type);
  bool UseLocalSessionEngineSettings() const { return instance_.UseLocalSessionEngineSettings; }
  void SetUseLocalSessionEngineSettings(bool value);
  bool StoreActive() const { return instance_.StoreActive; }
  void SetStoreActive(bool value) { instance_.StoreActive = value; }

  const std::string& Signature() const { return Settings().Signature(); }
  void SetSignature(const std::string& value);
  const std::string& EncryptionPassword() const { return Settings().EncryptionPassword(); }
  void SetEncryptionPassword(const std::string& value);
  bool LargeFileSupport() const { return Settings().LargeFileSupport(); }
  void SetLargeFileSupport(bool value);
  bool ExclusiveFileAccess() const { return Settings().ExclusiveFileAccess(); }
  void SetExclusiveFileAccess(bool value);
  bool StandardNullBehavior() const { return Settings().StandardNullBehavior(); }
  void SetStandardNullBehavior(bool value);
  bool ConfigMemory() const { return Settings().ConfigMemory(); }
  void SetConfigMemory(bool value);
  const std::string& ConfigPath() const { return Settings().ConfigPath(); }
  void SetConfigPath(const std::string& value);
  const std::string& ConfigName() const { return Settings().ConfigName(); }
  void SetConfigName(const std::string& value);
  const std::string& ConfigExtension() const { return Settings().ConfigExtension(); }
  void SetConfigExtension(const std::string& value);
  const std::string& LockExtension() const { return Settings().LockExtension(); }
  void SetLockExtension(const std::string& value);
  const std::string& LogExtension() const { return Settings().LogExtension(); }
  void SetLogExtension(const std::string& value);
  int32_t MaxLogFileSize() const { return Settings().MaxLogFileSize(); }
  void SetMaxLogFileSize(int32_t value);
  // The largest BLOB or CLOB value a table takes, in bytes (below 1,024 becomes 1,024).
  int32_t MaxLobSize() const { return Settings().MaxLobSize(); }
  void SetMaxLobSize(int32_t value);
  uint8_t LogCategories() const { return Settings().LogCategories(); }
  void SetLogCategories(uint8_t value);
  const std::string& CatalogName() const { return Settings().CatalogName(); }
  void SetCatalogName(const std::string& value);
  const std::string& CatalogExtension() const { return Settings().CatalogExtension(); }
  void SetCatalogExtension(const std::string& value);
  const std::string& BackupExtension() const { return Settings().BackupExtension(); }
  void SetBackupExtension(const std::string& value);
  const std::string& UpdateExtension() const { return Settings().UpdateExtension(); }
  void SetUpdateExtension(const std::string& value);
  const std::string& TableExtension() const { return Settings().TableExtension(); }
  void SetTableExtension(const std::string& value);
  const std::string& TableIndexExtension() const { return Settings().TableIndexExtension(); }
  void SetTableIndexExtension(const std::string& value);
  const std::string& TableBlobExtension() const { return Settings().TableBlobExtension(); }
  void SetTableBlobExtension(const std::string& value);
  const std::string& TablePublishExtension() const { return Settings().TablePublishExtension(); }
  void SetTablePublishExtension(const std::string& value);
  const std::string& TempTablesPath() const { return Settings().TempTablesPath(); }
  void SetTempTablesPath(const std::string& value);
  bool ShowUserPasswords() const { return Settings().ShowUserPasswords(); }
  void SetShowUserPasswords(bool value);
  // The Administrator's password of a configuration created from now on (not a published property of
  // the original component: a built-in password belongs in a setting).
  const std::string& AdministratorPassword() const { return Settings().AdministratorPassword(); }
  void SetAdministratorPassword(const std::string& value);

  const std::string& ServerName() const { return Server().ServerName; }
  void SetServerName(const std::string& value);
  const std::string& ServerDescription() const { return Server().ServerDescription; }
  void SetServerDescription(const std::string& value);
  const std::string& ServerAddress() const { return Server().ServerAddress; }
  void SetServerAddress(const std::string& value);
  int32_t ServerPort() const { return Server().ServerPort; }
  void SetServerPort(int32_t value);
  int32_t ServerThreadCacheSize() const { return Server().ServerThreadCacheSize; }
  void SetServerThreadCacheSize(int32_t value);  // below 1 becomes 1
  bool ServerEncryptedOnly() const { return Server().ServerEncryptedOnly; }
  void SetServerEncryptedOnly(bool value);
  int32_t ServerSessionTimeout() const { return Server().ServerSessionTimeout; }
  void SetServerSessionTimeout(int32_t seconds);  // below 60 becomes 60
  int32_t ServerDeadSessionInterval() const { return Server().ServerDeadSessionInterval; }
  void SetServerDeadSessionInterval(int32_t seconds);  // below 30 becomes 30
  int32_t ServerDeadSessionExpiration() const { return Server().ServerDeadSessionExpiration; }
  void SetServerDeadSessionExpiration(int32_t seconds);  // below 10 becomes 10
  int32_t ServerMaxDeadSessions() const { return Server().ServerMaxDeadSessions; }
  void SetServerMaxDeadSessions(int32_t value);  // below 1 becomes 1
  const std::vector<std::string>& ServerAuthorizedAddresses() const { return Server().ServerAuthorizedAddresses; }
  void SetServerAuthorizedAddresses(const std::vector<std::string>& value);
  const std::vector<std::string>& ServerBlockedAddresses() const { return Server().ServerBlockedAddresses; }
  void SetServerBlockedAddresses(const std::vector<std::string>& value);
  bool ServerRunJobs() const { return Server().ServerRunJobs; }
  void SetServerRunJobs(bool value);
  const std::string& ServerJobCategory() const { return Server().ServerJobCategory; }
  void SetServerJobCategory(const std::string& value);

  // Events; this component becomes the Sender of each handler it assigns.
  void SetBeforeStart(TKDBNotifyEvent handler);
  void SetAfterStart(TKDBNotifyEvent handler);
  void SetBeforeStop(TKDBNotifyEvent handler);
  void SetAfterStop(TKDBNotifyEvent handler);
  void SetOnServerSessionEvent(TKDBServerSessionEvent handler);
  void SetOnServerSessionLogin(TKDBServerSessionLoginEvent handler);

  // Server operations (EKDBDatabaseError while stopped).
  // Seconds since the server started listening; -1 in client mode.
  int64_t GetServerUpTime() const;
  // Sessions attached to a connection; 0 in client mode.
  int32_t GetServerSessionCount() const;
  // false in client mode or for an unknown ID.
  bool DisconnectServerSession(int32_t session_id);
  bool RemoveServerSession(int32_t session_id);
  static std::string GetDefaultTempTablesPath();
  // The port the server listens on (the system's choice for port 0); 0 when not listening.
  uint16_t GetServerBoundPort() const;

  TKDBEngineInstance& Instance() const { return instance_; }

 private:
  const TKDBEngineManagerSettings& Settings() const { return instance_.Settings(); }
  const TKDBServerProperties& Server() const { return instance_.Server(); }
  // Runs `change` after the started check unless `equal`.
  void Change(bool equal, const std::function<void()>& change);

  TKDBEngineInstance& instance_;
};

}  // namespace kdb
