/*
 * Implements the local engine's session: on Connect it builds the configuration tree, lock
 * manager, configuration file manager and log from the current settings, takes a lock slot and
 * opens the file, and on Disconnect it closes them in reverse and frees them. The objects refer to
 * one another, so they are created config, lock manager, config manager, log object, log manager,
 * and freed in the opposite order. The session tracks the logged-in user by ID plus a stack of
 * pushed user IDs, and CurrentUser resolves both against the configuration. Database and store
 * opens run under the configuration read lock and are logged either way.
 */
#include "local/kdblocalsession.h"

#include <exception>
#include <utility>

#include "frame/kdberror.h"
#include "local/kdblocaldatabase.h"
#include "manager/kdbenginemgr.h"
#include "types/kdbcollation.h"
#include "types/kdblocales.h"

namespace kdb {

namespace {

// Third detail of the emObject error in OpenStoreManager, so every store open that passes the
// visibility and remote checks still ends in this error.
constexpr std::string_view kReasonNoOpenLayer = "This engine cannot open it yet";

}  // namespace

TKDBLocalSessionManager::TKDBLocalSessionManager(TKDBEngineManager& engine, bool system_session)
    : TKDBEngineSessionManager(engine), system_session_(system_session) {}

// Disconnect may throw; the failure is swallowed so FreeConfiguration still runs, which is
// harmless after a successful Disconnect already freed everything.
TKDBLocalSessionManager::~TKDBLocalSessionManager() {
  try {
    Disconnect();
  } catch (...) {
    // A destructor cannot report; the files are released with their managers below.
  }
  FreeConfiguration();
}

std::string TKDBLocalSessionManager::VirtualFolder() const {
  // Settings() is reached through a non-const pointer because this method is const.
  const TKDBEngineManagerSettings& settings = const_cast<TKDBLocalSessionManager*>(this)->Settings();
  // Empty unless the configuration is both in memory and private; e.g. ConfigPath "/cfg" and
  // SessionID 7 give "/cfg/Session7".
  if (!settings.ConfigMemory() || !settings.PrivateConfig()) return {};
  return settings.ConfigPath() + "/Session" + std::to_string(SessionID());
}

void TKDBLocalSessionManager::InitializeConfiguration() {
  // Built once per connection; Disconnect frees the objects, so the next Connect rebuilds them
  // from the settings as they are then.
  if (config_) return;
  const TKDBEngineManagerSettings& settings = Settings();
  // Only an empty path with no in-memory configuration is refused.
  if (settings.ConfigPath().empty() && !settings.ConfigMemory()) {
    RaiseError(emConfiguration, {kReasonConfigPathEmpty});
  }
  TKDBFileManager& files = EngineManager().ConfigFileManager();
  try {
    config_ = std::make_unique<TKDBConfig>(settings.ConfigName(), settings.AdministratorPassword());
    const std::string virtual_folder = VirtualFolder();
    // The lock manager holds a reference to config_, and the managers below hold references to it
    // and to log_object_, so this creation order matters.
    lock_manager_ = std::make_unique<TKDBConfigLockManager>(
        *config_, files,
        TKDBLockFileLocation{settings.ConfigPath(), settings.ConfigName(), settings.LockExtension(), virtual_folder},
        system_session_);
    config_manager_ = std::make_unique<TKDBConfigManager>(*config_, *lock_manager_, files, settings);
    log_object_ = std::make_unique<TKDBLogLockable>(settings.ConfigName());
    log_manager_ = std::make_unique<TKDBLocalLogManager>(
        *log_object_, *lock_manager_, files,
        TKDBLogFileLocation{settings.ConfigPath(), settings.ConfigName(), settings.LogExtension(), virtual_folder},
        settings.MaxLogFileSize());
  } catch (...) {
    // Frees whatever was already built, leaving config_ null so a later call starts over.
    FreeConfiguration();
    throw;
  }
}

void TKDBLocalSessionManager::FreeConfiguration() noexcept {
  // Dependents are released before the objects they reference, the reverse of
  // InitializeConfiguration.
  log_manager_.reset();
  log_object_.reset();
  config_manager_.reset();
  lock_manager_.reset();
  config_.reset();
}

void TKDBLocalSessionManager::Connect(const std::string& process_name, const std::string& session_name,
                                      const std::string& session_description) {
  // A second Connect on a connected session does nothing.
  if (Connected()) return;
  InitializeConfiguration();
  try {
    // The lock slot is taken before the file is opened; on failure both are undone in reverse,
    // even if Open never succeeded.
    lock_manager_->Connect();
    config_manager_->Open();
  } catch (...) {
    try {
      config_manager_->Close();
      lock_manager_->Disconnect();
    } catch (...) {
      // The first failure is the one to report.
    }
    FreeConfiguration();
    throw;
  }
  // The base Connect runs last, so Connected() turns true only once the files are open.
  TKDBEngineSessionManager::Connect(process_name, session_name, session_description);
}

void TKDBLocalSessionManager::Disconnect() {
  if (!Connected()) return;
  // Clearing pushed users first makes CurrentUser fall back to the logged-in user for Logout and
  // its log event.
  user_stack_.clear();
  // Every step runs even when one before it failed; the first failure is passed on at the end. The
  // settings may change while disconnected: the next Connect builds the objects from them again.
  std::exception_ptr failure;
  const auto step = [&failure](const auto& action) {
    try {
      action();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  // Logout runs while the lock manager is still connected, since it releases the user's shared
  // lock; the lock slot is given back last.
  step([this] { Logout(); });
  step([this] { log_manager_->Close(); });
  step([this] { config_manager_->Close(); });
  step([this] { lock_manager_->Disconnect(); });
  // Cleared even when Logout failed, so the session never keeps a user across connections.
  user_id_ = 0;
  TKDBEngineSessionManager::Disconnect();
  FreeConfiguration();
  if (failure) std::rethrow_exception(failure);
}

void TKDBLocalSessionManager::ReadingConfiguration(const std::function<void()>& body) {
  // BeginRead stays outside the try: if it throws, there is no read lock to end.
  config_manager_->BeginRead();
  try {
    body();
  } catch (...) {
    config_manager_->EndRead();
    throw;
  }
  config_manager_->EndRead();
}

TKDBUser* TKDBLocalSessionManager::LoggedInUser() const {
  if (user_id_ == 0 || !config_) return nullptr;
  return config_->Users().FindID(user_id_);
}

TKDBUser* TKDBLocalSessionManager::CurrentUser() const {
  // A pushed ID that is no longer found yields null here; it does not fall back to the logged-in
  // user.
  if (!user_stack_.empty() && config_) return config_->Users().FindID(user_stack_.back());
  return LoggedInUser();
}

void TKDBLocalSessionManager::PushUser(const TKDBUser& user) { user_stack_.push_back(user.ID()); }

void TKDBLocalSessionManager::PopUser() {
  // Popping an empty stack is ignored.
  if (!user_stack_.empty()) user_stack_.pop_back();
}

void TKDBLocalSessionManager::GetLoginUser(std::string& name) {
  const TKDBUser* user = CurrentUser();
  name = user ? user->Name() : std::string();
}

void TKDBLocalSessionManager::LogEvent(TKDBLogCategory category, int32_t function, int32_t error_code,
                                       const std::string& description) {
  // Nothing is written before the first Connect or after Disconnect, when log_manager_ is null.
  if (!log_manager_ || !TKDBLogManager::ShouldLog(Settings().LogCategories(), category, error_code)) return;
  TKDBLogEvent event;
  // The stored category comes from EffectiveCategory given the error code, not straight from the
  // caller.
  event.category = TKDBLogManager::EffectiveCategory(category, error_code);
  event.function = function;
  event.error_code = error_code;
  event.description = description;
  event.log_timestamp = EngineManager().IssueTimestamp();
  event.version = EngineManager().ReleaseNumber();
  event.build = EngineManager().BuildNumber();
  event.product_type = ProductType();
  const TKDBUser* user = CurrentUser();
  // With no current user, the name of the last login attempt is recorded, so a failed login's
  // events name who tried.
  event.user = user ? user->Name() : login_attempt_user_;
  event.process = ProcessName();
  event.thread_id = GetClientThreadID();
  event.session_id = SessionID();
  event.session_name = SessionName();
  event.session_description = SessionDescription();
  // Only EKDBException is swallowed; any other exception still reaches the caller.
  try {
    log_manager_->Write(event);
  } catch (const EKDBException&) {
    // A read-only or busy log loses the record; the logged operation goes on.
  }
}

// ----- Databases and stores opened by the session -----

TKDBDatabaseManager* TKDBLocalSessionManager::OpenDatabase(const std::string& name, bool exclusive) {
  // Fails before LoggedOpen when no user is current, so that failure is not logged.
  TKDBUser& user = CheckedCurrentUser("OPEN DATABASE " + name);
  TKDBDatabaseManager* opened = nullptr;
  LoggedOpen(kLogFunctionOpenDatabase, "Database " + name + " opened", [&] {
    // The built-in Administrator holds only the Administrators role, and the built-in databases grant
    // their privileges to Public alone: administrators see every database, or they could not open
    // Configuration to run the configuration statements.
    TKDBDatabaseContainers& databases = config_->Databases();
    TKDBDatabaseContainer* database =
        IsAdministrator() ? databases.Find(name, true) : databases.FindForUser(name, user, true);
    // Runs inside the read lock; the information event is written only after the lock is released.
    opened = OpenDatabaseManager(*database, exclusive);
  });
  return opened;
}

TKDBStoreManager* TKDBLocalSessionManager::OpenStore(const std::string& name, bool exclusive) {
  TKDBUser& user = CheckedCurrentUser("OPEN STORE " + name);
  TKDBStoreManager* opened = nullptr;
  LoggedOpen(kLogFunctionOpenStore, "Store " + name + " opened", [&] {
    TKDBStore& store = *config_->Stores().FindForUser(name, user, true);
    // A remote store is refused before OpenStoreManager is reached.
    if (store.Settings().store_type == stRemoteStore) StoreError(store.Name(), std::string(kReasonRemoteStore));
    opened = OpenStoreManager(store, exclusive);
  });
  return opened;
}

void TKDBLocalSessionManager::LoggedOpen(int32_t function, const std::string& done_text,
                                         const std::function<void()>& open) {
  try {
    // Only EKDBException failures are logged as error events; other exceptions pass through
    // unlogged.
    ReadingConfiguration(open);
  } catch (const EKDBException& error) {
    LogEvent(lcError, function, error.ErrorCode(), error.ErrorMessage());
    throw;
  }
  LogEvent(lcInformation, function, 0, done_text);
}

TKDBDatabaseManager* TKDBLocalSessionManager::OpenDatabaseManager(TKDBDatabaseContainer& database, bool exclusive) {
  auto manager = std::make_unique<TKDBLocalDatabaseManager>(*this, database);
  // Opened before registration: if Open throws, the unique_ptr destroys the manager and nothing is
  // added to Databases().
  manager->Open(exclusive);
  TKDBLocalDatabaseManager* opened = manager.get();
  Databases().Add(std::move(manager), false);
  return opened;
}

TKDBStoreManager* TKDBLocalSessionManager::OpenStoreManager(TKDBStore& store, bool) {
  // The exclusive flag is unused; every call raises.
  RaiseError(emObject, {store.KindName(), store.Name(), kReasonNoOpenLayer});
}

void TKDBLocalSessionManager::GetCollationName(int32_t collation_id, std::string& name) {
  // Qualified with kdb:: so the free function is called, not this member.
  name = kdb::GetCollationName(collation_id);
}

}  // namespace kdb
