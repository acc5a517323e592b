// TKDBTableFileManager: one file of one open table (rows, indexes, BLOBs or published updates), its
// header, its free list and its private cache of block buffers. The four kinds of table file are
// subclasses (storage/kdbrowset.h for rows); this base owns everything they share.
//
// File format. Every table file is a header record at offset 0, nothing up to the data area, then an
// array of fixed-size blocks numbered from 1: block n lies at data start + (n - 1) x block size, and
// block 0 does not exist. The data area starts at 16,384 (rows, published updates), 8,192 (indexes)
// or 4,096 (BLOBs), or at 1,024 for every kind when the table is compact. The header record is, in
// little-endian numbers:
//     0   4  structure number: the number the catalog keeps for the table's current structure
//     4  16  MD5 digest of the engine signature that wrote the file
//    20   4  character set, always 0 (single-byte text)
//    24   1  encrypted flag, 1 when blocks and header are enciphered
//    25  16  MD5 digest of the encryption password (the cipher key's fingerprint)
//    41   4  change counter, raised by every flush; after 2,147,483,647 it continues at 1
//    45   4  free-list head: the first free block, 0 for none
//    49   4  next block number: block count + 1
//    53   1  write-in-progress flag
// followed from offset 54 by the subclass's own fields, and zeros up to the record size (a multiple of
// 8). An encrypted file enciphers the whole header record as one Blowfish-CBC region and every block as
// a region of its own, each chain starting from a zero vector, keyed with the MD5 of the password.
//
// Invariants on disk:
// - Free blocks form one list through the link (the first 4 bytes of every block), ending in 0.
// - The file is data start + (next block - 1) x block size bytes long once a flush has completed.
// - A flush writes the header with the write-in-progress flag set and the change counter raised, then
//   the dirty blocks, then the header again with the flag clear. A file whose flag is set was cut off
//   in the middle of a flush: it is refused ("A write operation did not complete and a repair is
//   required") until a repair clears the flag.
// - Another session or process notices that the file changed by the change counter, and then drops
//   its cached blocks.
//
// The cache. At most CacheSize() buffers, rounded up to an even number of hash buckets, are kept
// while no writes are pending; a buffer is found through its bucket (the MurmurHash2 of its number,
// sorted by number inside the bucket) and kept on an LRU list. The mode decides what happens to dirty
// buffers: exclusive (the table is locked exclusively) keeps them in the cache until space is needed,
// the table is closed or a write begins or ends, and then writes them all; shared and writing (between
// BeginWrite and EndWrite or DiscardWrites) keep them on a dirty list, and the cache may grow beyond its
// size while they wait: those pending writes, and buffers in use, are the only things beyond the limit.
// Misses of sequential readers read ahead up to a quarter of the cache in one read; flushes write
// sorted runs of adjacent blocks in writes of at most 1 MiB.
//
// Writing a subclass (the contract the row, index, BLOB and published-updates files rely on):
// - Give the block size, the cache size in buffers, the unit name, the header record size and the
//   normal data start, make buffers of your TKDBTableFileBuffer subclass (NewBuffer), and read and
//   write your header fields at offset 54 of the record (InitialiseHeader, ParseHeader,
//   SerialiseHeader); call MarkHeaderModified whenever one of them changes.
// - Reach blocks only through GetBlock / AllocateBlock (or Use / UseNew, which release for you) and
//   ReleaseBlock. Each GetBlock raises the buffer's use count by one and each release lowers it; a
//   buffer in use is pinned: it is never ejected, reused or refreshed by a read-ahead, and a flush in
//   shared or writing mode refuses it. Hold blocks only as long as you work on them, and never across
//   BeginWrite, EndWrite or a flush in shared mode.
// - Change a block only while it is in use and call MarkModified (the setters of the buffer do): the
//   release makes it dirty and the next flush writes it. FreeBlock links a block in use onto the free
//   list; IsFreeBlock tells AllocateBlock whether a block reached through the list really is free.
// - Check your blocks in VerifyBlocks, reporting through ReportFinding and ReportProgress.
//
// Use: a manager belongs to one session at a time and is not thread-safe. Errors: corruption and
// cache failures raise 601 "The %s %s is corrupt (%s)" (table kind, table name, detail), header
// mismatches 100 "There is an error in the metadata for the %s %s (%s)", a file at its size limit 407
// "The %s %s is full (%s)"; errors of the file layer pass through as 600.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/kdbcommon/kdbblowfish.h"
#include "frame/kdbcommon/kdbdigest.h"
#include "storage/kdbtablebuffer.h"
#include "storage/kdbtablestorage.h"

namespace kdb {

class TKDBCompressionManager;
class TKDBFile;
class TKDBFileStream;
class TKDBStream;

enum TKDBTableFileMode : int32_t { fmShared = 0, fmExclusive = 1, fmWriting = 2 };

struct TKDBTableFileStatistics {
  int64_t cache_hits = 0;
  int64_t disk_reads = 0;
  int64_t bytes_read = 0;
  int64_t flushes = 0;
  int64_t bytes_written = 0;
  int32_t largest_dirty_count = 0;
};

// Findings of a verification: how many were reported and how many of them were repaired.
struct TKDBVerifyResult {
  int32_t found = 0;
  int32_t fixed = 0;
};

// Bytes of a whole table's backup, shared by the backups of its files for the progress percentage.
struct TKDBBackupProgress {
  int64_t total = 0;
  int64_t done = 0;
};

class TKDBTableFileManager;

// Holds one use of a cached block and releases it when it goes. `Buffer` is the subclass's buffer
// type the manager makes.
template <typename Buffer>
class TKDBBlockUse {
 public:
  TKDBBlockUse() = default;
  TKDBBlockUse(TKDBTableFileManager& manager, TKDBTableFileBuffer& buffer)
      : manager_(&manager), buffer_(static_cast<Buffer*>(&buffer)) {}
  ~TKDBBlockUse() { Release(); }
  TKDBBlockUse(TKDBBlockUse&& other) noexcept : manager_(other.manager_), buffer_(other.buffer_) {
    other.buffer_ = nullptr;
  }
  TKDBBlockUse& operator=(TKDBBlockUse&& other) noexcept {
    if (this != &other) {
      Release();
      manager_ = other.manager_;
      buffer_ = other.buffer_;
      other.buffer_ = nullptr;
    }
    return *this;
  }
  TKDBBlockUse(const TKDBBlockUse&) = delete;
  TKDBBlockUse& operator=(const TKDBBlockUse&) = delete;

  Buffer* operator->() const { return buffer_; }
  Buffer& operator*() const { return *buffer_; }
  explicit operator bool() const { return buffer_ != nullptr; }
  // Releases the block now (nothing when none is held).
  void Release() noexcept;

 private:
  TKDBTableFileManager* manager_ = nullptr;
  Buffer* buffer_ = nullptr;
};

class TKDBTableFileManager {
 public:
  static constexpr int32_t kCommonHeaderSize = 54;
  static constexpr int32_t kCompactDataStart = 1024;
  static constexpr int32_t kMaxFlushWrite = 1048576;
  static constexpr int32_t kBackupChunkSize = 65536;
  static constexpr int32_t kMaxCounter = 2147483647;

  // requires: `table` outlives the manager and names a file manager.
  TKDBTableFileManager(TKDBTableStorage& table, TKDBTableFileKind kind);
  // Releases the file without flushing (call Close to keep pending writes).
  virtual ~TKDBTableFileManager();
  TKDBTableFileManager(const TKDBTableFileManager&) = delete;
  TKDBTableFileManager& operator=(const TKDBTableFileManager&) = delete;

  // --- Opening and closing ---
  // Makes the file with a new header (structure number and encryption from the layout, digests of the
  // current signature and password, no blocks), or opens it when it exists and the table is not
  // temporary. A temporary table's file is exclusive, deleted when closed, and its header is never
  // written. `table_existed`: the catalog already knew the table, so a disk file that had to be made
  // is logged as a warning.
  void CreateFile(bool table_existed = false);
  // Opens the file (read-only when the table is; the table becomes read-only when the file is) and
  // reads and validates its header. The mode follows the table's exclusive flag.
  void OpenFile();
  // Flushes first in exclusive mode, then releases the file and the cache.
  void Close();
  bool IsOpen() const { return stream_ != nullptr; }
  const std::string& FileName() const { return file_name_; }
  TKDBTableFileKind Kind() const { return kind_; }
  TKDBTableFileMode Mode() const { return mode_; }
  // requires: open. The open file (for the row locks that live beyond its end).
  TKDBFile& File() const;

  // --- Writing and coherence ---
  // Reads the header again (without validation) and drops the cache when another writer changed the
  // file since (its change counter differs). requires: no writes pending.
  void Refresh();
  void RefreshIfShared();
  // Starts a write: flushes what is pending (exclusive or writing mode) or refreshes (shared), then
  // enters writing mode.
  void BeginWrite();
  // Flushes (forcing the operating system's buffers when `force`), trims the cache back to its size
  // when `trim`, and returns to exclusive or shared mode as the table is held.
  void EndWrite(bool force, bool trim);
  // Drops every dirty buffer and reads the header again: the changes since the last flush are lost.
  // After a failed flush the header read keeps its write-in-progress flag (WriteInProgress()).
  void DiscardWrites();
  // The flush protocol (see the file format above); nothing happens when nothing is dirty. `force`
  // asks the operating system to write its buffers too (not for temporary tables). After a flush
  // that failed half-way nothing more is written (error 100) until a repair clears the flag.
  void WriteHeaderAndFlush(bool force);

  // --- Blocks (for subclasses and the readers and writers built on them) ---
  // Returns block `number` in use, reading it on a miss. `number` == NextBlockNumber() makes a new,
  // zeroed block (after checking the size limit: error 407). A sequential reader passes
  // `read_ahead` blocks (ReadAheadCount()) and the `direction` it moves in (1 forwards, else
  // backwards) to have a miss read that many blocks in one read.
  TKDBTableFileBuffer& GetBlock(int32_t number, bool sequential = false, int32_t read_ahead = 0,
                                int32_t direction = 1);
  // One use of `buffer` ends; a modified buffer becomes dirty. Never throws.
  void ReleaseBlock(TKDBTableFileBuffer& buffer) noexcept;
  // Takes the free-list head (refused with 601 when it is not a free block) or a new block, resets it
  // and returns it in use, modified.
  TKDBTableFileBuffer& AllocateBlock();
  // Pushes a block that is in use onto the free list (its link becomes the old head); the caller still
  // releases it.
  void FreeBlock(TKDBTableFileBuffer& buffer);
  // GetBlock and AllocateBlock with a guard of the subclass's buffer type.
  template <typename Buffer>
  TKDBBlockUse<Buffer> Use(int32_t number, bool sequential = false, int32_t read_ahead = 0, int32_t direction = 1) {
    return TKDBBlockUse<Buffer>(*this, GetBlock(number, sequential, read_ahead, direction));
  }
  template <typename Buffer>
  TKDBBlockUse<Buffer> UseNew() {
    return TKDBBlockUse<Buffer>(*this, AllocateBlock());
  }

  // --- Header and cache figures ---
  uint32_t StructureNumber() const { return structure_number_; }
  int32_t NextBlockNumber() const { return next_block_; }
  int32_t BlockCount() const { return next_block_ > 1 ? next_block_ - 1 : 0; }
  int32_t FreeListHead() const { return free_head_; }
  int32_t ChangeCounter() const { return change_counter_; }
  bool WriteInProgress() const { return write_in_progress_; }
  // Blocks a sequential reader asks to read ahead: a quarter of the cache.
  int32_t ReadAheadCount() const { return bucket_count_ / 4; }
  int32_t BucketCount() const { return bucket_count_; }
  int32_t BufferCount() const { return static_cast<int32_t>(pool_.size()); }
  int32_t DirtyCount() const { return dirty_count_; }
  const TKDBTableFileStatistics& Statistics() const { return statistics_; }
  int64_t DataStart() const;
  // The table's kind text and name, and this file's unit, as messages name them.
  const std::string& TableKind() const { return table_.layout.kind_text; }
  const std::string& TableName() const { return table_.layout.table_name; }

  // --- Maintenance ---
  // Keeps a copy of the file as file name + ".Old" (an older copy is replaced): a closed file is
  // renamed, an open one copied and the copy flushed.
  void KeepOldCopy();
  // Puts the ".Old" copy back: a closed file is replaced by renaming it, an open one is overwritten by
  // a copy and its header read again.
  void RestoreOldCopy();
  void DeleteOldCopy();
  // requires: closed. Removes the file when present.
  void DeleteFile();
  // requires: closed. The files of the table under its new name (the layout keeps the old one until
  // the caller changes it).
  void RenameFile(const std::string& new_table_name);
  // Drops the cache and starts a new header (the row file keeps its last version); the file is cut to
  // its data start by the next flush.
  void Empty();
  // Writes the whole file to `target` as chunks of up to 65,536 bytes, each a 32-bit length and the
  // bytes (compressed at `level` when above 0), ending with a 32-bit 0, reporting progress over the
  // table's total after each chunk. Flushes first. Returns false when the session asked to stop.
  // Errors: 1300 "Error backing up the %s %s (%s)" with the reason.
  bool Backup(TKDBStream& target, TKDBCompressionManager& compression, int32_t level, TKDBBackupProgress& progress);
  // Replaces the file's content with a chunk sequence written by Backup (compressed when `compressed`)
  // and reads its header again. A chunk longer than a backup chunk can be (or whose content inflates
  // beyond 65,536 bytes) is refused. Returns false when the session asked to stop. Errors: 1301
  // "Error restoring the %s %s (%s)".
  bool Restore(TKDBStream& source, TKDBCompressionManager& compression, bool compressed, TKDBBackupProgress& progress);
  // Checks the header and then the blocks (subclasses), reporting every finding to the session as
  // "Verification error for the %s %s file %s (%s) - %s" and repairing it when `repair`. Never raises
  // for findings. requires: open (with the table marked as repairing to open a damaged file).
  TKDBVerifyResult Verify(bool repair);
  // Reports one verification finding about this file with its outcome ("Fixed" when `fixed`).
  void ReportFinding(TKDBVerifyResult& result, const std::string& finding, bool fixed);

 protected:
  // --- Subclass hooks ---
  virtual int32_t BlockSize() const = 0;
  // Buffers the cache keeps while no writes are pending.
  virtual int32_t CacheSize() const = 0;
  // "row", "index page", "BLOB block", "published updates log block".
  virtual std::string UnitName() const = 0;
  // Bytes of the header record: the common 54 and the subclass's fields, a multiple of 8.
  virtual int32_t HeaderRecordSize() const = 0;
  // The data area start before the compact rule.
  virtual int32_t NormalDataStart() const = 0;
  // The largest size the file may reach (the file manager's limit for its kind).
  virtual int64_t FileSizeLimit() const;
  virtual std::unique_ptr<TKDBTableFileBuffer> NewBuffer() = 0;
  // The subclass's header fields: set for a new (or emptied) file, read from and written to the
  // record (`record` holds HeaderRecordSize() bytes; the fields start at kCommonHeaderSize).
  virtual void InitialiseHeader(bool emptying) = 0;
  virtual void ParseHeader(const uint8_t* record) = 0;
  virtual void SerialiseHeader(uint8_t* record) const = 0;
  // Whether a block reached through the free list really is free (AllocateBlock refuses others).
  virtual bool IsFreeBlock(const TKDBTableFileBuffer& buffer) const;
  // Checks the blocks after the header (subclasses); findings go through ReportFinding.
  virtual void VerifyBlocks(bool repair, TKDBVerifyResult& result);

  // For subclasses whose header fields changed: the next flush writes the header.
  void MarkHeaderModified() { header_modified_ = true; }
  void SetFreeListHead(int32_t head);
  // Raises 601 with the table's kind and name and `detail`.
  [[noreturn]] void RaiseCorrupt(const std::string& detail) const;
  // Walks the free list from the header's head for verification: every block on it is marked
  // `free_mark` in `owner` (by block number, up to owner.size() - 1; `unvisited` for blocks not met
  // yet), and a pointer out of range, back to a block already met or to a block that is not free is
  // reported. False when the list is cut there; the list itself is left as it is (repair rebuilds it).
  bool WalkFreeList(TKDBVerifyResult& result, bool repair, std::vector<int32_t>& owner, int32_t unvisited,
                    int32_t free_mark);
  // Reports the step and progress of a long operation; false when the session asked to stop.
  void ReportStatus(const std::string& text) const;
  bool ReportProgress(int32_t percent) const;
  // Blocks the file really holds on disk, from its size.
  int32_t BlocksOnDisk() const;

  TKDBTableStorage& table_;

 private:
  // --- Header ---
  void StartHeader(bool emptying);
  // Reads the record from disk (a temporary table's from memory), deciphers and parses it. An
  // interrupted write is refused unless the table is being repaired or `keep_interrupted` (after a
  // failed flush of this manager, whose flag then stays set).
  void ReadHeader(bool validate, bool keep_interrupted = false);
  [[noreturn]] void RaiseInterrupted() const;
  // Finds the key the record was enciphered with (the cached one, the current or the built-in
  // password) and deciphers `record` with it; raises 100 when none fits.
  void DecipherHeader(std::vector<uint8_t>& record);
  void ParseRecord(const uint8_t* record);
  void ValidateHeader() const;
  [[noreturn]] void RaiseMetadata(const std::string& reason) const;
  // Writes the header record with the current fields (a temporary table's only to memory).
  void WriteHeader();
  void SetCipher(const TKDBDigest& password);
  // Enciphers or deciphers `size` bytes as one region (a header record or one block).
  void CipherRegion(uint8_t* data, int32_t size, bool encrypt);

  // --- Cache (kdbtablecache.cpp) ---
  TKDBTableFileBufferBucket& BucketOf(int32_t number);
  TKDBTableFileBuffer* FindCached(int32_t number);
  // A buffer for block `number`, placed in its bucket at the most recent end, not in use.
  TKDBTableFileBuffer& TakeBuffer(int32_t number);
  TKDBTableFileBuffer* FindVictim();
  TKDBTableFileBuffer& NewPoolBuffer();
  void FreePoolBuffer(TKDBTableFileBuffer& buffer);
  void Eject(TKDBTableFileBuffer& buffer);
  TKDBTableFileBuffer& NewBlock();
  void ReadBlocks(int32_t number, int32_t count, int32_t direction);
  void CheckSizeLimit() const;
  void LruUnlink(TKDBTableFileBuffer& buffer);
  void LruAppend(TKDBTableFileBuffer& buffer);
  // Drops every buffer (`dirty_only`: only the dirty ones); buffers in use are detached.
  void DropCache(bool dirty_only);
  // Frees clean buffers from the least recent end until no more than the bucket count remain.
  void TrimCache();
  void ModeFromTable();

  // --- Flush (kdbtableflush.cpp) ---
  bool HasPendingWrites() const;
  void FlushDirtyBuffers();
  std::vector<TKDBTableFileBuffer*> CollectDirty();
  void WriteRun(const std::vector<TKDBTableFileBuffer*>& dirty, size_t first, size_t count);

  // --- Maintenance (kdbtablefilemaint.cpp) ---
  void VerifyHeader(bool repair, TKDBVerifyResult& result);
  std::string OldCopyName() const;

  TKDBTableFileKind kind_;
  std::string file_name_;
  std::unique_ptr<TKDBFileStream> stream_;
  uint32_t structure_number_ = 0;
  TKDBDigest signature_;
  int32_t character_set_ = 0;
  bool encrypted_ = false;
  bool encrypted_byte_valid_ = true;  // the stored flag was 0 or 1
  TKDBDigest password_;
  int32_t next_block_ = 1;
  int32_t free_head_ = 0;
  int32_t change_counter_ = 0;
  bool write_in_progress_ = false;
  bool header_modified_ = false;
  int32_t disk_next_block_ = 1;  // next block as the file on disk holds it (after the last read or flush)
  TKDBBlowfish cipher_;          // keyed with password_ when the table is encrypted
  std::vector<uint8_t> record_;        // the header record as last written (deciphered)
  std::vector<uint8_t> read_buffer_;   // one read-ahead: at most a quarter of the cache
  std::vector<uint8_t> flush_buffer_;  // one run of a flush: at most 1 MiB
  std::vector<std::unique_ptr<TKDBTableFileBuffer>> pool_;  // owns every buffer
  TKDBTableFileBuffer* lru_least_ = nullptr;
  TKDBTableFileBuffer* lru_most_ = nullptr;
  int32_t bucket_count_ = 0;
  std::vector<TKDBTableFileBufferBucket> buckets_;
  int32_t dirty_count_ = 0;
  std::vector<TKDBTableFileBuffer*> dirty_list_;  // capacity kept >= the pool's size
  TKDBTableFileMode mode_ = fmShared;
  TKDBTableFileStatistics statistics_;
  bool truncate_pending_ = false;
};

template <typename Buffer>
void TKDBBlockUse<Buffer>::Release() noexcept {
  if (buffer_ != nullptr) manager_->ReleaseBlock(*buffer_);
  buffer_ = nullptr;
}

}  // namespace kdb
