/*
 * Keeps one configuration tree in step with its file: a fixed-size header, then a body padded to a
 * multiple of 8 bytes, both encrypted when the tree is. Readers bracket their work with BeginRead
 * and EndRead, which share one read lock across nested calls. An update runs from BeginUpdate to
 * CommitUpdate or CancelUpdate under the transaction lock, and the file is rewritten under the
 * write lock. Each rewrite puts down a zero header, then the body, then the real header; a backup
 * copy taken first is restored if the rewrite fails. TKDBConfigManager supplies the file names,
 * signature and key from the engine settings.
 */
#include "config/kdbconfigfile.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "config/kdbconfig.h"
#include "frame/kdberror.h"
#include "manager/kdbsettings.h"

namespace kdb {

namespace {

// Body lengths are rounded up to a multiple of this, and a stored length that is not a multiple is
// rejected as truncated.
constexpr int64_t kPadding = 8;
// Writes and copies move at most this many bytes per call; example: 150000 bytes go as 65536,
// 65536 and 18928.
constexpr int32_t kCopyChunk = 65536;

// Releases a lock taken in a scope unless the scope hands it on.
class TKDBLockGuard {
 public:
  TKDBLockGuard(TKDBLockManager& manager, TKDBLockable& object, TKDBLockKind kind)
      : manager_(manager), object_(object), kind_(kind) {
    // The lock is taken in the constructor; if LockObject throws, no guard exists and its
    // destructor never runs.
    manager_.LockObject(object_, kind_);
  }
  ~TKDBLockGuard() {
    if (!held_) return;
    try {
      manager_.UnlockObject(object_, kind_);
    } catch (...) {
      // An unlock failure while another error is on its way must not hide that error.
    }
  }
  TKDBLockGuard(const TKDBLockGuard&) = delete;
  TKDBLockGuard& operator=(const TKDBLockGuard&) = delete;

  // Unlocks now, letting a failure pass on.
  void Release() {
    // Cleared before unlocking so a throwing unlock is not attempted again by the destructor.
    held_ = false;
    manager_.UnlockObject(object_, kind_);
  }
  // The lock outlives the scope.
  void Keep() { held_ = false; }

 private:
  TKDBLockManager& manager_;
  TKDBLockable& object_;
  TKDBLockKind kind_;
  bool held_ = true;
};

}  // namespace

// ----- TKDBConfigFileHeader -----

void TKDBConfigFileHeader::WriteTo(TKDBMemoryStream& stream) const {
  // The stream is emptied first, and the fields below are written in the order ReadFrom reads
  // them; the tail up to kSize is zero-filled so the header always has that size.
  stream.SetSize(0);
  stream.SetPosition(0);
  signature.WriteTo(stream);
  stream.WriteInt32(character_set);
  stream.WriteBoolean(encrypted);
  password.WriteTo(stream);
  stream.WriteInt32(update_counter);
  stream.WriteInt32(reserved);
  stream.WriteInt32(body_length);
  stream.ZeroFill(kSize - stream.GetPosition());
}

void TKDBConfigFileHeader::ReadFrom(TKDBMemoryStream& stream) {
  stream.SetPosition(0);
  signature.ReadFrom(stream);
  character_set = stream.ReadInt32();
  encrypted = stream.ReadBoolean();
  password.ReadFrom(stream);
  update_counter = stream.ReadInt32();
  reserved = stream.ReadInt32();
  body_length = stream.ReadInt32();
}

// ----- TKDBConfigObjectManager -----

TKDBConfigObjectManager::TKDBConfigObjectManager(TKDBConfigTree& root, TKDBLockManager& lock_manager,
                                                 TKDBFileManager& file_manager)
    : root_(root), lock_manager_(lock_manager), file_manager_(file_manager) {}

TKDBConfigObjectManager::~TKDBConfigObjectManager() = default;

TKDBFilePrivacy TKDBConfigObjectManager::FilePrivacy() const { return fpOwnerAndGroup; }

void TKDBConfigObjectManager::RaiseMetadataError(const std::string& reason) const {
  root_.RaiseMetadataError(reason);
  throw std::logic_error("unreachable");  // the call above always raises
}

void TKDBConfigObjectManager::RaiseFileReadOnly() const {
  RaiseError(emUpdate, {root_.KindName(), root_.GetName(), kReasonFileReadOnly});
}

void TKDBConfigObjectManager::Open() {
  // Repeated calls do nothing until Close clears the flag.
  if (opened_) return;
  // A temporary tree has no file, so it counts as open at once.
  if (root_.Temporary()) {
    opened_ = true;
    return;
  }
  if (file_manager_.FileExists(FileName())) {
    OpenStream();
  } else {
    // Existence is checked again under the transaction lock so that two openers racing past the
    // first check do not both create the file.
    TKDBLockGuard transaction(lock_manager_, root_, lkTransaction);
    if (file_manager_.FileExists(FileName())) {
      OpenStream();
    } else {
      CreateFile();
    }
    // Release, unlike the destructor, lets an unlock failure reach the caller.
    transaction.Release();
  }
  opened_ = true;
  // A newly created file has just been written from the tree, so WriteTree already set tree_read_
  // and this read is skipped.
  if (!tree_read_) {
    try {
      BeginRead();
      EndRead();
    } catch (...) {
      // Closing drops the stream and both flags, so the next Open starts from scratch.
      Close();
      throw;
    }
  }
}

bool TKDBConfigObjectManager::RewriteInterrupted(TKDBFileStream& stream) {
  // A file shorter than a header, a short read or a header of all zero bytes each count as an
  // interrupted rewrite; an empty file therefore does too.
  if (stream.GetSize() < TKDBConfigFileHeader::kSize) return true;
  uint8_t raw[TKDBConfigFileHeader::kSize] = {};
  stream.SetPosition(0);
  if (stream.Read(raw, TKDBConfigFileHeader::kSize) != TKDBConfigFileHeader::kSize) return true;
  for (uint8_t byte : raw) {
    if (byte != 0) return false;
  }
  return true;
}

void TKDBConfigObjectManager::OpenStream() {
  stream_ = file_manager_.OpenFile(FileName(), false, false, root_.ReadOnly(), FilePrivacy());
}

void TKDBConfigObjectManager::CreateFile() {
  TKDBLockGuard write(lock_manager_, root_, lkWrite);
  stream_ = file_manager_.CreateFile(FileName(), false, false, false, FilePrivacy());
  try {
    update_counter_ = 0;
    reserved_ = 0;
    WriteTree();
  } catch (...) {
    stream_.reset();
    try {
      file_manager_.DeleteFile(FileName());
    } catch (...) {
      // The half-made file is left behind; the next open refuses it.
    }
    throw;
  }
  write.Release();
}

void TKDBConfigObjectManager::Close() {
  stream_.reset();
  opened_ = false;
  tree_read_ = false;
}

void TKDBConfigObjectManager::Refresh() {
  if (root_.Temporary() || !stream_) return;
  // Remembered so an unchanged update counter can skip reading the body again.
  const int32_t known = update_counter_;
  // A rewrite that did not finish leaves the header zero (see WriteTree): the backup then holds the
  // last complete content.
  std::unique_ptr<TKDBFileStream> backup;
  if (RewriteInterrupted(*stream_) && file_manager_.FileExists(BackupFileName())) {
    backup = file_manager_.OpenFile(BackupFileName(), false, false, true, FilePrivacy());
  }
  TKDBFileStream& source = backup ? *backup : *stream_;
  ReadHeader(source);
  // The header is always checked, but the body is read only when nothing has been read yet or
  // another writer has moved the counter.
  if (tree_read_ && known == update_counter_) return;
  try {
    ReadBody(source);
  } catch (...) {
    // The tree may be half merged: the next refresh must read the body again whatever the counter.
    tree_read_ = false;
    throw;
  }
}

void TKDBConfigObjectManager::ReadHeader(TKDBFileStream& source) {
  const int64_t file_size = source.GetSize();
  if (file_size < TKDBConfigFileHeader::kSize) RaiseMetadataError(std::string(kReasonTruncated));
  header_buffer_.SetSize(0);
  // Shrinking to zero first makes every byte new and zero, so nothing of an earlier header
  // survives.
  header_buffer_.SetSize(TKDBConfigFileHeader::kSize);
  source.SetPosition(0);
  source.Read(header_buffer_.Data(), TKDBConfigFileHeader::kSize);
  const bool encrypted_tree = TreeEncrypted();
  // The whole header, including its encrypted flag, is encrypted, so it is decrypted with the
  // expected key before any field is parsed.
  if (encrypted_tree) {
    header_buffer_.SetKey(EncryptionPasswordDigest());
    header_buffer_.SetPosition(0);
    header_buffer_.Decrypt(TKDBConfigFileHeader::kSize);
  }
  TKDBConfigFileHeader header;
  header.ReadFrom(header_buffer_);
  if (header.encrypted != encrypted_tree) RaiseMetadataError(std::string(kReasonEncryptionStatus));
  if (encrypted_tree && !(header.password == EncryptionPasswordDigest())) {
    RaiseMetadataError(std::string(kReasonEncryptionPassword));
  }
  if (header.character_set != 0) RaiseMetadataError(std::string(kReasonCharacterSet));
  if (!SignatureMatches(header.signature)) RaiseMetadataError(std::string(kReasonSignature));
  // The sum is taken in 64 bits so a large length cannot overflow. Example: a body length of 24
  // needs a file of at least kSize + 24 bytes; 20 fails as not a multiple of 8.
  if (header.body_length < 0 || header.body_length % kPadding != 0 ||
      file_size < TKDBConfigFileHeader::kSize + int64_t{header.body_length}) {
    RaiseMetadataError(std::string(kReasonTruncated));
  }
  // The members change only after every check has passed, so a rejected header leaves the previous
  // state intact.
  signature_ = header.signature;
  character_set_ = header.character_set;
  encrypted_ = header.encrypted;
  password_ = header.password;
  update_counter_ = header.update_counter;
  reserved_ = header.reserved;
  body_length_ = header.body_length;
}

void TKDBConfigObjectManager::ReadBody(TKDBFileStream& source) {
  body_buffer_.SetSize(0);
  body_buffer_.SetSize(body_length_);
  source.SetPosition(TKDBConfigFileHeader::kSize);
  // A short read here means the file shrank after the header was checked.
  if (source.Read(body_buffer_.Data(), body_length_) != body_length_) {
    RaiseMetadataError(std::string(kReasonTruncated));
  }
  if (encrypted_) {
    body_buffer_.SetKey(EncryptionPasswordDigest());
    body_buffer_.SetPosition(0);
    body_buffer_.Decrypt(body_length_);
  }
  body_buffer_.SetPosition(0);
  // The before-read callback runs only once the body is in memory and decrypted.
  Notify(on_before_read_);
  try {
    root_.ReadFromStream(body_buffer_);
    root_.Validate();
  } catch (const EKDBException& error) {
    // Metadata errors keep their own code; any other engine error is turned into one.
    if (error.ErrorCode() == ErrorCodeOf(emMetadata)) throw;
    // A body that does not validate is as damaged as one that cannot be read.
    RaiseMetadataError(error.ErrorMessage());
  }
  root_.ResetAfterLoad();
  root_.ClearModified();
  root_.SetLoaded(true);
  tree_read_ = true;
  Notify(on_after_read_or_write_);
}

void TKDBConfigObjectManager::WriteTree() {
  Notify(on_before_write_);
  root_.BeforeWrite();
  body_buffer_.SetSize(0);
  body_buffer_.SetPosition(0);
  root_.WriteToStream(body_buffer_, false);
  Notify(on_after_read_or_write_);
  const int64_t unpadded = body_buffer_.GetSize();
  // Rounds up to the padding. Example: 13 bytes give (13 + 7) / 8 * 8 = 16; 16 stays 16; 0 stays
  // 0.
  const int64_t padded = (unpadded + kPadding - 1) / kPadding * kPadding;
  // The header stores the body length as an int32, so a larger body cannot be recorded.
  if (padded > INT32_MAX) RaiseError(emUpdate, {root_.KindName(), root_.GetName(), kReasonWriteFailed});
  body_buffer_.SetSize(padded);  // new bytes are zero
  if (TreeEncrypted()) {
    body_buffer_.SetKey(EncryptionPasswordDigest());
    body_buffer_.SetPosition(0);
    body_buffer_.Encrypt(padded);
  }
  // Until the header is written last, the file's first bytes are zero: a process that dies in between
  // leaves a file that readers recognise as an interrupted rewrite (they read the backup instead).
  const uint8_t zero_header[TKDBConfigFileHeader::kSize] = {};
  stream_->SetSize(0);
  stream_->SetPosition(0);
  WriteAll(*stream_, zero_header, TKDBConfigFileHeader::kSize);
  WriteAll(*stream_, body_buffer_.Data(), padded);

  TKDBConfigFileHeader header;
  header.signature = SignatureDigest();
  header.character_set = 0;
  header.encrypted = TreeEncrypted();
  header.password = EncryptionPasswordDigest();
  // The counter moves on with each write, so other processes see the change through Refresh.
  header.update_counter = NextCounterValue(update_counter_);
  header.reserved = reserved_;
  header.body_length = static_cast<int32_t>(padded);
  header.WriteTo(header_buffer_);
  if (header.encrypted) {
    header_buffer_.SetKey(EncryptionPasswordDigest());
    header_buffer_.SetPosition(0);
    header_buffer_.Encrypt(TKDBConfigFileHeader::kSize);
  }
  stream_->SetPosition(0);
  WriteAll(*stream_, header_buffer_.Data(), TKDBConfigFileHeader::kSize);
  stream_->Flush();

  signature_ = header.signature;
  encrypted_ = header.encrypted;
  password_ = header.password;
  update_counter_ = header.update_counter;
  body_length_ = header.body_length;
  // The tree in memory now matches the file, so it needs no reading and has no pending changes.
  tree_read_ = true;
  root_.ClearModified();
}

void TKDBConfigObjectManager::WriteAll(TKDBFileStream& stream, const uint8_t* data, int64_t count) {
  while (count > 0) {
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(count, kCopyChunk));
    // A short write raises at once; a count of zero or less writes nothing.
    if (stream.Write(data, chunk) != chunk) {
      RaiseError(emUpdate, {root_.KindName(), root_.GetName(), kReasonWriteFailed});
    }
    data += chunk;
    count -= chunk;
  }
}

void TKDBConfigObjectManager::CopyFile(TKDBFileStream& source, TKDBFileStream& target) {
  std::vector<uint8_t> chunk(kCopyChunk);
  // The target is emptied first so no tail of older, longer content survives the copy.
  target.SetSize(0);
  target.SetPosition(0);
  source.SetPosition(0);
  for (;;) {
    const int32_t read = source.Read(chunk.data(), kCopyChunk);
    // A read of zero or fewer bytes ends the copy.
    if (read <= 0) break;
    WriteAll(target, chunk.data(), read);
  }
  target.Flush();
}

void TKDBConfigObjectManager::RestoreFrom(TKDBFileStream& backup) {
  // The whole backup is held in memory; a negative size is treated as empty and then fails the
  // length check below.
  std::vector<uint8_t> content(static_cast<size_t>(std::max<int64_t>(backup.GetSize(), 0)));
  backup.SetPosition(0);
  if (content.size() < TKDBConfigFileHeader::kSize ||
      backup.Read(content.data(), static_cast<int32_t>(content.size())) != static_cast<int32_t>(content.size())) {
    RaiseError(emUpdate, {root_.KindName(), root_.GetName(), kReasonWriteFailed});
  }
  // The same order as a rewrite: zero header, body, header last.
  const uint8_t zero_header[TKDBConfigFileHeader::kSize] = {};
  stream_->SetSize(0);
  stream_->SetPosition(0);
  WriteAll(*stream_, zero_header, TKDBConfigFileHeader::kSize);
  WriteAll(*stream_, content.data() + TKDBConfigFileHeader::kSize,
           static_cast<int64_t>(content.size()) - TKDBConfigFileHeader::kSize);
  stream_->SetPosition(0);
  WriteAll(*stream_, content.data(), TKDBConfigFileHeader::kSize);
  stream_->Flush();
}

void TKDBConfigObjectManager::WriteTreeWithBackup() {
  const std::string backup_name = BackupFileName();
  // After an interrupted rewrite the backup already holds the last complete content; the broken file
  // must not replace it.
  if (!RewriteInterrupted(*stream_) || !file_manager_.FileExists(backup_name)) {
    std::unique_ptr<TKDBFileStream> backup = file_manager_.CreateFile(backup_name, false, false, false, FilePrivacy());
    CopyFile(*stream_, *backup);
  }
  try {
    WriteTree();
  } catch (...) {
    // The backup is opened read-only and written back into the main file in rewrite order, then
    // deleted before the error goes on.
    std::unique_ptr<TKDBFileStream> backup = file_manager_.OpenFile(backup_name, false, false, true, FilePrivacy());
    RestoreFrom(*backup);
    backup.reset();
    file_manager_.DeleteFile(backup_name);
    // The counter of the restored file is the one known before this write.
    throw;
  }
}

void TKDBConfigObjectManager::BeginRead() {
  // Only the outermost reader takes the read lock and keeps it; if Refresh throws, the guard
  // unlocks and the count stays zero.
  if (read_use_count_ == 0) {
    TKDBLockGuard read(lock_manager_, root_, lkRead);
    Refresh();
    read.Keep();
  } else if (!tree_read_) {
    // Nested readers re-read only when an earlier read failed or a cancel forced one.
    Refresh();
  }
  ++read_use_count_;
}

void TKDBConfigObjectManager::EndRead() {
  // An EndRead without a matching BeginRead is ignored; the last one releases the read lock.
  if (read_use_count_ == 0) return;
  if (--read_use_count_ == 0) lock_manager_.UnlockObject(root_, lkRead);
}

void TKDBConfigObjectManager::BeginUpdate() {
  if (root_.ReadOnly() || root_.IsReadOnly()) RaiseFileReadOnly();
  if (update_in_progress_) throw std::logic_error("An update of this tree is already in progress");
  TKDBLockGuard transaction(lock_manager_, root_, lkTransaction);
  // The update starts from the file's latest content, and clearing the modified state makes
  // Modified reflect only this update's edits.
  Refresh();
  root_.ClearModified();
  update_in_progress_ = true;
  // The transaction lock stays held until CommitUpdate or CancelUpdate.
  transaction.Keep();
}

void TKDBConfigObjectManager::CommitUpdate() {
  if (!update_in_progress_) throw std::logic_error("No update of this tree is in progress");
  // Nothing is written when the update changed nothing, or for a temporary tree.
  if (root_.Modified() && !root_.Temporary()) {
    TKDBLockGuard write(lock_manager_, root_, lkWrite);
    WriteTreeWithBackup();
    write.Release();
  }
  root_.ResetAfterLoad();
  root_.ClearModified();
  update_in_progress_ = false;
  lock_manager_.UnlockObject(root_, lkTransaction);
}

void TKDBConfigObjectManager::CancelUpdate() {
  if (!update_in_progress_) throw std::logic_error("No update of this tree is in progress");
  // The flag is cleared first, so the update counts as ended even if re-reading fails.
  update_in_progress_ = false;
  try {
    if (root_.Modified() && !root_.Temporary() && stream_) {
      // Clearing tree_read_ makes Refresh read the body again whatever the counter, replacing the
      // discarded edits with the file's content.
      tree_read_ = false;
      Refresh();
    } else {
      root_.ResetAfterLoad();
    }
  } catch (...) {
    try {
      lock_manager_.UnlockObject(root_, lkTransaction);
    } catch (...) {
      // The re-read's failure is the one the caller needs to see.
    }
    throw;
  }
  lock_manager_.UnlockObject(root_, lkTransaction);
}

void TKDBConfigObjectManager::DeleteFile() {
  // The name is taken before Close, and the stream is closed before the file is removed.
  const std::string name = FileName();
  Close();
  if (file_manager_.FileExists(name)) file_manager_.DeleteFile(name);
}

void TKDBConfigObjectManager::Notify(const TKDBNotify& notify) const {
  // An empty callback is skipped.
  if (notify) notify();
}

// ----- TKDBConfigManager -----

TKDBConfigManager::TKDBConfigManager(TKDBConfig& config, TKDBLockManager& lock_manager,
                                     TKDBFileManager& file_manager, const TKDBEngineManagerSettings& settings)
    : TKDBConfigObjectManager(config, lock_manager, file_manager), settings_(settings) {}

std::string TKDBConfigManager::FileName() const {
  std::string path = settings_.ConfigPath();
  // A separator is added only to a non-empty path without one. Example: path "cfg" and name "main"
  // give "cfg/main" followed by the extension; an empty path gives just the name and extension.
  if (!path.empty() && path.back() != '/') path += '/';
  return path + settings_.ConfigName() + settings_.ConfigExtension();
}

std::string TKDBConfigManager::BackupFileName() const {
  // The backup sits next to the main file, with the replaced-file extension appended to the full
  // name.
  return FileName() + std::string(settings_.ReplacedFileExtension());
}

// Overrides the base's owner-and-group privacy, limiting the configuration file and its backup to
// the owner.
TKDBFilePrivacy TKDBConfigManager::FilePrivacy() const { return fpOwnerOnly; }

TKDBDigest TKDBConfigManager::SignatureDigest() const { return settings_.SignatureDigest(); }

bool TKDBConfigManager::SignatureMatches(const TKDBDigest& digest) const {
  return settings_.AcceptsSignature(digest);
}

TKDBDigest TKDBConfigManager::EncryptionPasswordDigest() const { return settings_.CipherKeyDigest(); }

}  // namespace kdb
