// The abstract session and its engine-bound base.
//
// Every session, local, remote or server-side, is a TKDBSessionManager. It hands out the objects a
// client works with (databases, stores, cursors, statements, procedures, scripts) by number from its
// own registries, carries the client's names and session options, reports progress, status and log
// texts through its event slots, and copies store files through its progress protocol.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/kdbcommon/kdbhandles.h"
#include "manager/kdbsettings.h"

namespace kdb {

class TKDBCursor;
class TKDBEngineManager;
class TKDBSessionManager;
class TKDBStatementManager;
class TKDBStream;

// A session's handle on one database; the database layer implements it.
class TKDBDatabaseManager : public TKDBHandleObject {
 public:
  virtual void Close() = 0;
  // Compiles one SQL statement for this database and returns its manager, prepared and registered in
  // the session's Statements() registry, which owns it (TKDBSessionManager::FreeStatement gives it
  // back). Raises the compile error when the text does not compile; nothing stays registered then.
  virtual TKDBStatementManager* PrepareStatement(const std::string& sql) = 0;
  // A cursor on table `table` of this database, standing before the first row and registered in the
  // session's Cursors() registry, which owns it (TKDBSessionManager::FreeCursor gives it back). A
  // read-only cursor refuses row changes (1000). Raises 401 when there is no such table.
  virtual TKDBCursor* OpenTableCursor(const std::string& table, bool read_only) = 0;

  // A transaction over `tables` of the database (none named: every table), waiting up to `timeout`
  // milliseconds (-1: as long as the locks allow) for each table's transaction lock. Error 404 when
  // one is active already. Until it ends, the session's changes of those tables stay in its caches:
  // other sessions read the committed rows and cannot change the tables.
  virtual void StartTransaction(const std::vector<std::string>& tables, int32_t timeout) = 0;
  // Writes the transaction's changes to the files, forcing the operating system's buffers when `flush`
  // (or the session's ForceBufferFlush) asks for it, and ends the transaction. Error 404 without one.
  virtual void Commit(bool flush) = 0;
  // Drops the transaction's changes and ends it. Error 404 without one.
  virtual void Rollback() = 0;
};

// A session's handle on one store, a folder of files; the store layer implements it.
class TKDBStoreManager : public TKDBHandleObject {
 public:
  virtual const std::string& StoreName() const = 0;
  virtual void Close() = 0;
  // Opens a file of the store for reading, or creates it for writing. Ownership passes to the caller.
  virtual std::unique_ptr<TKDBStream> OpenStoreFile(const std::string& file_name, bool for_writing) = 0;
};

// The record-lock protocol of a session.
enum TKDBRecordLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

struct TKDBSessionOptions {
  bool KeepTablesOpen = false;
  TKDBRecordLockProtocol RecordLockProtocol = lpPessimistic;
  int32_t RecordLockRetryCount = 15;
  int32_t RecordLockWaitTime = 100;  // milliseconds
  bool RecordChangeDetection = false;
  bool ForceBufferFlush = false;
  int32_t ExtraOption = 3;  // carried to the server and stored; no behaviour depends on it
};

// The six event slots of a session, in their fixed order.
struct TKDBSessionEvents {
  std::function<void(TKDBSessionManager&, std::string& user, std::string& password, bool& go_on)> OnLogin;
  std::function<void(TKDBSessionManager&, int32_t percent, bool& go_on)> OnProgress;
  std::function<void(TKDBSessionManager&, const std::string& text)> OnStatusMessage;
  std::function<void(TKDBSessionManager&, const std::string& text)> OnLogMessage;
  std::function<void(TKDBSessionManager&, int32_t position, const std::string& error, bool flag)> OnDebugNotify;
  std::function<void(TKDBSessionManager&, int32_t state)> OnDebugState;
};

// Progress state of a session: nesting level, current percent, and when the last report went out.
struct TKDBSessionProgress {
  int32_t Level = 0;
  int32_t Percent = 0;
  uint32_t Interval = 1000;  // milliseconds between two reports of the outermost level
  uint32_t LastReport = 0;   // tick count of the last report
  bool GoOn = true;          // the last answer of the progress slot
};

// A session's own copy of the engine settings: changes are refused (error 408) while it is connected.
class TKDBSessionSettings : public TKDBEngineManagerSettings {
 public:
  explicit TKDBSessionSettings(const TKDBSessionManager& session);
  void CheckModifyAllowed(std::string_view operation) const override;

 private:
  const TKDBSessionManager& session_;
};

class TKDBSessionManager : public TKDBHandleObject {
 public:
  static constexpr int32_t kDatabaseCapacity = 4096;
  static constexpr int32_t kStoreCapacity = 4096;
  static constexpr int32_t kCursorCapacity = 16384;
  static constexpr int32_t kStatementCapacity = 8192;
  static constexpr int32_t kProcedureCapacity = 4096;
  static constexpr int32_t kScriptCapacity = 8192;

  TKDBSessionManager();
  ~TKDBSessionManager() override;

  int32_t SessionID() const { return Handle(); }
  const std::string& ProcessName() const { return process_name_; }
  const std::string& SessionName() const { return session_name_; }
  const std::string& SessionDescription() const { return session_description_; }
  bool Connected() const { return connected_; }
  TKDBSessionOptions& Options() { return options_; }
  TKDBSessionSettings& Settings() { return settings_; }
  TKDBSessionProgress& Progress() { return progress_; }
  TKDBSessionEvents& Events() { return events_; }

  TKDBHandleObjects& Databases() { return databases_; }
  TKDBHandleObjects& Stores() { return stores_; }
  TKDBHandleObjects& Cursors() { return cursors_; }
  TKDBHandleObjects& Statements() { return statements_; }
  TKDBHandleObjects& Procedures() { return procedures_; }
  TKDBHandleObjects& Scripts() { return scripts_; }

  // Calls the login-prompt slot; false when there is none.
  virtual bool DoLogin(std::string& user, std::string& password, bool& go_on);
  // Calls the progress slot; its answer asks the running operation to go on (true without a slot).
  virtual bool DoProgress(int32_t percent);
  virtual void DoStatusMessage(const std::string& text);
  virtual void DoLogMessage(const std::string& text);
  virtual void GetLoginUser(std::string& name) = 0;
  virtual uint32_t GetTickCount() = 0;
  virtual uint32_t GetElapsedTicks(uint32_t start, uint32_t now) = 0;

  // Error 1306 "Error with the store <name> (<reason>)" and its four standard reasons (which all
  // end in StoreError).
  [[noreturn]] virtual void StoreError(const std::string& store_name, const std::string& reason);
  virtual void StoreReadError(const std::string& store_name, const std::string& file_name);
  virtual void StoreWriteError(const std::string& store_name, const std::string& file_name);
  virtual void StreamReadError(const std::string& store_name, const std::string& file_name);
  virtual void StreamWriteError(const std::string& store_name, const std::string& file_name);

  // The session's entry lock in the engine's registry: Lock raises 506 on failure, TryLock does not.
  virtual void Lock(uint32_t attempts, uint32_t wait_ms) = 0;
  virtual bool TryLock(uint32_t attempts, uint32_t wait_ms) = 0;
  virtual void Unlock() = 0;

  virtual void Connect(const std::string& process_name, const std::string& session_name,
                       const std::string& session_description);
  virtual void Disconnect();
  virtual void Login(const std::string& user, const std::string& password) = 0;
  virtual void Logout() = 0;
  // The collation's locale name followed by "_CI", "_AI", "_KI", "_WI" for its insensitivity flags.
  virtual void GetCollationName(int32_t collation_id, std::string& name) = 0;

  // Opening returns an object that the session's registry owns; closing frees it and clears the
  // caller's reference.
  virtual TKDBDatabaseManager* OpenDatabase(const std::string& name, bool exclusive) = 0;
  virtual void CloseDatabase(TKDBDatabaseManager*& database);
  virtual TKDBStoreManager* OpenStore(const std::string& name, bool exclusive) = 0;
  virtual void CloseStore(TKDBStoreManager*& store);
  // Unprepares and frees a statement manager of any of the session's databases and clears the
  // caller's reference; nothing for null.
  virtual void FreeStatement(TKDBStatementManager*& statement);
  // Frees a cursor of any of the session's databases (its row locks are released) and clears the
  // caller's reference; nothing for null.
  virtual void FreeCursor(TKDBCursor*& cursor);

  // Progress protocol: only the outermost level reports; see TKDBSessionProgress.
  virtual void BeginProgress();
  virtual bool SetProgress(int32_t percent);
  virtual bool UpdateProgress();
  virtual bool ForceProgress(int32_t percent);
  // Drops the client connection of a server session; nothing for other sessions.
  virtual void DropClient() {}
  virtual void EndProgress();
  virtual void ProgressStatus(const std::string& text, bool force);
  virtual void ProgressLog(const std::string& text);

  // Calls the debugger-notification slot with the other slots saved and cleared meanwhile.
  virtual void DoDebugNotify(int32_t position, const std::string& error, bool flag);
  virtual void DoDebugState(int32_t state);

  // Copy a store file into `target`, or `source` into a store file, in chunks with progress.
  virtual void ReadStoreFile(TKDBStoreManager& store, const std::string& file_name, TKDBStream& target);
  virtual void WriteStoreFile(TKDBStoreManager& store, const std::string& file_name, TKDBStream& source);

 private:
  void CopyStoreFile(TKDBStoreManager& store, const std::string& file_name, TKDBStream& from, TKDBStream& to,
                     bool from_store);

  TKDBHandleObjects databases_{kDatabaseCapacity, false};
  TKDBHandleObjects stores_{kStoreCapacity, false};
  TKDBHandleObjects cursors_{kCursorCapacity, false};
  TKDBHandleObjects statements_{kStatementCapacity, false};
  TKDBHandleObjects procedures_{kProcedureCapacity, false};
  TKDBHandleObjects scripts_{kScriptCapacity, false};
  std::string process_name_;  // client's computer name, ":" and its process id
  std::string session_name_;
  std::string session_description_;
  bool connected_ = false;
  TKDBSessionOptions options_;
  TKDBSessionSettings settings_;
  TKDBSessionProgress progress_;
  TKDBSessionEvents events_;
  TKDBSessionEvents saved_events_;
};

// A session registered in an engine manager under its session ID.
class TKDBEngineSessionManager : public TKDBSessionManager {
 public:
  // Takes a copy of the engine's settings. Registration happens through the engine manager
  // (TKDBEngineManager::CreateSession), which owns the session from then on.
  explicit TKDBEngineSessionManager(TKDBEngineManager& engine);
  ~TKDBEngineSessionManager() override;

  TKDBEngineManager& EngineManager() const { return engine_; }
  uint32_t GetTickCount() override;
  uint32_t GetElapsedTicks(uint32_t start, uint32_t now) override;
  void Lock(uint32_t attempts, uint32_t wait_ms) override;
  bool TryLock(uint32_t attempts, uint32_t wait_ms) override;
  void Unlock() override;
  // The client's thread id (0 except for server sessions).
  virtual int32_t GetClientThreadID() const { return 0; }
  virtual bool IsServerSession() const { return false; }

 private:
  TKDBEngineManager& engine_;
};

}  // namespace kdb
