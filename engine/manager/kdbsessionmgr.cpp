/*
 * Implements the session: settings that check changes only while the session is connected, event
 * dispatch through optional callbacks, store error messages, the freeing of registered objects,
 * nested progress reporting in which only the outermost level reports, and chunked copying of
 * store files. The engine session binds a session to the engine: it copies the engine's settings,
 * takes ticks from the environment, locks through its entry in the engine's registry and
 * unregisters itself on destruction.
 */
#include "manager/kdbsessionmgr.h"

#include <algorithm>
#include <utility>

#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdbcommon/kdbstream.h"
#include "frame/kdberror.h"
#include "manager/kdbcursor.h"
#include "manager/kdbenginemgr.h"
#include "manager/kdbstatementmgr.h"

namespace kdb {

TKDBSessionSettings::TKDBSessionSettings(const TKDBSessionManager& session)
    : TKDBEngineManagerSettings(nullptr), session_(session) {}

// A session that is not connected may change its settings freely; once it is connected,
// CheckModify decides.
void TKDBSessionSettings::CheckModifyAllowed(std::string_view operation) const {
  if (session_.Connected()) CheckModify(operation);
}

TKDBSessionManager::TKDBSessionManager() : settings_(*this) {}

// The registries free what they hold, last to first, before the rest of the session goes.
TKDBSessionManager::~TKDBSessionManager() {
  scripts_.Clear();
  procedures_.Clear();
  statements_.Clear();
  cursors_.Clear();
  stores_.Clear();
  databases_.Clear();
}

bool TKDBSessionManager::DoLogin(std::string& user, std::string& password, bool& go_on) {
  // False tells the caller that no login handler is set; user, password and `go_on` are left
  // untouched.
  if (!events_.OnLogin) return false;
  events_.OnLogin(*this, user, password, go_on);
  return true;
}

bool TKDBSessionManager::DoProgress(int32_t percent) {
  bool go_on = true;
  if (events_.OnProgress) events_.OnProgress(*this, percent, go_on);
  return go_on;
}

void TKDBSessionManager::DoStatusMessage(const std::string& text) {
  if (events_.OnStatusMessage) events_.OnStatusMessage(*this, text);
}

void TKDBSessionManager::DoLogMessage(const std::string& text) {
  if (events_.OnLogMessage) events_.OnLogMessage(*this, text);
}

void TKDBSessionManager::StoreError(const std::string& store_name, const std::string& reason) {
  RaiseError(emStore, {"store", store_name, reason});
}

void TKDBSessionManager::StoreReadError(const std::string& store_name, const std::string& file_name) {
  StoreError(store_name, "Error reading from the file " + file_name);
}

void TKDBSessionManager::StoreWriteError(const std::string& store_name, const std::string& file_name) {
  StoreError(store_name, "Error writing to the file " + file_name);
}

void TKDBSessionManager::StreamReadError(const std::string& store_name, const std::string& file_name) {
  StoreError(store_name, "Error reading the file " + file_name + " from the input stream");
}

void TKDBSessionManager::StreamWriteError(const std::string& store_name, const std::string& file_name) {
  StoreError(store_name, "Error writing the file " + file_name + " to the output stream");
}

void TKDBSessionManager::Connect(const std::string& process_name, const std::string& session_name,
                                 const std::string& session_description) {
  process_name_ = process_name;
  session_name_ = session_name;
  session_description_ = session_description;
  connected_ = true;
}

void TKDBSessionManager::Disconnect() { connected_ = false; }

void TKDBSessionManager::CloseDatabase(TKDBDatabaseManager*& database) {
  if (database == nullptr) return;
  database->Close();
  // Close runs while the database is still registered; the database is freed when `owned` leaves
  // scope, after the caller's pointer has been nulled.
  auto owned = databases_.Remove(database, false);
  database = nullptr;
}

void TKDBSessionManager::FreeStatement(TKDBStatementManager*& statement) {
  if (statement == nullptr) return;
  auto owned = statements_.Remove(statement, false);
  statement = nullptr;
  // Unprepare runs after the statement has left the registry, and the statement is freed when
  // `owned` goes; when Remove returns null, nothing further happens.
  if (owned != nullptr) static_cast<TKDBStatementManager&>(*owned).Unprepare();
}

void TKDBSessionManager::FreeCursor(TKDBCursor*& cursor) {
  if (cursor == nullptr) return;
  auto owned = cursors_.Remove(cursor, false);
  cursor = nullptr;
}

void TKDBSessionManager::CloseStore(TKDBStoreManager*& store) {
  if (store == nullptr) return;
  store->Close();
  auto owned = stores_.Remove(store, false);
  store = nullptr;
}

void TKDBSessionManager::BeginProgress() {
  // Progress nests: only the step from level 0 to 1 resets and reports 0%, and inner Begin calls
  // just count.
  if (++progress_.Level != 1) return;
  progress_.Percent = 0;
  ForceProgress(0);
}

bool TKDBSessionManager::SetProgress(int32_t percent) {
  // Inner levels report nothing; they return the last GoOn so that a stop asked for at the outer
  // level reaches nested loops.
  if (progress_.Level != 1) return progress_.GoOn;
  progress_.Percent = percent;
  return UpdateProgress();
}

bool TKDBSessionManager::UpdateProgress() {
  if (progress_.Level != 1) return progress_.GoOn;
  // Reports are throttled to one per Interval ticks; unsigned elapsed ticks survive a wrap of the
  // counter.
  if (GetElapsedTicks(progress_.LastReport, GetTickCount()) < progress_.Interval) return progress_.GoOn;
  return ForceProgress(progress_.Percent);
}

bool TKDBSessionManager::ForceProgress(int32_t percent) {
  progress_.Percent = percent;
  progress_.LastReport = GetTickCount();
  progress_.GoOn = DoProgress(percent);
  return progress_.GoOn;
}

void TKDBSessionManager::EndProgress() {
  // An unmatched End is ignored; the outermost level reports 100%, and GoOn is reset on reaching
  // level 0 so that an earlier stop does not cancel the next run.
  if (progress_.Level <= 0) return;
  if (progress_.Level == 1) ForceProgress(100);
  if (--progress_.Level == 0) progress_.GoOn = true;
}

void TKDBSessionManager::ProgressStatus(const std::string& text, bool force) {
  // Status text is shown when no progress is running, or when it is forced at the outermost level;
  // text from nested levels is dropped.
  if (progress_.Level == 0 || (force && progress_.Level == 1)) DoStatusMessage(text);
}

void TKDBSessionManager::ProgressLog(const std::string& text) { DoLogMessage(text); }

void TKDBSessionManager::DoDebugNotify(int32_t position, const std::string& error, bool flag) {
  if (!events_.OnDebugNotify) return;
  // While the debug handler runs, only OnDebugNotify stays set, so other events caused by the
  // handler's work are not dispatched; the full set is restored afterwards, also on an exception.
  saved_events_ = events_;
  TKDBSessionEvents only_notify;
  only_notify.OnDebugNotify = events_.OnDebugNotify;
  events_ = std::move(only_notify);
  try {
    saved_events_.OnDebugNotify(*this, position, error, flag);
  } catch (...) {
    events_ = std::move(saved_events_);
    throw;
  }
  events_ = std::move(saved_events_);
}

void TKDBSessionManager::DoDebugState(int32_t state) {
  if (events_.OnDebugState) events_.OnDebugState(*this, state);
}

void TKDBSessionManager::ReadStoreFile(TKDBStoreManager& store, const std::string& file_name, TKDBStream& target) {
  ProgressStatus("Copying the file " + file_name + " in the store " + store.StoreName() + "...", false);
  std::unique_ptr<TKDBStream> source = store.OpenStoreFile(file_name, false);
  CopyStoreFile(store, file_name, *source, target, true);
}

void TKDBSessionManager::WriteStoreFile(TKDBStoreManager& store, const std::string& file_name, TKDBStream& source) {
  ProgressStatus("Copying the file " + file_name + " in the store " + store.StoreName() + "...", false);
  std::unique_ptr<TKDBStream> target = store.OpenStoreFile(file_name, true);
  CopyStoreFile(store, file_name, source, *target, false);
}

// Copies `from` (from its start when it is the store file, from its position otherwise) into `to`
// in chunks, reporting progress; a stop asked through the progress slot ends the copy early.
void TKDBSessionManager::CopyStoreFile(TKDBStoreManager& store, const std::string& file_name, TKDBStream& from,
                                       TKDBStream& to, bool from_store) {
  const std::string& store_name = store.StoreName();
  const std::string not_complete =
      "The copy of the file " + file_name + " in the store " + store_name + " did not complete";
  if (from_store) from.SetPosition(0);
  // A store file is rewound first; a caller's stream is copied from its current position, so
  // `total` is the size minus the position.
  const int64_t total = from.GetSize() - from.GetPosition();
  bool complete = false;
  BeginProgress();
  try {
    TKDBMemoryStream chunk;
    chunk.SetCapacity(TKDBStream::kCopyChunkSize);
    int64_t done = 0;
    bool go_on = true;
    while (done < total && go_on) {
      // Each chunk is at most kCopyChunkSize: with 3 bytes left, 3 are read.
      const auto wanted = static_cast<int32_t>(std::min<int64_t>(TKDBStream::kCopyChunkSize, total - done));
      chunk.SetSize(wanted);
      const int32_t got = from.Read(chunk.Data(), wanted);
      // A failed read or a short write reports a store error and ends the loop, leaving `complete`
      // false.
      if (got <= 0) {
        StreamReadError(store_name, file_name);
        break;
      }
      if (to.Write(chunk.Data(), got) != got) {
        StreamWriteError(store_name, file_name);
        break;
      }
      done += got;
      // The percentage is computed in 64 bits; `total` is positive inside the loop. 512 of 2048
      // bytes gives 25.
      go_on = SetProgress(static_cast<int32_t>(done * 100 / total));
    }
    // A stop through progress leaves the copy incomplete; with nothing to copy, the loop is
    // skipped and `complete` is true.
    complete = done == total;
    EndProgress();
  } catch (...) {
    // EndProgress also runs here so that the progress level stays balanced when the copy raises.
    EndProgress();
    ProgressStatus(not_complete, false);
    throw;
  }
  ProgressStatus(complete ? "The file " + file_name + " in the store " + store_name + " was copied successfully"
                          : not_complete,
                 false);
}

TKDBEngineSessionManager::TKDBEngineSessionManager(TKDBEngineManager& engine) : engine_(engine) {
  // The session starts with a copy of the engine's settings.
  Settings().Assign(engine.Settings());
}

// A session destroyed while still registered takes itself out of the engine's registry.
TKDBEngineSessionManager::~TKDBEngineSessionManager() {
  // A nonzero handle is taken to mean that the session is still registered.
  if (Handle() != 0) engine_.UnregisterSession(*this);
}

uint32_t TKDBEngineSessionManager::GetTickCount() { return engine_.Environment().TickCount(); }

// Unsigned subtraction handles a wrap: a start of 4294967290 and a now of 6 give 12.
uint32_t TKDBEngineSessionManager::GetElapsedTicks(uint32_t start, uint32_t now) { return now - start; }

void TKDBEngineSessionManager::Lock(uint32_t attempts, uint32_t wait_ms) {
  // When every attempt fails, the session lock error is raised with this session's ID.
  if (!TryLock(attempts, wait_ms)) engine_.RaiseSessionLockError(SessionID());
}

bool TKDBEngineSessionManager::TryLock(uint32_t attempts, uint32_t wait_ms) {
  return engine_.Sessions().Lock(this, attempts, wait_ms);
}

void TKDBEngineSessionManager::Unlock() { engine_.Sessions().Unlock(this); }

}  // namespace kdb
