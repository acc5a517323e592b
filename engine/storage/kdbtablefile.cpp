// Opening, the header record and the write protocol of a table file (the cache is in
// kdbtablecache.cpp, flushing in kdbtableflush.cpp, maintenance in kdbtablefilemaint.cpp).
#include "storage/kdbtablefile.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "files/kdbfilemgr.h"
#include "frame/kdberror.h"
#include "storage/kdbstoragebytes.h"

namespace kdb {

namespace {

// Header record layout: structure number at 0, signature digest from 4, character set at 20,
// encryption byte at 24, password digest from 25, change counter at 41, free-list head at 45, next
// block at 49 and the write-in-progress byte at 53. The gaps leave 16 bytes for each digest;
// subclass fields follow through SerialiseHeader and ParseHeader.
constexpr int32_t kStructureOffset = 0;
constexpr int32_t kSignatureOffset = 4;
constexpr int32_t kCharacterSetOffset = 20;
constexpr int32_t kEncryptedOffset = 24;
constexpr int32_t kPasswordOffset = 25;
constexpr int32_t kCounterOffset = 41;
constexpr int32_t kFreeHeadOffset = 45;
constexpr int32_t kNextBlockOffset = 49;
constexpr int32_t kWriteInProgressOffset = 53;

constexpr const char* kEncryptionStatusText =
    "The encryption status does not match the encryption status in the configuration or catalog";
constexpr const char* kPasswordText =
    "The encryption password does not match the default or current engine encryption password, which may be "
    "caused by the character set not matching the character set in use by the engine";
constexpr const char* kCharacterSetText = "The character set does not match the character set in use by the engine";
constexpr const char* kSignatureText = "The signature does not match the default or current engine signature";
constexpr const char* kStructureText = "The internal structure does not match the structure in the catalog";

// Copies the digest bytes that start at offset in the record.
TKDBDigest DigestAt(const uint8_t* record, int32_t offset) {
  TKDBDigest digest;
  digest.SetBytes(record + offset);
  return digest;
}

}  // namespace

TKDBTableFileManager::TKDBTableFileManager(TKDBTableStorage& table, TKDBTableFileKind kind)
    : table_(table), kind_(kind), file_name_(table.FileName(kind)) {}

TKDBTableFileManager::~TKDBTableFileManager() = default;

TKDBFile& TKDBTableFileManager::File() const { return stream_->File(); }

int64_t TKDBTableFileManager::DataStart() const {
  // Compact layouts start the data at a fixed offset, other layouts wherever NormalDataStart says.
  return table_.layout.compact ? kCompactDataStart : NormalDataStart();
}

int64_t TKDBTableFileManager::FileSizeLimit() const { return table_.files->MaxFileSize(); }

// The base accepts any block as free; subclasses can check their own header.
bool TKDBTableFileManager::IsFreeBlock(const TKDBTableFileBuffer&) const { return true; }

void TKDBTableFileManager::VerifyBlocks(bool, TKDBVerifyResult&) {}

// --- Opening and closing ---

void TKDBTableFileManager::CreateFile(bool table_existed) {
  TKDBFileManager& files = *table_.files;
  const bool temporary = table_.layout.temporary;
  // An existing non-temporary file is opened, never recreated.
  if (!temporary && files.FileExists(file_name_)) {
    OpenFile();
    return;
  }
  stream_ = files.CreateFile(file_name_, temporary, false, temporary);
  try {
    // The warning is written only when the table was expected to exist on disk and a session is
    // there to log it.
    if (table_existed && !temporary && !files.MemoryResident() && table_.session != nullptr) {
      table_.session->LogWarning("The table file " + file_name_ + " was not present on disk and was automatically created");
    }
    // The cache must be dropped before the buckets are replaced, because DropCache finds each
    // buffer through the old buckets.
    DropCache(false);
    // Rounds the cache size up to even: 7 gives 8 and 8 stays 8.
    bucket_count_ = (CacheSize() + 1) / 2 * 2;
    buckets_.assign(static_cast<size_t>(bucket_count_), TKDBTableFileBufferBucket());
    change_counter_ = 0;
    StartHeader(false);
    ModeFromTable();
    WriteHeader();
    header_modified_ = false;
    // Temporary files are not flushed to disk.
    if (!temporary) stream_->Flush();
  } catch (...) {
    // On failure the stream is dropped, so the manager is never left half open.
    stream_.reset();
    throw;
  }
}

void TKDBTableFileManager::OpenFile() {
  const bool temporary = table_.layout.temporary;
  stream_ = table_.files->OpenFile(file_name_, temporary, false, table_.read_only);
  try {
    // A file that opens read-only makes the table read-only.
    if (stream_->IsReadOnly()) table_.read_only = true;
    DropCache(false);
    bucket_count_ = (CacheSize() + 1) / 2 * 2;
    buckets_.assign(static_cast<size_t>(bucket_count_), TKDBTableFileBufferBucket());
    truncate_pending_ = false;
    record_.clear();
    // The header is read under the file's section lock, which WriteHeaderAndFlush also holds, so a
    // half-written header is never read.
    std::lock_guard guard(File().Section());
    ReadHeader(true);
  } catch (...) {
    stream_.reset();
    throw;
  }
  ModeFromTable();
}

void TKDBTableFileManager::Close() {
  if (stream_ == nullptr) return;
  // Only exclusive mode flushes on close; in other modes the cache is dropped as it is.
  if (mode_ == fmExclusive) WriteHeaderAndFlush(false);
  DropCache(false);
  stream_.reset();
}

void TKDBTableFileManager::ModeFromTable() {
  mode_ = table_.held_exclusive || table_.layout.temporary ? fmExclusive : fmShared;
}

// --- Header record ---

void TKDBTableFileManager::StartHeader(bool emptying) {
  // Emptying keeps the identity fields (structure, signature, encryption and password) and
  // disk_next_block_, and resets the block counters.
  if (!emptying) {
    structure_number_ = table_.layout.structure_number;
    signature_ = table_.settings.signature;
    character_set_ = 0;
    encrypted_ = table_.layout.encrypted;
    password_ = table_.settings.password;
    if (encrypted_) SetCipher(password_);
  }
  next_block_ = 1;
  free_head_ = 0;
  write_in_progress_ = false;
  disk_next_block_ = emptying ? disk_next_block_ : 1;
  InitialiseHeader(emptying);
  header_modified_ = true;
}

void TKDBTableFileManager::SetCipher(const TKDBDigest& password) {
  password_ = password;
  cipher_.SetKey(password);
}

void TKDBTableFileManager::CipherRegion(uint8_t* data, int32_t size, bool encrypt) {
  // The division rounds down, so any tail shorter than a cipher block is left as it is.
  const size_t blocks = static_cast<size_t>(size / TKDBBlowfish::kBlockSize);
  // Resetting before and after makes each region start from the same cipher state, whatever was
  // ciphered before.
  cipher_.Reset();
  if (encrypt) {
    cipher_.EncryptBlocks(data, blocks);
  } else {
    cipher_.DecryptBlocks(data, blocks);
  }
  cipher_.Reset();
}

void TKDBTableFileManager::ReadHeader(bool validate, bool keep_interrupted) {
  const int32_t size = HeaderRecordSize();
  std::vector<uint8_t> record(static_cast<size_t>(size));
  // The kept copy is the last record written, so a temporary table reads back its own state.
  if (table_.layout.temporary && !record_.empty()) {
    // A temporary table's header never reaches its file: the last one written is kept here.
    record = record_;
  } else {
    stream_->SetPosition(0);
    if (stream_->Read(record.data(), size) != size) RaiseCorrupt("Error reading header from disk");
    if (table_.layout.encrypted) DecipherHeader(record);
  }
  ParseRecord(record.data());
  if (validate) ValidateHeader();
  // A header left mid-write raises unless the table is being repaired or the caller keeps
  // interrupted state.
  if (write_in_progress_ && !table_.repairing && !keep_interrupted) RaiseInterrupted();
  // Every block below next_block_ is now on disk, which bounds read-ahead.
  disk_next_block_ = next_block_;
  header_modified_ = false;
}

void TKDBTableFileManager::DecipherHeader(std::vector<uint8_t>& record) {
  std::vector<TKDBDigest> keys;
  // Keys are tried in order: the current password, then the settings' password, then the default
  // password, each only once.
  if (cipher_.HasKey()) keys.push_back(password_);
  for (const TKDBDigest& key : {table_.settings.password, table_.settings.default_password}) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  const int32_t size = static_cast<int32_t>(record.size());
  std::vector<uint8_t> deciphered(record.size());
  for (const TKDBDigest& key : keys) {
    if (!cipher_.HasKey() || !(key == password_)) SetCipher(key);
    deciphered = record;
    CipherRegion(deciphered.data(), size, false);
    // The record stores its own password digest, so a key is right exactly when deciphering puts
    // that key in the password slot.
    if (DigestAt(deciphered.data(), kPasswordOffset) == key) {
      record.swap(deciphered);
      return;
    }
  }
  // No key opens the record. One that is not enciphered at all has another encryption status.
  const TKDBDigest plain_signature = DigestAt(record.data(), kSignatureOffset);
  if (record[kEncryptedOffset] == 0 &&
      (plain_signature == table_.settings.signature || plain_signature == table_.settings.default_signature)) {
    RaiseMetadata(kEncryptionStatusText);
  }
  RaiseMetadata(kPasswordText);
}

void TKDBTableFileManager::ParseRecord(const uint8_t* record) {
  using storagebytes::Load;
  structure_number_ = Load<uint32_t>(record + kStructureOffset);
  signature_ = DigestAt(record, kSignatureOffset);
  character_set_ = Load<int32_t>(record + kCharacterSetOffset);
  // Anything but 0 or 1 is a status that matches no table.
  const uint8_t encrypted = record[kEncryptedOffset];
  encrypted_ = encrypted == 1;
  // Bytes above 1 are kept as invalid so that ValidateHeader rejects them.
  encrypted_byte_valid_ = encrypted <= 1;
  // For an encrypted layout, the key that deciphered the record is kept; otherwise the record's
  // slot is taken.
  password_ = table_.layout.encrypted ? password_ : DigestAt(record, kPasswordOffset);
  change_counter_ = Load<int32_t>(record + kCounterOffset);
  free_head_ = Load<int32_t>(record + kFreeHeadOffset);
  next_block_ = Load<int32_t>(record + kNextBlockOffset);
  write_in_progress_ = record[kWriteInProgressOffset] != 0;
  ParseHeader(record);
}

void TKDBTableFileManager::ValidateHeader() const {
  if (!encrypted_byte_valid_ || encrypted_ != table_.layout.encrypted) RaiseMetadata(kEncryptionStatusText);
  // StartHeader always writes character set 0, so any other value is rejected.
  if (character_set_ != 0) RaiseMetadata(kCharacterSetText);
  if (!(signature_ == table_.settings.signature) && !(signature_ == table_.settings.default_signature)) {
    RaiseMetadata(kSignatureText);
  }
  // Repairs accept a structure number other than the catalog's.
  if (!table_.repairing && structure_number_ != table_.layout.structure_number) RaiseMetadata(kStructureText);
}

void TKDBTableFileManager::WriteHeader() {
  using storagebytes::Store;
  const int32_t size = HeaderRecordSize();
  // The record is rebuilt zeroed each time, so bytes that no field uses are always 0.
  record_.assign(static_cast<size_t>(size), 0);
  uint8_t* record = record_.data();
  Store<uint32_t>(record + kStructureOffset, structure_number_);
  std::memcpy(record + kSignatureOffset, signature_.Data(), TKDBDigest::kSize);
  Store<int32_t>(record + kCharacterSetOffset, character_set_);
  record[kEncryptedOffset] = encrypted_ ? 1 : 0;
  std::memcpy(record + kPasswordOffset, password_.Data(), TKDBDigest::kSize);
  Store<int32_t>(record + kCounterOffset, change_counter_);
  Store<int32_t>(record + kFreeHeadOffset, free_head_);
  Store<int32_t>(record + kNextBlockOffset, next_block_);
  record[kWriteInProgressOffset] = write_in_progress_ ? 1 : 0;
  SerialiseHeader(record);
  if (table_.layout.temporary) return;
  // Ciphering happens on a copy, so record_ stays plain for temporary tables and later reads.
  std::vector<uint8_t> written(record_);
  if (encrypted_) CipherRegion(written.data(), size, true);
  stream_->SetPosition(0);
  if (stream_->Write(written.data(), size) != size) RaiseCorrupt("Error flushing header to disk");
  statistics_.bytes_written += size;
}

void TKDBTableFileManager::RaiseMetadata(const std::string& reason) const {
  RaiseError(emMetadata, {TableKind(), TableName(), reason});
}

void TKDBTableFileManager::RaiseInterrupted() const { RaiseMetadata(std::string(kReasonRepairRequired)); }

void TKDBTableFileManager::RaiseCorrupt(const std::string& detail) const {
  RaiseError(emCorrupt, {TableKind(), TableName(), detail});
}

void TKDBTableFileManager::SetFreeListHead(int32_t head) {
  free_head_ = head;
  header_modified_ = true;
}

// --- Writing and coherence ---

bool TKDBTableFileManager::HasPendingWrites() const {
  return header_modified_ || dirty_count_ > 0 || truncate_pending_;
}

void TKDBTableFileManager::WriteHeaderAndFlush(bool force) {
  // Without pending writes the counter stays the same, so other users keep their caches.
  if (!HasPendingWrites()) return;
  // A flag already set means a previous flush never finished; only repair may write over it.
  if (write_in_progress_ && !table_.repairing) RaiseInterrupted();
  const bool temporary = table_.layout.temporary;
  std::lock_guard guard(File().Section());
  // The counter wraps to 1 at kMaxCounter or when negative, otherwise it goes up by one (41
  // becomes 42); Refresh compares it to see changes by others.
  change_counter_ = change_counter_ >= kMaxCounter || change_counter_ < 0 ? 1 : change_counter_ + 1;
  // The flag reaches disk before any block and is cleared only after all of them, so a crash in
  // between leaves it set and the next ReadHeader demands repair.
  write_in_progress_ = true;
  WriteHeader();
  FlushDirtyBuffers();
  write_in_progress_ = false;
  WriteHeader();
  header_modified_ = false;
  disk_next_block_ = next_block_;
  ++statistics_.flushes;
  // Only a forced flush asks the stream to push its writes to disk.
  if (force && !temporary) stream_->Flush();
}

void TKDBTableFileManager::Refresh() {
  if (table_.layout.temporary) return;
  const int32_t cached_counter = change_counter_;
  {
    std::lock_guard guard(File().Section());
    ReadHeader(false);
  }
  // The cache is dropped only when another writer has flushed since the last read.
  if (change_counter_ != cached_counter) DropCache(false);
}

void TKDBTableFileManager::RefreshIfShared() {
  if (mode_ == fmShared) Refresh();
}

void TKDBTableFileManager::BeginWrite() {
  // Exclusive and writing modes flush their own pending writes; shared mode refreshes to see other
  // writers' changes first.
  if (mode_ == fmExclusive || mode_ == fmWriting) {
    WriteHeaderAndFlush(false);
  } else {
    Refresh();
  }
  // Dirty buffers still in use were not flushed; writing mode keeps them on the list.
  for (const auto& buffer : pool_) {
    if (buffer->dirty_ && !buffer->dirty_listed_ && !buffer->detached_) {
      dirty_list_.push_back(buffer.get());
      buffer->dirty_listed_ = true;
    }
  }
  mode_ = fmWriting;
}

void TKDBTableFileManager::EndWrite(bool force, bool trim) {
  WriteHeaderAndFlush(force);
  // Trimming after the flush means the newly clean buffers can be ejected.
  if (trim) TrimCache();
  ModeFromTable();
}

void TKDBTableFileManager::DiscardWrites() {
  // Only dirty or modified buffers are dropped; clean ones still match the disk.
  DropCache(true);
  truncate_pending_ = false;
  {
    std::lock_guard guard(File().Section());
    // keep_interrupted lets the discard reread the header even if the flag is set.
    ReadHeader(false, true);
  }
  ModeFromTable();
}

}  // namespace kdb
