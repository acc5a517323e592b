// The BLOB file of a table: TKDBBlobManager owns it and keeps the contents of the table's BLOB and
// CLOB columns as chains of blocks; TKDBBlobBlock is one cached block.
//
// File format. The common table file header (storage/kdbtablefile.h) with no fields of its own, padded
// to 56 bytes; the data area starts at 4,096 (1,024 when compact); every block is BlobBlockSize bytes
// (at least 64, a multiple of 8; 512 by default). Blocks, little-endian:
//   first block of a chain               continuation block
//     0  4  link: next block, 0 = last      0  4  link: next block, 0 = last
//     4  1  type 1                          4  1  type 0
//     5  4  version of the owning row       5  4  bytes of content held here
//     9  4  total size of the content       9  ... content (BlobBlockSize - 9 bytes at most)
//    13  4  bytes of content held here
//    17  ... content (BlobBlockSize - 17 bytes at most)
// A free block has type 255 and its link is the next free block.
//
// Chains. A row slot's LOB column holds the number of its chain's first block and the stored size
// (storage/kdbrowset.h). The chain belongs to the slot, not to one row: a rewritten value reuses the
// chain in place, and a new row in a reused slot takes the old row's chain over. The first block names
// the row version that wrote it, so such a new row reads an empty value until it stores one. A chain
// holds its content in order: every block it needs is full except the last, which holds the rest; the
// blocks a shorter value no longer needs stay linked after it (unchanged) and serve later, longer
// values, so chains grow but never shrink while the table is in use. An empty but non-NULL value is a
// first block with total size 0.
//
// Values. A column with a compression level above 0 stores the zlib form of a value that is not
// empty; the stored size is then the compressed size. Values are held whole in memory and sized in
// 32 bits: neither a value nor its stored form may pass the engine's maximum LOB size
// (TKDBStorageSettings::max_lob_size), which also bounds what a read of a damaged file may allocate.
//
// Use: as every table file manager, one session at a time, blocks never held across writes; Store and
// Free change blocks, so they run between BeginWrite and EndWrite (or DiscardWrites) of the table.
// Errors: 1011 "An error occurred with the column %s (%s)" for a value beyond the maximum size;
// 601 "The %s %s is corrupt (%s)" for damaged chains ("Invalid BLOB block type found", "Cannot find
// BLOB block during retrieval from cache", "Invalid BLOB block %s size (%s)", "Invalid next BLOB block
// pointer (%s)", "Recursive next BLOB block pointer (%s)", or a compressed content that does not
// inflate); 407 for a full file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "storage/kdbtablefile.h"

namespace kdb {

class TKDBCompressionManager;
class TKDBMemoryStream;

class TKDBBlobBlock : public TKDBTableFileBuffer {
 public:
  static constexpr uint8_t kContinuation = 0;
  static constexpr uint8_t kFirst = 1;
  static constexpr uint8_t kFree = 255;
  static constexpr int32_t kFirstHeaderSize = 17;
  static constexpr int32_t kContinuationHeaderSize = 9;

  explicit TKDBBlobBlock(int32_t block_size) : TKDBTableFileBuffer(block_size) {}

  int32_t BlockHeaderSize() const override { return IsFirst() ? kFirstHeaderSize : kContinuationHeaderSize; }
  // A reset block is an empty first block: link 0, type 1, version, total size and bytes used 0.
  void Reset() override;

  uint8_t Type() const { return Data()[4]; }
  void SetType(uint8_t type);
  bool IsFirst() const { return Type() == kFirst; }
  // First blocks only.
  int32_t Version() const;
  void SetVersion(int32_t version);
  int32_t TotalSize() const;
  void SetTotalSize(int32_t size);
  // Bytes of content this block holds, and the most it can hold, as its type places them.
  int32_t Used() const;
  void SetUsed(int32_t used);
  int32_t Capacity() const { return BlockSize() - BlockHeaderSize(); }
  uint8_t* Content() { return Data() + BlockHeaderSize(); }
  const uint8_t* Content() const { return Data() + BlockHeaderSize(); }
};

class TKDBBlobManager : public TKDBTableFileManager {
 public:
  static constexpr int32_t kNormalDataStart = 4096;
  static constexpr int32_t kHeaderRecordSize = 56;
  static constexpr int32_t kMinBlockSize = 64;
  static constexpr int32_t kMinCacheSize = 128;

  // requires: the layout's BLOB block size is at least 64 and a multiple of 8.
  explicit TKDBBlobManager(TKDBTableStorage& table);
  ~TKDBBlobManager() override;

  // Content bytes a first and a continuation block hold.
  int32_t FirstCapacity() const { return BlockSize() - TKDBBlobBlock::kFirstHeaderSize; }
  int32_t ContinuationCapacity() const { return BlockSize() - TKDBBlobBlock::kContinuationHeaderSize; }

  // --- Values of LOB columns ---
  // The value of `column` for the row of version `version` whose slot refers to the chain at
  // `first_block`, into `value` (replaced; position 0). Empty when there is no chain (0 or a number
  // beyond the file) or the chain was written by another row version. A column with a compression
  // level above 0 holds the zlib form, which is inflated here.
  void Load(const TKDBStoredColumn& column, int32_t version, int32_t first_block, TKDBMemoryStream& value);
  // Stores the whole of `value` as the content of `column` for the row of version `version`, reusing
  // the chain at `first_block` (0 or a number beyond the file: a new chain), compressed at the
  // column's level when it is above 0 and the value is not empty. Returns the chain's first block and
  // sets `stored_size` to the bytes stored (the compressed size when compressed); the row keeps both.
  // Raises 1011 when the value or its compressed form passes the maximum LOB size, before anything
  // changes.
  int32_t Store(const TKDBStoredColumn& column, int32_t version, int32_t first_block, TKDBMemoryStream& value,
                int32_t& stored_size);
  // Puts every block of the chain at `first_block` on the free list; the row must drop its reference.
  void Free(int32_t first_block);

 protected:
  int32_t BlockSize() const override { return table_.layout.blob_block_size; }
  int32_t CacheSize() const override;
  std::string UnitName() const override { return "BLOB block"; }
  int32_t HeaderRecordSize() const override { return kHeaderRecordSize; }
  int32_t NormalDataStart() const override { return kNormalDataStart; }
  std::unique_ptr<TKDBTableFileBuffer> NewBuffer() override;
  void InitialiseHeader(bool) override {}
  void ParseHeader(const uint8_t*) override {}
  void SerialiseHeader(uint8_t*) const override {}
  bool IsFreeBlock(const TKDBTableFileBuffer& buffer) const override;
  // kdbblobverify.cpp
  void VerifyBlocks(bool repair, TKDBVerifyResult& result) override;

 private:
  // --- Chains (kdbblob.cpp) ---
  // The stored bytes of a chain into `target` (replaced); `column` names the value in errors.
  void Read(int32_t version, int32_t first_block, TKDBMemoryStream& target, const std::string& column);
  // Writes `size` bytes at `data` into the chain at `first_block` (or a new one); returns its first
  // block.
  int32_t Write(int32_t version, int32_t first_block, const uint8_t* data, int32_t size);
  // The block after `block` in its chain, checked: a link that is not 0, within the file, met once in
  // this walk (`visited`: the blocks met, empty at the walk's first step) and to a continuation
  // block. Reads ahead as a chain needs `remaining` more bytes.
  TKDBBlockUse<TKDBBlobBlock> FollowLink(const TKDBBlobBlock& block, std::unordered_set<int32_t>& visited,
                                         int64_t remaining);
  // Blocks a chain of `total` content bytes needs.
  int64_t BlocksFor(int64_t total) const;
  [[noreturn]] void RaiseTooLarge(const std::string& column) const;
  TKDBCompressionManager& Compression();

  // --- Verification (kdbblobverify.cpp) ---
  struct VerifyState;
  bool ScanBlocks(bool repair, TKDBVerifyResult& result, VerifyState& state);
  void VerifyChain(int32_t head, bool repair, TKDBVerifyResult& result, VerifyState& state);
  void RebuildFreeList(const VerifyState& state);

  std::unique_ptr<TKDBCompressionManager> compression_;  // made at the first compressed value
};

}  // namespace kdb
