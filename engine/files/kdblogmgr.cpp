// TKDBLogManager and TKDBLocalLogManager: the ring of event slots in the log file.
#include "files/kdblogmgr.h"

#include <algorithm>

#include "frame/kdberror.h"

namespace kdb {

namespace {

// These two error codes are the ones EffectiveCategory turns into warnings.
constexpr int32_t kRowModifiedError = 1008;
constexpr int32_t kRowNotVisibleError = 1010;

// Slots count from 1 and follow the 4-byte header: slot 1 is at offset 4, and slot 3 is at 4 + 2 *
// 512 = 1028. The widening to int64 before multiplying keeps large slot numbers from overflowing
// 32 bits.
int64_t SlotOffset(int32_t slot) {
  return TKDBLogManager::kHeaderSize + int64_t{slot - 1} * kLogSlotSize;
}

// The virtual folder is used only on a memory-resident file manager and when it is not empty. For
// example, folder "/data", name "cfg" and extension ".log" give "/data/cfg.log"; "/data/" gives no
// doubled slash; an empty folder gives "cfg.log".
std::string BuildLogFilePath(const TKDBLogFileLocation& location, bool memory_resident) {
  const std::string& folder =
      memory_resident && !location.virtual_folder.empty() ? location.virtual_folder : location.folder;
  const std::string file = location.name + location.extension;
  if (folder.empty()) return file;
  return folder.back() == '/' ? folder + file : folder + "/" + file;
}

// Releases a lock on a failure path, where the first error is the one the caller needs.
void UnlockQuietly(TKDBLockManager& lock_manager, TKDBLockable& log, TKDBLockKind kind) noexcept {
  // Any exception from the unlock is swallowed so that the error already propagating reaches the
  // caller unchanged.
  try {
    lock_manager.UnlockObject(log, kind);
  } catch (...) {
  }
}

}  // namespace

TKDBLogManager::TKDBLogManager(TKDBLockable& log, TKDBLockManager& lock_manager, TKDBFileManager& file_manager,
                               int64_t max_file_size)
    : log_(log), lock_manager_(lock_manager), file_manager_(file_manager), max_file_size_(max_file_size) {}

// A manager destroyed during an unfinished BeginRead releases its read lock here, quietly, because
// a destructor must not throw.
TKDBLogManager::~TKDBLogManager() {
  if (read_nesting_ > 0) UnlockQuietly(lock_manager_, log_, lkRead);
}

// --- Category rules --------------------------------------------------------------------------------

TKDBLogCategory TKDBLogManager::EffectiveCategory(TKDBLogCategory category, int32_t error_code) {
  // The error code overrides the given category only for these two codes; every other code keeps
  // `category`.
  if (error_code == kRowModifiedError || error_code == kRowNotVisibleError) return lcWarning;
  return category;
}

bool TKDBLogManager::ShouldLog(uint8_t log_categories, TKDBLogCategory category, int32_t error_code) {
  // A bit test of the mask. For example, mask 5 (information and error) rejects a warning (2).
  // Error 1008 given as lcError counts as lcWarning, so it is written only when bit 2 is set.
  return (log_categories & EffectiveCategory(category, error_code)) != 0;
}

// --- Opening ---------------------------------------------------------------------------------------

void TKDBLogManager::Open() {
  // An existing file is opened without locking; only creation needs the transaction lock, and the
  // existence check is repeated under it.
  if (stream_) return;
  const std::string path = LogFilePath();
  if (file_manager_.FileExists(path)) {
    OpenExisting(path);
    return;
  }
  lock_manager_.LockObject(log_, lkTransaction);
  try {
    // Another writer may have created it while this one waited.
    if (file_manager_.FileExists(path)) {
      OpenExisting(path);
    } else {
      CreateLocked(path);
    }
  } catch (...) {
    // A half-opened stream is dropped so IsOpen stays false and the next Open tries again from the
    // start.
    stream_.reset();
    UnlockQuietly(lock_manager_, log_, lkTransaction);
    throw;
  }
  lock_manager_.UnlockObject(log_, lkTransaction);
}

void TKDBLogManager::OpenExisting(const std::string& path) {
  stream_ = file_manager_.OpenFile(path, false, false, false);
  read_only_ = stream_->IsReadOnly();
  // The cached next slot comes from the checked header, not the raw value.
  next_slot_ = ReadHeader();
}

void TKDBLogManager::CreateLocked(const std::string& path) {
  stream_ = file_manager_.CreateFile(path, false, false, false);
  read_only_ = false;
  // The header is pushed to the device before the lock is released, so another process that opens
  // the new file finds a valid next slot of 1.
  WriteHeader(1);
  stream_->Flush();
  next_slot_ = 1;
}

void TKDBLogManager::Close() { stream_.reset(); }

bool TKDBLogManager::IsReadOnly() {
  Open();
  // Open runs first so read_only_ reflects how the file was actually opened.
  return read_only_ || log_.IsReadOnly();
}

void TKDBLogManager::RaiseReadOnly() const {
  RaiseError(emUpdate, {log_.LockObjectKind(), log_.LockObjectName(), kReasonFileReadOnly});
}

// --- Header ----------------------------------------------------------------------------------------

int32_t TKDBLogManager::ReadHeader() {
  uint8_t bytes[kHeaderSize] = {};
  stream_->SetPosition(0);
  // A file shorter than the header is read as an empty ring starting at slot 1.
  if (stream_->Read(bytes, kHeaderSize) != kHeaderSize) return 1;
  TKDBMemoryStream header(bytes, kHeaderSize);
  const int32_t next_slot = header.ReadInt32();
  // For example, a file of 4 + 3 * 512 + 100 bytes has 3 whole slots, so header values 1..4 are
  // accepted and anything else reads as 1.
  const int64_t whole_slots = (stream_->GetSize() - kHeaderSize) / kLogSlotSize;
  if (next_slot < 1 || next_slot - 1 > whole_slots) return 1;
  return next_slot;
}

void TKDBLogManager::WriteHeader(int32_t next_slot) {
  uint8_t bytes[kHeaderSize] = {};
  TKDBMemoryStream header(bytes, kHeaderSize);
  header.WriteInt32(next_slot);
  WriteBytes(0, bytes, kHeaderSize);
}

void TKDBLogManager::WriteBytes(int64_t position, const void* bytes, int32_t count) {
  stream_->SetPosition(position);
  // A short write raises error 101 naming the file; the caller's catch releases the locks it
  // holds.
  if (stream_->Write(bytes, count) != count) {
    RaiseError(emUpdate, {log_.LockObjectKind(), log_.LockObjectName(),
                          "Error writing to the file " + stream_->File().Name()});
  }
}

// --- Writing ---------------------------------------------------------------------------------------

void TKDBLogManager::Write(const TKDBLogEvent& event) {
  // The read-only check runs before any lock is taken, so this failure leaves no lock to release.
  if (IsReadOnly()) RaiseReadOnly();
  lock_manager_.LockObject(log_, lkTransaction);
  try {
    WriteSlot(event);
  } catch (...) {
    UnlockQuietly(lock_manager_, log_, lkTransaction);
    throw;
  }
  lock_manager_.UnlockObject(log_, lkTransaction);
  // OnChange runs after the transaction lock is released, so a handler that reads the log can take
  // the read lock.
  if (OnChange) OnChange(*this);
}

void TKDBLogManager::WriteSlot(const TKDBLogEvent& event) {
  // The header is re-read under the transaction lock because another writer may have advanced it
  // since next_slot_ was cached.
  int32_t slot = ReadHeader();
  lock_manager_.LockObject(log_, lkWrite);
  try {
    // Slot n ends at byte 4 + n * 512. With the default 1048576, slot 2047 ends at 1048068 and
    // fits, but slot 2048 would end at 1048580. The file is then cut at SlotOffset(2048) =
    // 1048068, writing goes to slot 1, and the header becomes 2, the oldest slot.
    if (int64_t{slot} * kLogSlotSize + kHeaderSize > max_file_size_) {
      stream_->SetSize(SlotOffset(slot));
      slot = 1;
    }
    EncodeLogEvent(event, record_);
    WriteBytes(SlotOffset(slot), record_.Data(), kLogSlotSize);
    // The header is written after its slot, so it never points past a slot that is not yet stored.
    WriteHeader(slot + 1);
    stream_->Flush();
    // The cache is updated only after the flush succeeded; on failure it keeps its old value.
    next_slot_ = slot + 1;
  } catch (...) {
    UnlockQuietly(lock_manager_, log_, lkWrite);
    throw;
  }
  lock_manager_.UnlockObject(log_, lkWrite);
}

// --- Reading ---------------------------------------------------------------------------------------

void TKDBLogManager::BeginRead() {
  // Only the outermost BeginRead opens the log and takes the read lock; nested calls just count.
  if (read_nesting_ == 0) {
    Open();
    lock_manager_.LockObject(log_, lkRead);
  }
  ++read_nesting_;
}

void TKDBLogManager::EndRead() {
  // An EndRead without a matching BeginRead is ignored, so the count never goes negative.
  if (read_nesting_ == 0) return;
  --read_nesting_;
  if (read_nesting_ == 0) lock_manager_.UnlockObject(log_, lkRead);
}

int32_t TKDBLogManager::ReadBatch(int32_t first, int32_t count, std::vector<uint8_t>& buffer) {
  // Callers pass at most kReadBatchSlots, so wanted is at most 63 * 512 = 32256 bytes, the
  // buffer's size.
  const int32_t wanted = count * kLogSlotSize;
  stream_->SetPosition(SlotOffset(first));
  const int32_t got = stream_->Read(buffer.data(), wanted);
  // Bytes of a partial slot are dropped (1000 bytes give 1 slot), and a negative read result
  // counts as 0 slots.
  return std::max(got, 0) / kLogSlotSize;
}

void TKDBLogManager::ReadEvents(const std::function<bool(const TKDBLogEvent&)>& visit) {
  BeginRead();
  try {
    // The header is re-read while the read lock is held, so it matches the slots read below.
    const int32_t next_slot = ReadHeader();
    next_slot_ = next_slot;
    // Clamped to 0 for a file shorter than its header, so no slots are read.
    const int64_t whole_slots = std::max<int64_t>((stream_->GetSize() - kHeaderSize) / kLogSlotSize, 0);
    // A buffer per call: `visit` may itself read the log.
    std::vector<uint8_t> buffer(static_cast<size_t>(kReadBatchSlots) * kLogSlotSize);
    bool go_on = true;
    // Reads the inclusive slot range first..last, stopping when visit returns false or when a
    // batch comes back short.
    const auto read_slots = [&](int64_t first, int64_t last) {
      int64_t slot = first;
      while (go_on && slot <= last) {
        const auto wanted = static_cast<int32_t>(std::min<int64_t>(kReadBatchSlots, last - slot + 1));
        const int32_t got = ReadBatch(static_cast<int32_t>(slot), wanted, buffer);
        for (int32_t i = 0; go_on && i < got; ++i) {
          TKDBMemoryStream record(buffer.data() + static_cast<size_t>(i) * kLogSlotSize, kLogSlotSize);
          go_on = visit(DecodeLogEvent(record));
        }
        if (got < wanted) return;  // the file ended early: no whole slot beyond
        slot += got;
      }
    };
    // Oldest first: next slot to the end, then the wrapped part. While the file is still growing,
    // next equals whole slots + 1, so this range is empty and the second call reads every slot.
    read_slots(next_slot, whole_slots);
    read_slots(1, next_slot - 1);
  } catch (...) {
    EndRead();
    throw;
  }
  EndRead();
}

// Each visited event is copied into the result, and the visitor never stops early.
std::vector<TKDBLogEvent> TKDBLogManager::ReadAll() {
  std::vector<TKDBLogEvent> events;
  ReadEvents([&events](const TKDBLogEvent& event) {
    events.push_back(event);
    return true;
  });
  return events;
}

// --- Refresh and delete ----------------------------------------------------------------------------

void TKDBLogManager::Refresh() {
  Open();
  const int32_t next_slot = ReadHeader();
  // When the header has not moved, OnChange does not run.
  if (next_slot == next_slot_) return;
  next_slot_ = next_slot;
  if (OnChange) OnChange(*this);
}

void TKDBLogManager::Delete() {
  // The stream is dropped before the file is deleted, and the next Open goes through creation
  // again.
  Close();
  const std::string path = LogFilePath();
  if (file_manager_.FileExists(path)) file_manager_.DeleteFile(path);
  // The cached state is reset to that of a manager that has not yet used the log.
  next_slot_ = 1;
  read_only_ = false;
}

// --- Local log -------------------------------------------------------------------------------------

TKDBLocalLogManager::TKDBLocalLogManager(TKDBLockable& log, TKDBLockManager& lock_manager,
                                         TKDBFileManager& file_manager, const TKDBLogFileLocation& location,
                                         int64_t max_file_size)
    : TKDBLogManager(log, lock_manager, file_manager, max_file_size),
      path_(BuildLogFilePath(location, file_manager.MemoryResident())) {}

}  // namespace kdb
