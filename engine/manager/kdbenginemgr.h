// The engine's root object: one per process.
//
// The engine manager owns the settings, the four file managers every file of the engine is reached
// through, the registry of all sessions (their session IDs are their handles) and the source of unique
// timestamps, and implements start and stop. The engine section guards start, stop and the session
// registry: lookups take it as reader, registration and removal as writer. Work on one session is
// serialised by that session's entry lock in the registry.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "files/kdbmemfilemgr.h"
#include "files/kdbosfilemgr.h"
#include "frame/kdbcommon/kdbhandles.h"
#include "frame/kdbcommon/kdbsections.h"
#include "manager/kdbenvironment.h"
#include "manager/kdbsessionmgr.h"
#include "manager/kdbsettings.h"

namespace kdb {

class TKDBEngineManager;

// Disk file managers bound to an engine: exclusive file access follows the engine setting.
class TKDBEngineOSFileManager : public TKDBOSFileManager {
 public:
  explicit TKDBEngineOSFileManager(const TKDBEngineManager& engine) : engine_(engine) {}
  bool ExclusiveFileAccess() const override;

 private:
  const TKDBEngineManager& engine_;
};

class TKDBEngineLargeOSFileManager : public TKDBLargeOSFileManager {
 public:
  explicit TKDBEngineLargeOSFileManager(const TKDBEngineManager& engine) : engine_(engine) {}
  bool ExclusiveFileAccess() const override;

 private:
  const TKDBEngineManager& engine_;
};

// What a caller expects of a session it looks up: the same client names and thread.
struct TKDBSessionMatch {
  std::string ProcessName;
  std::string SessionName;
  int32_t ClientThreadID = 0;
  bool TakeOverIdle = false;  // drop the client of a busy session whose names match, then retry
};

class TKDBEngineManager {
 public:
  static constexpr int32_t kSessionCapacity = 4096;
  static constexpr uint32_t kReadWait = 1;             // ms between reader attempts on the section
  static constexpr uint32_t kWriteWait = 2;            // ms between writer attempts on the section
  static constexpr uint32_t kSessionLockAttempts = 3000;
  static constexpr uint32_t kSessionLockWait = 10;     // ms

  TKDBEngineManager();
  // Stops the engine first (which frees every session).
  virtual ~TKDBEngineManager();
  TKDBEngineManager(const TKDBEngineManager&) = delete;
  TKDBEngineManager& operator=(const TKDBEngineManager&) = delete;

  int64_t ReleaseNumber() const;
  int32_t BuildNumber() const;
  int64_t OldestAcceptedRelease() const;

  TKDBEnvironment& Environment() { return environment_; }
  const TKDBEnvironment& Environment() const { return environment_; }
  TKDBEngineManagerSettings& Settings() { return *settings_; }
  const TKDBEngineManagerSettings& Settings() const { return *settings_; }

  // Memory file manager A holds in-memory databases; B the in-memory configuration and the engine's
  // internal databases.
  TKDBFileManager& MemoryFileManagerA() { return memory_file_manager_a_; }
  TKDBFileManager& MemoryFileManagerB() { return memory_file_manager_b_; }
  TKDBFileManager& OSFileManager();
  TKDBFileManager& LargeOSFileManager();
  // The file manager for the configuration, for a database, and for a store.
  TKDBFileManager& ConfigFileManager();
  TKDBFileManager& DatabaseFileManager(const std::string& database_name, bool in_memory);
  TKDBFileManager& StoreFileManager();

  bool Active() const { return active_.load(); }
  // Starts the engine unless active; a DoStart that raises is followed by DoStop.
  void Start();
  // Stops the engine if active; it is inactive afterwards even when DoStop raises.
  void Stop();

  // A timestamp (local time, engine form) strictly greater than every one issued before.
  int64_t IssueTimestamp();
  // Makes later timestamps greater than `timestamp`.
  void ObserveTimestamp(int64_t timestamp);

  // Registers a new session under the writer lock and takes ownership of it. The session ID is
  // `id_hint` when that ID is free, else the lowest free one; a full registry raises its capacity error.
  template <typename Session, typename... Args>
  Session* CreateSession(int32_t id_hint, Args&&... args) {
    auto session = std::make_unique<Session>(*this, std::forward<Args>(args)...);
    Session* result = session.get();
    RegisterSession(std::move(session), id_hint);
    return result;
  }
  // Unregisters and frees a session.
  void FreeSession(TKDBEngineSessionManager* session);
  // Takes a session out of the registry without freeing it (used when a session is destroyed).
  void UnregisterSession(TKDBEngineSessionManager& session);

  // Finds a session by ID. Without `lock` the result is only a lookup. With `lock`, the session's
  // entry is locked for the caller, retrying every 10 ms; after 3000 attempts error 506 is raised.
  // With a match, the names and client thread must agree or the call fails. Returns null when the
  // ID is not registered (at once, without waiting) or the match fails.
  TKDBEngineSessionManager* FindSession(int32_t id, bool lock, const TKDBSessionMatch* match = nullptr);
  // The next registered session after `position` (0 starts), optionally locked with the same retry
  // rule; updates `position`. Null at the end.
  TKDBEngineSessionManager* NextSession(int32_t& position, bool lock);
  int32_t SessionCount() const;

  TKDBHandleObjects& Sessions() { return sessions_; }
  TKDBReadWriteSection& EngineSection() { return engine_section_; }

  [[noreturn]] virtual void RaiseSessionLockError(int32_t id);

 protected:
  virtual std::unique_ptr<TKDBFileManager> CreateOSFileManager();
  virtual std::unique_ptr<TKDBFileManager> CreateLargeOSFileManager();
  virtual void DoStart() {}
  // Frees every registered session.
  virtual void DoStop();

 private:
  void RegisterSession(std::unique_ptr<TKDBEngineSessionManager> session, int32_t id_hint);
  // One attempt at locking a session found under the reader lock; see FindSession.
  enum class TKDBLockAttempt { laLocked, laBusy, laMismatch };
  TKDBLockAttempt TryLockSession(TKDBEngineSessionManager& session, const TKDBSessionMatch* match);

  TKDBEnvironment environment_;
  TKDBMemoryFileManager memory_file_manager_a_;
  TKDBMemoryFileManager memory_file_manager_b_;
  std::once_flag os_file_managers_created_;
  std::unique_ptr<TKDBFileManager> os_file_manager_;
  std::unique_ptr<TKDBFileManager> large_os_file_manager_;
  std::unique_ptr<TKDBEngineManagerSettings> settings_;
  TKDBHandleObjects sessions_{kSessionCapacity, true};
  TKDBReadWriteSection engine_section_;
  std::mutex timestamp_lock_;
  int64_t last_timestamp_ = 0;
  std::atomic<bool> active_{false};
};

}  // namespace kdb
