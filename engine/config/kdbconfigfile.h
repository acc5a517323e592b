// The file that holds a configuration tree (or a catalog), and the protocol that loads, refreshes and
// saves it while other sessions and processes share it.
//
// File layout (little-endian):
//   offset  size  field
//        0    16  signature digest: MD5 of the engine's signature text
//       16     4  character set code, int32; always 0 (single-byte text)
//       20     1  encrypted flag (any non-zero byte is set)
//       21    16  MD5 digest of the encryption password in force when the file was written
//       37     4  update counter, int32; +1 on every rewrite, 2,147,483,647 steps back to 1
//       41     4  reserved int32: 0 in a new file, carried over unchanged by every rewrite
//       45     4  body length, int32, a multiple of 8
//       49     7  zero bytes, so that the header is a whole number of 8-byte blocks
//       56  body  the root's record, padded with zero bytes to the body length
// An encrypted tree enciphers the 56 header bytes and the padded body in place with the engine's
// Blowfish CBC, keyed with the digest of the engine's encryption password; the chain restarts at the
// body. The configuration is always encrypted; a catalog when its database says so.
//
// Invariants a reader relies on:
// - The header is written last and at once, after the new body is complete and before the flush, so
//   a reader that sees a new update counter finds the whole body behind it.
// - The update counter tells whether the body must be read again: a refresh reads 56 bytes unless the
//   counter moved, and a re-read merges into the objects already in memory (their identity survives).
// - Before a rewrite the whole file is copied to the backup file (file name + ".Old"); a rewrite that
//   fails puts the backup back. The backup stays after a successful rewrite.
// - A rewrite first truncates the file and writes 56 zero bytes, then the body, then the header. A
//   process that dies anywhere in between leaves a file whose header is all zero (or shorter than a
//   header): readers then read the backup, which still holds the last complete content, and the next
//   writer writes the file again without overwriting that backup. (A creation that did not finish has
//   no backup: such a file is refused like any damaged one.)
//
// A file is refused (error 100, naming the root) when it is shorter than the header, or when, in this
// order: its encrypted flag differs from the tree's; an encrypted tree's password digest differs from
// the engine's; the character set is not 0; the signature digest is neither the engine's nor the default
// signature's; the file is shorter than header plus body length (or the length is negative or not a
// multiple of 8). A body that cannot be read or validated is refused with error 100 too, carrying the
// failure's text as the reason.
//
// Locks (through the tree's lock manager, on the root object): read while a session uses the tree
// (counted: only the last EndRead releases it), transaction from BeginUpdate to Commit/CancelUpdate
// (one writer at a time across processes), write only while the file is created or rewritten.
//
// Not thread-safe: one session's manager, used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/kdbobjmgr.h"
#include "files/kdbfilemgr.h"
#include "files/kdblockmgr.h"
#include "frame/kdbcommon/kdbdigest.h"
#include "frame/kdbcommon/kdbmemorystream.h"

namespace kdb {

class TKDBEngineManagerSettings;
class TKDBConfig;

inline constexpr std::string_view kReasonEncryptionStatus =
    "The encryption status does not match the encryption status in the configuration or catalog";
inline constexpr std::string_view kReasonEncryptionPassword =
    "The encryption password does not match the default or current engine encryption password, which may "
    "be caused by the character set not matching the character set in use by the engine";
inline constexpr std::string_view kReasonCharacterSet =
    "The character set does not match the character set in use by the engine";
inline constexpr std::string_view kReasonSignature =
    "The signature does not match the default or current engine signature";
inline constexpr std::string_view kReasonTruncated = "The file is shorter than its header says";
inline constexpr std::string_view kReasonWriteFailed = "The file could not be written completely";

// The parsed header of a tree file.
struct TKDBConfigFileHeader {
  static constexpr int32_t kSize = 56;

  TKDBDigest signature;
  int32_t character_set = 0;
  bool encrypted = false;
  TKDBDigest password;
  int32_t update_counter = 0;
  int32_t reserved = 0;
  int32_t body_length = 0;

  // The 56 plain bytes.
  void WriteTo(TKDBMemoryStream& stream) const;
  // From 56 plain bytes at the stream's start (missing bytes read as zero).
  void ReadFrom(TKDBMemoryStream& stream);
};

class TKDBConfigObjectManager {
 public:
  static constexpr int32_t kBodyGrowth = 65536;
  using TKDBNotify = std::function<void()>;

  // requires: `root`, `lock_manager` and `file_manager` outlive the manager; the lock manager is
  // connected before Open (unless the root is read-only or temporary).
  TKDBConfigObjectManager(TKDBConfigTree& root, TKDBLockManager& lock_manager, TKDBFileManager& file_manager);
  virtual ~TKDBConfigObjectManager();
  TKDBConfigObjectManager(const TKDBConfigObjectManager&) = delete;
  TKDBConfigObjectManager& operator=(const TKDBConfigObjectManager&) = delete;

  // Reads the header and, when the update counter moved (or nothing was read yet), the body.
  virtual void Refresh();
  virtual std::string FileName() const = 0;
  virtual std::string BackupFileName() const = 0;
  // Who besides the owner may use the file and its backup on disk. Base: owner and group.
  virtual TKDBFilePrivacy FilePrivacy() const;
  [[noreturn]] virtual void RaiseMetadataError(const std::string& reason) const;
  // Error 101 "There was an error updating the %s %s (The file is read-only)".
  [[noreturn]] virtual void RaiseFileReadOnly() const;
  // A temporary root reads and writes nothing. An existing file is opened and loaded; a missing one is
  // created under the transaction lock (checking again under the lock) with the tree as it is.
  virtual void Open();
  // Releases the file; the tree stays as it is.
  virtual void Close();
  virtual TKDBDigest SignatureDigest() const = 0;
  // The engine's current signature digest or the default signature's.
  virtual bool SignatureMatches(const TKDBDigest& digest) const = 0;
  virtual bool TreeEncrypted() const = 0;
  virtual TKDBDigest EncryptionPasswordDigest() const = 0;

  // Takes the read lock when this is the first reader (refreshing the tree then), else refreshes only
  // when nothing was read yet.
  void BeginRead();
  void EndRead();
  // Error 101 when the root is read-only. Takes the transaction lock (no time limit), refreshes and
  // starts recording modifications.
  void BeginUpdate();
  // Writes the tree when modified (under the write lock, after copying the file to the backup; a
  // failure restores the file, leaves the update open and passes on). Then ends the update.
  void CommitUpdate();
  // Discards the changes in memory by reading the file again (when there were any) and ends the update.
  void CancelUpdate();
  // Closes and deletes the file (a dropped catalog).
  void DeleteFile();

  TKDBConfigTree& Root() const { return root_; }
  bool Opened() const { return opened_; }
  bool UpdateInProgress() const { return update_in_progress_; }
  int32_t ReadUseCount() const { return read_use_count_; }
  int32_t UpdateCounter() const { return update_counter_; }
  int32_t Reserved() const { return reserved_; }
  int32_t BodyLength() const { return body_length_; }

  void SetOnAfterReadOrWrite(TKDBNotify notify) { on_after_read_or_write_ = std::move(notify); }
  void SetOnBeforeRead(TKDBNotify notify) { on_before_read_ = std::move(notify); }
  void SetOnBeforeWrite(TKDBNotify notify) { on_before_write_ = std::move(notify); }

 private:
  void OpenStream();
  void CreateFile();
  // Reads and checks the header of `source` (the file, or its backup); fills the header fields.
  void ReadHeader(TKDBFileStream& source);
  void ReadBody(TKDBFileStream& source);
  // The file is shorter than a header or its header bytes are all zero: a rewrite (or the creation)
  // did not finish.
  static bool RewriteInterrupted(TKDBFileStream& stream);
  // Writes the content of `backup` into the file, header last.
  void RestoreFrom(TKDBFileStream& backup);
  // Writes the body and then the header (see the layout above).
  void WriteTree();
  void WriteTreeWithBackup();
  void CopyFile(TKDBFileStream& source, TKDBFileStream& target);
  void WriteAll(TKDBFileStream& stream, const uint8_t* data, int64_t count);
  void Notify(const TKDBNotify& notify) const;

  TKDBConfigTree& root_;
  TKDBLockManager& lock_manager_;
  TKDBFileManager& file_manager_;
  std::unique_ptr<TKDBFileStream> stream_;
  TKDBMemoryStream header_buffer_;
  TKDBMemoryStream body_buffer_{kBodyGrowth};
  TKDBDigest signature_;  // as read from the file
  int32_t character_set_ = 0;
  bool encrypted_ = false;
  TKDBDigest password_;   // as read from the file
  bool opened_ = false;
  bool tree_read_ = false;  // the body was read or written at least once
  int32_t read_use_count_ = 0;
  int32_t update_counter_ = 0;
  int32_t reserved_ = 0;
  int32_t body_length_ = 0;
  bool update_in_progress_ = false;
  TKDBNotify on_after_read_or_write_;
  TKDBNotify on_before_read_;
  TKDBNotify on_before_write_;
};

// The configuration's manager: file = ConfigPath (with a trailing "/") + ConfigName + ConfigExtension;
// backup = file + ".Old", both for the owner only; the engine's signature and password digests; always
// encrypted.
class TKDBConfigManager : public TKDBConfigObjectManager {
 public:
  // requires: `settings` outlives the manager.
  TKDBConfigManager(TKDBConfig& config, TKDBLockManager& lock_manager, TKDBFileManager& file_manager,
                    const TKDBEngineManagerSettings& settings);

  std::string FileName() const override;
  std::string BackupFileName() const override;
  // The owner only: the file holds every user's password.
  TKDBFilePrivacy FilePrivacy() const override;
  TKDBDigest SignatureDigest() const override;
  bool SignatureMatches(const TKDBDigest& digest) const override;
  bool TreeEncrypted() const override { return true; }
  TKDBDigest EncryptionPasswordDigest() const override;

 private:
  const TKDBEngineManagerSettings& settings_;
};

}  // namespace kdb
