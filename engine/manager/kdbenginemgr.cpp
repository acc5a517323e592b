/*
 * Implements the engine manager: lazy creation of the two disk file managers, the choice of file
 * manager for the configuration, a database or a store, start and stop, a strictly increasing
 * timestamp source, and the session registry. Registry lookups run under the engine section as
 * reader, while registration and removal run as writer, through a scoped guard. Locking a
 * session's entry is tried once per pass inside the section, and the sleep between passes happens
 * outside it, so writers can get in between attempts. Timestamps have their own mutex, separate
 * from the section.
 */
#include "manager/kdbenginemgr.h"

#include <chrono>
#include <thread>

#include "frame/kdbdatetime.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "frame/kdbversion.h"

namespace kdb {

namespace {

// Holds the engine section for the lifetime of the guard.
class TKDBSectionGuard {
 public:
  // Each mode waits through the section with unbounded attempts, pausing kWriteWait or kReadWait
  // ms between tries; `writer_` is fixed here so the destructor ends the same mode it began.
  TKDBSectionGuard(TKDBReadWriteSection& section, bool writer) : section_(section), writer_(writer) {
    if (writer_) {
      section_.BeginWrite(TKDBReadWriteSection::kUnbounded, TKDBEngineManager::kWriteWait);
    } else {
      section_.BeginRead(TKDBReadWriteSection::kUnbounded, TKDBEngineManager::kReadWait);
    }
  }
  ~TKDBSectionGuard() {
    if (writer_) {
      section_.EndWrite();
    } else {
      section_.EndRead();
    }
  }
  TKDBSectionGuard(const TKDBSectionGuard&) = delete;
  TKDBSectionGuard& operator=(const TKDBSectionGuard&) = delete;

 private:
  TKDBReadWriteSection& section_;
  bool writer_;
};

}  // namespace

bool TKDBEngineOSFileManager::ExclusiveFileAccess() const { return engine_.Settings().ExclusiveFileAccess(); }

bool TKDBEngineLargeOSFileManager::ExclusiveFileAccess() const { return engine_.Settings().ExclusiveFileAccess(); }

TKDBEngineManager::TKDBEngineManager() : settings_(std::make_unique<TKDBEngineManagerSettings>(this)) {}

TKDBEngineManager::~TKDBEngineManager() {
  try {
    Stop();
  } catch (...) {
    // A destructor cannot report; Stop has already left the engine inactive.
  }
}

int64_t TKDBEngineManager::ReleaseNumber() const { return kEngineRelease; }

int32_t TKDBEngineManager::BuildNumber() const { return kEngineBuild; }

int64_t TKDBEngineManager::OldestAcceptedRelease() const { return kOldestAcceptedRelease; }

TKDBFileManager& TKDBEngineManager::OSFileManager() {
  // Both disk file managers are created together on the first call to either accessor, and only
  // once even when threads race; LargeOSFileManager calls OSFileManager just to trigger this.
  std::call_once(os_file_managers_created_, [this] {
    os_file_manager_ = CreateOSFileManager();
    large_os_file_manager_ = CreateLargeOSFileManager();
  });
  return *os_file_manager_;
}

TKDBFileManager& TKDBEngineManager::LargeOSFileManager() {
  OSFileManager();
  return *large_os_file_manager_;
}

TKDBFileManager& TKDBEngineManager::ConfigFileManager() {
  // An in-memory configuration always uses manager B, whatever LargeFileSupport says; otherwise
  // the disk manager follows that setting.
  if (settings_->ConfigMemory()) return memory_file_manager_b_;
  return settings_->LargeFileSupport() ? LargeOSFileManager() : OSFileManager();
}

TKDBFileManager& TKDBEngineManager::DatabaseFileManager(const std::string& database_name, bool in_memory) {
  // The in-memory flag wins over the name; only the two engine-internal names are sent to manager
  // B, and every other database goes to the store's disk manager.
  if (in_memory) return memory_file_manager_a_;
  if (SameText(database_name, "Configuration") || SameText(database_name, "__Cursor__Cache")) {
    return memory_file_manager_b_;
  }
  return StoreFileManager();
}

TKDBFileManager& TKDBEngineManager::StoreFileManager() {
  return settings_->LargeFileSupport() ? LargeOSFileManager() : OSFileManager();
}

std::unique_ptr<TKDBFileManager> TKDBEngineManager::CreateOSFileManager() {
  return std::make_unique<TKDBEngineOSFileManager>(*this);
}

std::unique_ptr<TKDBFileManager> TKDBEngineManager::CreateLargeOSFileManager() {
  return std::make_unique<TKDBEngineLargeOSFileManager>(*this);
}

void TKDBEngineManager::Start() {
  // `active_` is set only after DoStart returns, so a failed start runs DoStop to undo its partial
  // work and leaves the engine inactive.
  if (active_) return;
  try {
    DoStart();
  } catch (...) {
    DoStop();
    throw;
  }
  active_ = true;
}

void TKDBEngineManager::Stop() {
  if (!active_) return;
  try {
    DoStop();
  } catch (...) {
    // `active_` is cleared before the rethrow, so a later Stop, such as the destructor's, does not
    // run DoStop a second time.
    active_ = false;
    throw;
  }
  active_ = false;
}

void TKDBEngineManager::DoStop() {
  // Clearing under the writer lock waits until every lookup in progress has left the section.
  TKDBSectionGuard writer(engine_section_, true);
  sessions_.Clear();
}

void TKDBEngineManager::RaiseSessionLockError(int32_t id) { RaiseError(emSessionLock, {id}); }

int64_t TKDBEngineManager::IssueTimestamp() {
  // The clock is read before the mutex is taken; when it has not moved past the last stamp, the
  // last stamp plus one is used. With last 100: now 100 gives 101, now 150 gives 150.
  const int64_t now = NowTimestamp();
  std::lock_guard<std::mutex> guard(timestamp_lock_);
  last_timestamp_ = now > last_timestamp_ ? now : last_timestamp_ + 1;
  return last_timestamp_;
}

void TKDBEngineManager::ObserveTimestamp(int64_t timestamp) {
  std::lock_guard<std::mutex> guard(timestamp_lock_);
  // This only ever raises the last stamp, so the next IssueTimestamp exceeds both the clock and
  // every observed stamp.
  if (timestamp > last_timestamp_) last_timestamp_ = timestamp;
}

void TKDBEngineManager::RegisterSession(std::unique_ptr<TKDBEngineSessionManager> session, int32_t id_hint) {
  TKDBSectionGuard writer(engine_section_, true);
  sessions_.Add(std::move(session), false, id_hint);
}

void TKDBEngineManager::FreeSession(TKDBEngineSessionManager* session) {
  if (session == nullptr) return;
  // `owned` is declared outside the guarded block so that it takes ownership from Remove but is
  // destroyed only after the guard has ended.
  std::unique_ptr<TKDBHandleObject> owned;
  {
    TKDBSectionGuard writer(engine_section_, true);
    owned = sessions_.Remove(session, true);
  }
  // The session is destroyed outside the section: its destructor may take other locks.
}

void TKDBEngineManager::UnregisterSession(TKDBEngineSessionManager& session) {
  TKDBSectionGuard writer(engine_section_, true);
  // The caller is destroying the session itself; the registry must not free it again.
  sessions_.Remove(&session, true).release();
}

TKDBEngineManager::TKDBLockAttempt TKDBEngineManager::TryLockSession(TKDBEngineSessionManager& session,
                                                                      const TKDBSessionMatch* match) {
  // Matching is worked out before the lock attempt because the busy path needs it too; no match,
  // or an empty process name, accepts any session.
  const bool names_match = match == nullptr || match->ProcessName.empty() ||
                           (SameText(session.ProcessName(), match->ProcessName) &&
                            SameText(session.SessionName(), match->SessionName));
  // One attempt with no wait; the callers do the retrying after they have left the section.
  if (sessions_.Lock(&session, 1, 0)) {
    const bool thread_matches = match == nullptr || match->ProcessName.empty() ||
                                session.GetClientThreadID() == match->ClientThreadID;
    if (names_match && thread_matches) return TKDBLockAttempt::laLocked;
    // On a mismatch the lock just taken is given back, so the session stays free for its owner and
    // the caller gets null.
    sessions_.Unlock(&session);
    return TKDBLockAttempt::laMismatch;
  }
  // The client thread is not checked here: a busy session whose names match has its client
  // dropped, so a later attempt may find it free.
  if (match != nullptr && match->TakeOverIdle && names_match) session.DropClient();
  return TKDBLockAttempt::laBusy;
}

TKDBEngineSessionManager* TKDBEngineManager::FindSession(int32_t id, bool lock, const TKDBSessionMatch* match) {
  // Each pass takes the reader section afresh and releases it before sleeping, so sessions can be
  // registered or removed during the wait; an unknown ID returns null on the first pass.
  for (uint32_t attempt = 0;; ++attempt) {
    {
      TKDBSectionGuard reader(engine_section_, false);
      auto* session = static_cast<TKDBEngineSessionManager*>(sessions_.Find(id));
      if (session == nullptr) return nullptr;
      if (!lock) return session;
      switch (TryLockSession(*session, match)) {
        case TKDBLockAttempt::laLocked:
          return session;
        case TKDBLockAttempt::laMismatch:
          return nullptr;
        case TKDBLockAttempt::laBusy:
          break;
      }
    }
    // The last attempt raises instead of sleeping: 3000 attempts give 2999 sleeps of 10 ms, about
    // 30 s, before error 506.
    if (attempt + 1 >= kSessionLockAttempts) RaiseSessionLockError(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSessionLockWait));
  }
}

TKDBEngineSessionManager* TKDBEngineManager::NextSession(int32_t& position, bool lock) {
  for (uint32_t attempt = 0;; ++attempt) {
    int32_t next = 0;
    {
      TKDBSectionGuard reader(engine_section_, false);
      TKDBHandleObject* found = sessions_.Next(position);
      if (found == nullptr) return nullptr;
      // The handle is taken before the lock attempt so that the error names the session that
      // stayed busy; `position` changes only on success.
      next = found->Handle();
      auto* session = static_cast<TKDBEngineSessionManager*>(found);
      if (!lock || TryLockSession(*session, nullptr) == TKDBLockAttempt::laLocked) {
        position = next;
        return session;
      }
    }
    // The saved position stays where it was, so the same session is tried again.
    if (attempt + 1 >= kSessionLockAttempts) RaiseSessionLockError(next);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSessionLockWait));
  }
}

int32_t TKDBEngineManager::SessionCount() const { return sessions_.Count(); }

}  // namespace kdb
