// TKDBLockManager and its two concrete managers: the lock file, session slots and object locks.
#include "files/kdblockmgr.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "frame/kdberror.h"

namespace kdb {

namespace {

// The virtual folder replaces the folder only for a memory-resident file manager and only when it
// is non-empty. Example: folder "/data", name "cfg" and extension ".lck" give "/data/cfg.lck".
// Folder "/data/" gives the same path without a doubled slash, and no folder gives just the file
// name.
std::string BuildLockFilePath(const TKDBLockFileLocation& location, bool memory_resident) {
  const std::string& folder =
      memory_resident && !location.virtual_folder.empty() ? location.virtual_folder : location.folder;
  std::string file = location.name + location.extension;
  // With neither name nor extension the default file name is used, so the path is never empty.
  if (file.empty()) file = TKDBLockManager::kDefaultLockFileName;
  if (folder.empty()) return file;
  return folder.back() == '/' ? folder + file : folder + "/" + file;
}

// Reports a refused lock or unlock. For an object inside a container, the template that also names
// the container is raised; otherwise the plain one with object kind, name and lock kind.
[[noreturn]] void RaiseObjectError(TKDBErrorTemplate with_container, TKDBErrorTemplate plain,
                                   const TKDBLockable& object, TKDBLockKind kind) {
  const TKDBLockable* container = object.LockContainer();
  if (container != nullptr) {
    RaiseError(with_container, {object.LockObjectKind(), object.LockObjectName(), container->LockObjectKind(),
                                container->LockObjectName(), LockKindName(kind)});
  }
  RaiseError(plain, {object.LockObjectKind(), object.LockObjectName(), LockKindName(kind)});
}

}  // namespace

TKDBLockManager::TKDBLockManager(TKDBLockable& owner, TKDBFileManager& file_manager,
                                 const TKDBLockFileLocation& location, bool search_downwards)
    : owner_(owner),
      file_manager_(file_manager),
      lock_file_name_(BuildLockFilePath(location, file_manager.MemoryResident())),
      search_downwards_(search_downwards) {}

TKDBLockManager::~TKDBLockManager() = default;

std::string TKDBLockManager::LockFilePath() const { return lock_file_name_; }

void TKDBLockManager::RaiseSlotsExhausted() const { RaiseError(emMaximumSessions, {slot_limit_}); }

int32_t TKDBLockManager::SlotCapacity() const { return kLockSlotCount; }

// Example: 0 becomes 1 and 5000 becomes 4096, so AcquireSlot scans at least one slot and never
// past the slot bytes.
void TKDBLockManager::SetSlotLimit(int32_t limit) { slot_limit_ = std::clamp(limit, 1, SlotCapacity()); }

TKDBFile* TKDBLockManager::LockFile() const { return stream_ ? &stream_->File() : nullptr; }

// --- Lock file -------------------------------------------------------------------------------------

void TKDBLockManager::OpenLockFile() {
  // Temporary owners get no lock file, and a second call keeps the stream already open.
  if (owner_.IsTemporary() || stream_) return;
  const std::string path = LockFilePath();
  if (file_manager_.FileExists(path)) {
    OpenExisting(path);
    return;
  }
  try {
    stream_ = file_manager_.CreateFile(path, false, true, false);
  } catch (const EKDBException&) {
    // Another session may have made it in the meantime; otherwise the folder is not writable.
    if (file_manager_.FileExists(path)) {
      OpenExisting(path);
      return;
    }
    // The stream stays null then: Connect takes no slot, LockFile returns null, and the read-only
    // owner makes SkipsLocks skip object locks.
    owner_.SetReadOnly(true);
  }
}

void TKDBLockManager::OpenExisting(const std::string& path) {
  stream_ = file_manager_.OpenFile(path, false, true, false);
  // A lock file that opens only read-only downgrades the owner as well, so its object locks are
  // skipped from then on.
  if (!owner_.IsReadOnly() && stream_->IsReadOnly()) owner_.SetReadOnly(true);
}

void TKDBLockManager::CloseLockFile() { stream_.reset(); }

void TKDBLockManager::DeleteLockFile() {
  if (owner_.IsTemporary()) return;
  try {
    // Disconnecting first releases this manager's ranges, slot byte and stream before the delete
    // is tried.
    Disconnect();
    file_manager_.DeleteFile(LockFilePath());
  } catch (const std::exception&) {
    // Another session or process may still have the file open; the file is left behind.
  }
}

// --- Slots -----------------------------------------------------------------------------------------

bool TKDBLockManager::LockSlot(int32_t slot) {
  // Slots outside 1..capacity are refused before the offset is computed. Slot 1 maps to byte 0 and
  // slot 4096 to byte 4095, so no object range is touched.
  if (!stream_ || slot < 1 || slot > SlotCapacity()) return false;
  return stream_->File().LockRange(SlotByteOffset(slot), 1);
}

bool TKDBLockManager::UnlockSlot(int32_t slot) {
  if (!stream_ || slot < 1 || slot > SlotCapacity()) return false;
  return stream_->File().UnlockRange(SlotByteOffset(slot), 1);
}

void TKDBLockManager::AcquireSlot() {
  for (int32_t i = 1; i <= slot_limit_; ++i) {
    // Upwards scans 1..limit and downwards scans limit..1; with limit 4096, i = 1 tries slot 4096
    // first. Only bytes up to the limit are tried, which is how the limit bounds concurrent
    // sessions.
    const int32_t slot = search_downwards_ ? slot_limit_ + 1 - i : i;
    if (LockSlot(slot)) {
      SetSlot(slot);
      return;
    }
  }
  RaiseSlotsExhausted();
}

void TKDBLockManager::ReleaseSlot() {
  const int32_t slot = GetSlot();
  // Slot 0 means none was taken. The number stays stored so a later Connect tries the same slot
  // first.
  if (slot > 0) UnlockSlot(slot);
}

void TKDBLockManager::Connect() {
  if (connected_) return;
  OpenLockFile();
  try {
    if (stream_) {
      // A slot the session already has may have been taken meanwhile (by a session of another
      // configuration sharing this database): then any free slot will do.
      const int32_t slot = GetSlot();
      if (slot < 1 || slot > slot_limit_ || !LockSlot(slot)) AcquireSlot();
    }
  } catch (...) {
    // Closing here keeps a failed connect from leaving the file open while the manager counts as
    // disconnected.
    CloseLockFile();
    throw;
  }
  connected_ = true;
}

void TKDBLockManager::Disconnect() {
  if (!connected_) return;
  // Sessions of this process share the lock file's descriptor, so closing this stream alone would
  // leave the session's locks in place while another session keeps the file open.
  while (!held_ranges_.empty()) UnlockHeld(held_ranges_.back());
  if (stream_) ReleaseSlot();
  CloseLockFile();
  connected_ = false;
}

void TKDBLockManager::DisconnectQuietly() noexcept {
  try {
    Disconnect();
  } catch (...) {
    // When Disconnect throws midway, the stream is still dropped and the manager marked
    // disconnected, so destructors can finish.
    stream_.reset();
    connected_ = false;
  }
}

// --- Ranges ----------------------------------------------------------------------------------------

TKDBLockRegion TKDBLockManager::RegionOf(const TKDBLockRegions& regions, TKDBLockKind kind) {
  switch (kind) {
    case lkShared:
    case lkExclusive:
      return regions.shared_exclusive;
    case lkRead:
    case lkWrite:
      return regions.read_write;
    case lkTransaction:
      return regions.transaction;
    default:
      // Unknown kinds map to an empty region and so lock nothing.
      return TKDBLockRegion{};
  }
}

TKDBLockRegion TKDBLockManager::OwnByteOf(const TKDBLockable& object, TKDBLockKind kind) const {
  const TKDBLockRegion region = RegionOf(object.LockRegions(), kind);
  const int32_t slot = GetSlot();
  // Slot 0 (none), a slot past the range's length, or a kind without a range (length 0) gives an
  // empty region. Example: slot 5 on a range at 4096 gives byte 4100.
  if (slot < 1 || slot > region.length) return TKDBLockRegion{};
  return TKDBLockRegion{region.offset + SlotByteOffset(slot), 1};
}

bool TKDBLockManager::LockWithRetries(const TKDBLockable& object, TKDBLockKind kind, TKDBLockRegion range,
                                      int32_t timeout) {
  if (!stream_ || range.IsEmpty()) return false;
  TKDBFile& file = stream_->File();
  const TKDBLockRetry retry = object.LockRetry(kind);
  // A negative sleep time is treated as zero.
  const std::chrono::milliseconds sleep_time(std::max(retry.sleep_ms, 0));
  std::chrono::steady_clock::duration slept{};
  int32_t attempts = 0;
  while (!file.LockRange(range.offset, range.length)) {
    ++attempts;
    // With retry.attempts = 3 the range is tried up to four times with three sleeps; with 0 it is
    // tried once.
    if (attempts > retry.attempts) return false;
    // The timeout is compared with time actually slept, measured on the steady clock. Timeout 0
    // allows a single try, and kNoTimeout (-1) leaves only the attempt count.
    if (timeout >= 0 && slept >= std::chrono::milliseconds(timeout)) return false;
    const auto before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(sleep_time);
    slept += std::chrono::steady_clock::now() - before;
  }
  // Only granted ranges are recorded, so Disconnect unlocks exactly what this manager holds.
  held_ranges_.push_back(range);
  return true;
}

bool TKDBLockManager::UnlockHeld(TKDBLockRegion range) {
  const auto it = std::find(held_ranges_.rbegin(), held_ranges_.rend(), range);
  // The newest matching entry is erased, converting the reverse iterator back with
  // next(it).base(), so a range recorded twice stays listed once after one unlock. The unlock
  // itself is tried even for a range that is not in the list.
  if (it != held_ranges_.rend()) held_ranges_.erase(std::next(it).base());
  return stream_ && stream_->File().UnlockRange(range.offset, range.length);
}

bool TKDBLockManager::LockOwnByte(TKDBLockable& object, TKDBLockKind kind, int32_t timeout) {
  return LockWithRetries(object, kind, OwnByteOf(object, kind), timeout);
}

bool TKDBLockManager::UnlockOwnByte(TKDBLockable& object, TKDBLockKind kind) {
  const TKDBLockRegion range = OwnByteOf(object, kind);
  // An empty range gives false, which Release reports as error 301.
  return !range.IsEmpty() && UnlockHeld(range);
}

bool TKDBLockManager::LockWholeRange(TKDBLockable& object, TKDBLockKind kind, int32_t timeout) {
  return LockWithRetries(object, kind, RegionOf(object.LockRegions(), kind), timeout);
}

bool TKDBLockManager::UnlockWholeRange(TKDBLockable& object, TKDBLockKind kind) {
  const TKDBLockRegion range = RegionOf(object.LockRegions(), kind);
  return !range.IsEmpty() && UnlockHeld(range);
}

// --- Object locks ----------------------------------------------------------------------------------

bool TKDBLockManager::SkipsLocks(const TKDBLockable& object) const {
  return owner_.IsReadOnly() || owner_.IsTemporary() || object.IsTemporary();
}

bool TKDBLockManager::Acquire(TKDBLockable& object, TKDBLockKind kind, bool own_byte, int32_t timeout) {
  const TKDBLockRegions regions = object.LockRegions();
  // An empty region normally means there is nothing to do. An out-of-range object has only empty
  // regions, so its request falls through to locking an empty range, which fails and raises error
  // 300.
  if (!regions.out_of_range && RegionOf(regions, kind).IsEmpty()) return false;
  const bool granted = own_byte ? LockOwnByte(object, kind, timeout) : LockWholeRange(object, kind, timeout);
  if (!granted) RaiseObjectError(emLockIn, emLock, object, kind);
  // The kind is recorded only once the lock is granted; a refusal has already raised above.
  object.SetOwnKind(kind, true);
  return true;
}

void TKDBLockManager::Release(TKDBLockable& object, TKDBLockKind kind, bool own_byte) {
  // Clearing the own kind before unlocking means a failed unlock still forgets the kind, so
  // repeating the release does nothing instead of raising again.
  if (!object.HoldsOwn(kind)) return;
  object.SetOwnKind(kind, false);
  const bool released = own_byte ? UnlockOwnByte(object, kind) : UnlockWholeRange(object, kind);
  if (!released) RaiseObjectError(emUnlockIn, emUnlock, object, kind);
}

bool TKDBLockManager::LockTransaction(TKDBLockable& object, int32_t timeout) {
  if (object.IsReadOnly() || object.Holds(lkExclusive)) return false;
  // The nesting count goes up before the held check. Only the first level locks; deeper levels
  // just count and return false.
  object.AddTransactionCount(1);
  if (object.Holds(lkTransaction)) return false;
  try {
    return Acquire(object, lkTransaction, false, timeout);
  } catch (...) {
    // Undoing the increment leaves the count unchanged when the first level is refused.
    object.AddTransactionCount(-1);
    throw;
  }
}

void TKDBLockManager::UnlockTransaction(TKDBLockable& object) {
  if (object.TransactionCount() <= 0) return;
  // Decided before the decrement: only the step from 1 to 0 releases the range, and higher counts
  // just go down.
  const bool last = object.TransactionCount() == 1;
  object.AddTransactionCount(-1);
  if (last) Release(object, lkTransaction, false);
}

bool TKDBLockManager::LockObject(TKDBLockable& object, TKDBLockKind kind, int32_t timeout) {
  if (SkipsLocks(object)) return false;
  switch (kind) {
    case lkShared:
      if (object.Holds(lkShared)) return false;
      if (object.Holds(lkExclusive)) RaiseObjectError(emLockIn, emLock, object, kind);
      return Acquire(object, kind, true, timeout);
    case lkExclusive:
      // There is no upgrade: a session holding shared must release it before asking for exclusive.
      if (object.Holds(lkShared) || object.Holds(lkExclusive)) RaiseObjectError(emLockIn, emLock, object, kind);
      return Acquire(object, kind, false, timeout);
    case lkRead:
      if (object.IsReadOnly() || object.Holds(lkExclusive) || object.Holds(lkRead) || object.Holds(lkWrite) ||
          object.Holds(lkTransaction)) {
        return false;
      }
      return Acquire(object, kind, true, timeout);
    case lkWrite:
      if (object.IsReadOnly() || object.Holds(lkExclusive) || object.Holds(lkWrite) ||
          object.TransactionCount() != 1) {
        return false;
      }
      return Acquire(object, kind, false, timeout);
    case lkTransaction:
      return LockTransaction(object, timeout);
    default:
      return false;
  }
}

void TKDBLockManager::UnlockObject(TKDBLockable& object, TKDBLockKind kind) {
  // Decided by what this object's own requests locked: a set own kind is a held range whatever the
  // object's flags say now.
  switch (kind) {
    case lkShared:
    case lkRead:
      Release(object, kind, true);
      break;
    case lkExclusive:
    case lkWrite:
      Release(object, kind, false);
      break;
    case lkTransaction:
      UnlockTransaction(object);
      break;
    default:
      break;
  }
}

void TKDBLockManager::LockObjects(std::span<TKDBLockable* const> objects, TKDBLockKind kind, int32_t timeout) {
  size_t done = 0;
  try {
    // done counts the objects requested so far, including those with nothing to do. The failing
    // object is not counted, since its request did not finish.
    for (; done < objects.size(); ++done) LockObject(*objects[done], kind, timeout);
  } catch (...) {
    while (done > 0) {
      --done;
      try {
        // Undone in reverse order. For transactions this also lowers the nesting counts that the
        // earlier requests raised.
        UnlockObject(*objects[done], kind);
      } catch (const EKDBException&) {
        // The first error is the one the caller needs.
      }
    }
    throw;
  }
}

// --- Concrete managers -----------------------------------------------------------------------------

TKDBConfigLockManager::TKDBConfigLockManager(TKDBLockable& configuration, TKDBFileManager& file_manager,
                                             const TKDBLockFileLocation& location, bool system_session)
    : TKDBLockManager(configuration, file_manager, location, system_session) {}

// Disconnecting here rather than in the base destructor keeps the GetSlot override reachable. Once
// the derived part is gone, that call would reach the pure virtual.
TKDBConfigLockManager::~TKDBConfigLockManager() { DisconnectQuietly(); }

TKDBDatabaseLockManager::TKDBDatabaseLockManager(TKDBLockable& database, TKDBFileManager& file_manager,
                                                 const TKDBLockFileLocation& location,
                                                 const TKDBLockManager* session_slots, bool system_session)
    : TKDBLockManager(database, file_manager, location, system_session), session_slots_(session_slots) {}

TKDBDatabaseLockManager::~TKDBDatabaseLockManager() { DisconnectQuietly(); }

void TKDBDatabaseLockManager::Connect() {
  if (IsConnected()) return;
  // Taking the configuration slot first lets the base Connect try that same byte in the database
  // lock file. When the byte is taken there, a free slot is acquired instead, so the two slots can
  // differ.
  if (session_slots_ != nullptr && session_slots_->GetSlot() > 0) SetSlot(session_slots_->GetSlot());
  TKDBLockManager::Connect();
}

}  // namespace kdb
