// The session of the local engine: its own copy of the configuration, and the user logged in to it.
//
// A local session owns, from its first Connect until it is destroyed, the configuration tree, the
// manager of the configuration file, the configuration's lock manager and the engine log. The files
// live in the folder of the ConfigPath setting (ConfigName + ConfigExtension, + LockExtension,
// + LogExtension) on the file manager the engine chooses for the configuration; nothing but the files
// is shared with other sessions of this or another process.
//
// Life of a session:
// - Connect opens the configuration on first use (error 409 "The configuration path is empty" when
//   there is neither a path nor an in-memory configuration), takes a slot in the configuration lock file
//   (error 504 when every slot is taken) and opens (or creates) the configuration file. A new file holds
//   exactly the built-in objects of TKDBConfig, enciphered, with the Administrator's password taken from
//   the AdministratorPassword setting.
// - Login checks a user name and password (the algorithm is in Login below); the user stays shared-
//   locked until Logout, so that no other session can alter, rename or drop it meanwhile.
// - Disconnect logs out, closes the files and gives the slot back. Settings may change again then.
//
// The configuration statements are operations that take the session (local/kdbconfigoperations.h);
// the session supplies what they need: the current user, the checks, the configuration and its locks.
//
// Not thread-safe: one thread works on a session at a time (the engine's session entry lock).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/kdbconfig.h"
#include "config/kdbconfigfile.h"
#include "files/kdblockmgr.h"
#include "files/kdblogmgr.h"
#include "manager/kdbsessionmgr.h"

namespace kdb {

class TKDBPrivilegedConfigObject;

// Engine log function numbers of the session's own events.
inline constexpr int32_t kLogFunctionLogin = 3;
inline constexpr int32_t kLogFunctionLogout = 4;
// The log numbers its functions by their place in its own list of names (LogFunctionName), not by
// the wire's operation codes (Open Database is operation 33 but log function 15).
inline constexpr int32_t kLogFunctionOpenDatabase = 15;
inline constexpr int32_t kLogFunctionOpenStore = 18;

// Reasons of error 501.
inline constexpr std::string_view kReasonLoginIncorrect = "The user name or password is incorrect";
inline constexpr std::string_view kReasonLoginAborted = "Login aborted";
inline constexpr std::string_view kReasonLoginAttempts = "The maximum number of login attempts has been exceeded";
inline constexpr std::string_view kReasonConfigPathEmpty = "The configuration path is empty";
// Reason of error 1306 for a remote store named where a local one is needed.
inline constexpr std::string_view kReasonRemoteStore = "A remote store cannot be the target of a local operation";

class TKDBLocalSessionManager : public TKDBEngineSessionManager {
 public:
  static constexpr int32_t kMaxLoginAttempts = 3;

  // `system_session`: the session runs the engine's own work (jobs) and takes its lock slot from the
  // top of the slot range.
  explicit TKDBLocalSessionManager(TKDBEngineManager& engine, bool system_session = false);
  // Disconnects (quietly) and frees the configuration objects, last created first.
  ~TKDBLocalSessionManager() override;

  // Opens the configuration (see above), then records the client's names. On failure the session
  // stays disconnected and what this call opened is closed again.
  void Connect(const std::string& process_name, const std::string& session_name,
               const std::string& session_description) override;
  // Logs out, closes the configuration file and the log, and releases the slot.
  void Disconnect() override;

  // Login(name, password), under the configuration's read lock:
  // 1. Name and password, when both are given, are tried first without asking.
  // 2. Otherwise the login slot is asked; no slot or a false answer fails with error 501 "The user
  //    name or password is incorrect", an answer not to go on with error 501 "Login aborted".
  // 3. The user must exist (name compared ignoring case), not be System, not have LoginDisabled, and
  //    have exactly this password. Then it is shared-locked and logged in (log: information, 3).
  // 4. A failed try forgets the credentials and asks again; the third failed try fails with error 501
  //    "The maximum number of login attempts has been exceeded".
  // Every failure is also logged (error, function 3). A user already logged in is logged out first.
  // requires: connected (error 500 otherwise).
  void Login(const std::string& user, const std::string& password) override;
  // Releases the user's shared lock, logs function 4 and forgets the user. Nothing when none is in.
  void Logout() override;
  // The name of the current user ("" when nobody is logged in).
  void GetLoginUser(std::string& name) override;

  // The user logged in, or null.
  TKDBUser* LoggedInUser() const;
  // The user code runs as: the top of the user stack, else the logged-in user; null when neither.
  TKDBUser* CurrentUser() const;
  bool LoggedIn() const { return LoggedInUser() != nullptr; }
  // Runs code as another user (the engine pushes System for its own work) until the matching PopUser.
  void PushUser(const TKDBUser& user);
  void PopUser();

  // Session checks; `operation` (a statement text such as "CREATE USER Bob") is the detail of the
  // message. In the order a configuration statement applies them:
  // error 500 unless a user is current;
  void CheckLoggedIn(const std::string& operation) const;
  // CheckLoggedIn, then the current user.
  TKDBUser& CheckedCurrentUser(const std::string& operation) const;
  // error 500, then error 502 unless the current user is an administrator;
  void CheckAdministrator(const std::string& operation) const;
  // error 403 when the configuration is read-only;
  void CheckConfigurationWritable(const std::string& operation) const;
  // all three in that order.
  void CheckConfigurationStatement(const std::string& operation) const;
  // The current user is System or holds the Administrators role (false when nobody is current).
  bool IsAdministrator() const;
  // Error 500, then error 503 unless the current user's effective privileges on `object` include
  // `kind` (0..10).
  void CheckPrivilege(TKDBPrivilegedConfigObject& object, int32_t kind, const std::string& operation) const;

  // Writes an event to the engine log when the session's LogCategories select it (the writer fields
  // are filled from the session). Failures of the log itself are not passed on: the operation that
  // logs must not fail because of its log record.
  void LogEvent(TKDBLogCategory category, int32_t function, int32_t error_code, const std::string& description);

  // Runs `body` under the configuration's read lock (released also when it fails).
  void ReadingConfiguration(const std::function<void()>& body);

  // OPEN DATABASE / OPEN STORE under the configuration's read lock: the object must be visible to the
  // current user (Select or Execute; else "does not exist", 401), an administrator seeing every
  // database; a remote store is refused (1306).
  // The open itself is OpenDatabaseManager / OpenStoreManager. Logged with functions 33 and 38.
  TKDBDatabaseManager* OpenDatabase(const std::string& name, bool exclusive) override;
  TKDBStoreManager* OpenStore(const std::string& name, bool exclusive) override;
  // The collation's locale code followed by its flag suffixes ("" for an unknown locale).
  void GetCollationName(int32_t collation_id, std::string& name) override;

  // The configuration objects; null before the first Connect.
  TKDBConfig* Config() const { return config_.get(); }
  TKDBConfigManager* ConfigManager() const { return config_manager_.get(); }
  TKDBConfigLockManager* ConfigLockManager() const { return lock_manager_.get(); }
  TKDBLocalLogManager* LogManager() const { return log_manager_.get(); }
  bool SystemSession() const { return system_session_; }

 protected:
  // The product type written into log events.
  virtual std::string ProductType() const { return "Local"; }
  // The database and store layers: open a visible database or local store for the session. The
  // returned object is registered in the session's Databases() / Stores(), which own it. Base: a new
  // TKDBLocalDatabaseManager (local/kdblocaldatabase.h), opened; for stores error 202 "An error
  // occurred with the store <name> (...)": this engine has no store layer yet.
  virtual TKDBDatabaseManager* OpenDatabaseManager(TKDBDatabaseContainer& database, bool exclusive);
  virtual TKDBStoreManager* OpenStoreManager(TKDBStore& store, bool exclusive);

 private:
  // Creates the configuration objects once, from the session's settings; frees them again on failure.
  void InitializeConfiguration();
  void FreeConfiguration() noexcept;
  // The virtual folder of memory-resident lock and log files: per session for a private configuration.
  std::string VirtualFolder() const;
  // One attempt: the user named `name` with `password` may log in.
  TKDBUser* CheckCredentials(const std::string& name, const std::string& password) const;
  void LoginLocked(std::string name, std::string password);
  [[noreturn]] void RaiseLoginFailed(std::string_view reason) const;

  // Runs an open under the read lock and logs it with `function`: an error event with the failure's
  // code and text, or an information event with `done_text`.
  void LoggedOpen(int32_t function, const std::string& done_text, const std::function<void()>& open);

  bool system_session_;
  std::unique_ptr<TKDBConfig> config_;
  std::unique_ptr<TKDBConfigLockManager> lock_manager_;
  std::unique_ptr<TKDBConfigManager> config_manager_;
  std::unique_ptr<TKDBLogLockable> log_object_;
  std::unique_ptr<TKDBLocalLogManager> log_manager_;
  int32_t user_id_ = 0;              // ID of the logged-in user, 0 when none
  std::vector<int32_t> user_stack_;  // IDs of users pushed by PushUser
  std::string login_attempt_user_;   // the name of the last login attempt, for its log events
};

}  // namespace kdb
