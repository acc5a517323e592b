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
#include "local/kdbconfigstatements.h"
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

  // ----- Configuration statements -----
  // Each runs the checks in this order: a user is logged in (500), the user is an administrator (502;
  // ALTER USER of oneself is exempt), the configuration is writable (403). Then it is one update of the
  // configuration (local/kdbstatementframe.h): on any failure the configuration, in memory and on disk,
  // is left as it was, and the failure passes on. Status texts are sent through ProgressStatus.
  // Messages name the statement as "<VERB> <KIND> <name>"; they never carry a password.
  // requires (all): connected.

  // CREATE DATABASE: recorded in the configuration with the current user as creator and the default
  // privileges; its catalog is created when the database is first opened.
  void CreateDatabase(const TKDBDatabaseParams& params);
  // ALTER DATABASE (not system). Moving a database whose catalog already exists (new path or in-memory
  // flag) or re-enciphering its catalog needs the database manager: refused with error 202 until then.
  void AlterDatabase(const TKDBDatabaseParams& params);
  // CREATE USER: the lowest free user number; Public granted by the current user. Error 100 for a
  // blank password. ALTER USER: an administrator, or the user itself; another user is locked
  // exclusively (error 300 while it is logged in anywhere). A password change stamps
  // PasswordLastChanged.
  void CreateUser(const TKDBUserParams& params);
  void AlterUser(const TKDBUserParams& params);
  void CreateRole(const TKDBRoleParams& params);
  void AlterRole(const TKDBRoleParams& params);
  // GRANT / REVOKE roles (every user must not be a system user). A role is granted once; revoking a
  // role the user does not hold changes nothing. All pairs are one update: any failure changes nothing.
  void GrantRole(const TKDBRoleGrantParams& params);
  void RevokeRole(const TKDBRoleGrantParams& params);
  // GRANT / REVOKE privileges on a database or store (not system) to / from users or roles, all in
  // one update. A kind is granted once per grantee; pkAll means every supported kind (granting) or
  // kinds 0..10 (revoking).
  void GrantPrivileges(const TKDBPrivilegeGrantParams& params);
  void RevokePrivileges(const TKDBPrivilegeGrantParams& params);
  // CREATE / ALTER JOB: the lowest free job number on create; ALTER locks the job exclusively. The
  // schedule is validated (local/kdbjobschedule.h).
  void CreateJob(const TKDBJobParams& params);
  void AlterJob(const TKDBJobParams& params);
  // CREATE / ALTER STORE: the lowest free store number and the default privileges on create; ALTER
  // locks the store exclusively.
  void CreateStore(const TKDBStoreParams& params);
  void AlterStore(const TKDBStoreParams& params);
  // CREATE / ALTER of modules and the objects they provide; the module library is loaded and checked
  // (local/kdbmodule.h) on create and alter.
  void CreateModule(const TKDBModuleParams& params);
  void AlterModule(const TKDBModuleParams& params);
  void CreateTextFilter(const TKDBTextFilterParams& params);
  void AlterTextFilter(const TKDBTextFilterParams& params);
  void CreateModuleObject(const TKDBModuleObjectParams& params);
  void AlterModuleObject(const TKDBModuleObjectParams& params);
  // DROP of every kind: not system, the exclusive lock where the kind takes one (users, jobs, stores),
  // references cleared (users) or checked (error 201), then removed. DROP DATABASE needs the database
  // manager when the database has files (error 202 until then).
  void DropObject(const TKDBDropParams& params);
  // RENAME of every kind: not system, the exclusive lock (users, jobs, stores), the new name unique
  // (400) and a valid identifier (406); a user's name changes in every grantor, grantee, creator and
  // run-as reference, a role's in every grantee reference.
  void RenameObject(const TKDBRenameParams& params);

  // Store files of a local store (error 1306 for a remote one). File names are plain names inside the
  // store's folder: a name with a folder part, "." or ".." is refused (error 1306). Copying needs
  // Select on the source store and Create on the target store, renaming Alter, deleting Drop (503).
  void CopyStoreFile(const TKDBCopyFileParams& params);
  void RenameStoreFile(const TKDBRenameFileParams& params);
  void DeleteStoreFile(const TKDBDeleteFileParams& params);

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

  // Runs `body` under the configuration's read lock (released also when it fails).
  void ReadingConfiguration(const std::function<void()>& body);
  // Runs an open under the read lock and logs it with `function`: an error event with the failure's
  // code and text, or an information event with `done_text`.
  void LoggedOpen(int32_t function, const std::string& done_text, const std::function<void()>& open);

  // Statement helpers (one file per group of statements).
  TKDBUser& CheckedCurrentUser(const std::string& operation) const;
  void DropDatabase(const TKDBDropParams& params, const std::string& operation);
  void DropUser(const std::string& name, const std::string& operation);
  void DropRole(const std::string& name, const std::string& operation);
  void DropJob(const std::string& name, const std::string& operation);
  void DropStore(const std::string& name, const std::string& operation);
  void DropModuleFamily(TKDBConfigObjectKind kind, const std::string& name, const std::string& operation);
  void RenameUserReferences(const std::string& old_name, const std::string& new_name);
  void RenameGranteeReferences(const std::string& old_name, const std::string& new_name);
  void ClearUserReferences(const TKDBUser& user);
  void ChangePrivileges(const TKDBPrivilegeGrantParams& params, bool grant);
  // The database file that shows that the database has a catalog on disk.
  bool CatalogFileExists(const TKDBDatabaseContainer& database);
  // The local store named `name` for a store file statement, checked for `kind`.
  TKDBStore& StoreForFiles(const std::string& name, int32_t kind, const std::string& operation);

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
