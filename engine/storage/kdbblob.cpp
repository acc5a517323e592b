// The BLOB file's blocks, its chains and the values of LOB columns (verification is in
// kdbblobverify.cpp).
#include "storage/kdbblob.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdbcompressmgr.h"
#include "frame/kdberror.h"
#include "storage/kdbstoragebytes.h"

namespace kdb {

namespace {

// Byte offsets inside a block: type at 4, then version at 5, total size at 9 and used count at 13
// in a first block, but the used count at 5 in a continuation block, which has no version or total
// size field.
constexpr int32_t kTypeOffset = 4;
constexpr int32_t kVersionOffset = 5;
constexpr int32_t kTotalSizeOffset = 9;
constexpr int32_t kFirstUsedOffset = 13;
constexpr int32_t kContinuationUsedOffset = 5;

constexpr const char* kInvalidType = "Invalid BLOB block type found";

}  // namespace

// --- TKDBBlobBlock ---

void TKDBBlobBlock::Reset() {
  // The base reset runs first; the stores below then make the buffer an empty first block, so a
  // fresh block reads as type 1 with version, total size and used count 0.
  TKDBTableFileBuffer::Reset();
  Data()[kTypeOffset] = kFirst;
  storagebytes::Store<int32_t>(Data() + kVersionOffset, 0);
  storagebytes::Store<int32_t>(Data() + kTotalSizeOffset, 0);
  storagebytes::Store<int32_t>(Data() + kFirstUsedOffset, 0);
}

// The type decides which header layout applies, so Used, SetUsed, Content and Capacity move with
// it; a caller changing the type must do so before writing the used count or content.
void TKDBBlobBlock::SetType(uint8_t type) {
  Data()[kTypeOffset] = type;
  MarkModified();
}

int32_t TKDBBlobBlock::Version() const { return storagebytes::Load<int32_t>(Data() + kVersionOffset); }

void TKDBBlobBlock::SetVersion(int32_t version) {
  storagebytes::Store<int32_t>(Data() + kVersionOffset, version);
  MarkModified();
}

int32_t TKDBBlobBlock::TotalSize() const { return storagebytes::Load<int32_t>(Data() + kTotalSizeOffset); }

void TKDBBlobBlock::SetTotalSize(int32_t size) {
  storagebytes::Store<int32_t>(Data() + kTotalSizeOffset, size);
  MarkModified();
}

int32_t TKDBBlobBlock::Used() const {
  // Offset 13 for a first block and 5 for any other type, as the type byte currently stands.
  return storagebytes::Load<int32_t>(Data() + (IsFirst() ? kFirstUsedOffset : kContinuationUsedOffset));
}

void TKDBBlobBlock::SetUsed(int32_t used) {
  storagebytes::Store<int32_t>(Data() + (IsFirst() ? kFirstUsedOffset : kContinuationUsedOffset), used);
  MarkModified();
}

// --- TKDBBlobManager ---

TKDBBlobManager::TKDBBlobManager(TKDBTableStorage& table) : TKDBTableFileManager(table, tfBlobs) {
  const int32_t block_size = table.layout.blob_block_size;
  if (block_size < kMinBlockSize || block_size % 8 != 0) {
    throw std::invalid_argument("A BLOB block is at least 64 bytes and a multiple of 8");
  }
}

TKDBBlobManager::~TKDBBlobManager() = default;

int32_t TKDBBlobManager::CacheSize() const {
  // As many blocks as the buffer limit allows, but never fewer than 128; for example a 65,536-byte
  // limit with 512-byte blocks gives 128.
  return std::max(table_.layout.max_blob_buffer_size / table_.layout.blob_block_size, kMinCacheSize);
}

std::unique_ptr<TKDBTableFileBuffer> TKDBBlobManager::NewBuffer() {
  return std::make_unique<TKDBBlobBlock>(table_.layout.blob_block_size);
}

bool TKDBBlobManager::IsFreeBlock(const TKDBTableFileBuffer& buffer) const {
  return static_cast<const TKDBBlobBlock&>(buffer).Type() == TKDBBlobBlock::kFree;
}

TKDBCompressionManager& TKDBBlobManager::Compression() {
  // Made only at the first compressed value, so a table with no compressed columns never builds
  // one.
  if (compression_ == nullptr) compression_ = std::make_unique<TKDBCompressionManager>();
  return *compression_;
}

void TKDBBlobManager::RaiseTooLarge(const std::string& column) const {
  RaiseError(emValue, {"column", column,
                       "The value is larger than the maximum LOB size of " +
                           std::to_string(table_.settings.max_lob_size) + " bytes"});
}

int64_t TKDBBlobManager::BlocksFor(int64_t total) const {
  // With 512-byte blocks a first block holds 495 bytes and a continuation 503; a total of 1,000
  // gives 1 + (1,000 - 495 + 502) / 503 = 3 blocks, and a total of 0 still needs the first block.
  if (total <= FirstCapacity()) return 1;
  return 1 + (total - FirstCapacity() + ContinuationCapacity() - 1) / ContinuationCapacity();
}

// --- Values ---

void TKDBBlobManager::Load(const TKDBStoredColumn& column, int32_t version, int32_t first_block,
                           TKDBMemoryStream& value) {
  if (column.compression <= 0) {
    // A column without compression reads the stored bytes straight into the value.
    Read(version, first_block, value, column.name);
    return;
  }
  TKDBMemoryStream packed;
  Read(version, first_block, packed, column.name);
  value.SetSize(0);
  value.SetPosition(0);
  // Store never compresses an empty value, so an empty stored form means an empty value rather
  // than an empty zlib stream.
  if (packed.GetSize() == 0) return;  // an empty value is stored as it is
  const std::string damaged = "Invalid compressed content of the BLOB block " + std::to_string(first_block);
  try {
    // A few damaged bytes may claim any size: inflation stops at the largest value there may be.
    Compression().Decompress(packed, value, table_.settings.max_lob_size);
  } catch (const EKDBException& error) {
    // Only a failed inflation is turned into corruption of this chain; any other error passes
    // through unchanged.
    if (error.ErrorCode() != ErrorCodeOf(emUncompress)) throw;
    RaiseCorrupt(damaged + " (" + error.ErrorMessage() + ")");
  }
  // Inflation ends at the end of the compressed stream; stored bytes left after it mean the
  // chain's total and its content disagree.
  if (packed.GetPosition() != packed.GetSize()) RaiseCorrupt(damaged + " (bytes after the end of its content)");
  value.SetPosition(0);
}

int32_t TKDBBlobManager::Store(const TKDBStoredColumn& column, int32_t version, int32_t first_block,
                               TKDBMemoryStream& value, int32_t& stored_size) {
  const int64_t limit = table_.settings.max_lob_size;
  // Checked before any block is touched, so a value that is too large leaves the chain as it was.
  if (value.GetSize() > limit) RaiseTooLarge(column.name);
  if (column.compression <= 0 || value.GetSize() == 0) {
    stored_size = static_cast<int32_t>(value.GetSize());
    return Write(version, first_block, value.Data(), stored_size);
  }
  TKDBMemoryStream packed;
  TKDBCompressionManager& compression = Compression();
  compression.SetLevel(column.compression);
  compression.Compress(value, packed);
  // Incompressible content grows a little: the stored form must fit as well.
  if (packed.GetSize() > limit) RaiseTooLarge(column.name);
  // The row keeps the compressed length as its stored size; the chain's total size records the
  // same number.
  stored_size = static_cast<int32_t>(packed.GetSize());
  return Write(version, first_block, packed.Data(), stored_size);
}

void TKDBBlobManager::Free(int32_t first_block) {
  // Block 0 or a number beyond the file means the row has no chain, so there is nothing to free.
  if (first_block <= 0 || first_block >= NextBlockNumber()) return;
  TKDBBlockUse<TKDBBlobBlock> block = Use<TKDBBlobBlock>(first_block);
  if (!block->IsFirst()) RaiseCorrupt(kInvalidType);
  std::unordered_set<int32_t> visited;
  while (true) {
    // The next block is found before this one's link becomes the free list's.
    TKDBBlockUse<TKDBBlobBlock> next;
    // A remaining count of 0 makes FollowLink read ahead a single block.
    if (block->Link() != 0) next = FollowLink(*block, visited, 0);
    block->SetType(TKDBBlobBlock::kFree);
    FreeBlock(*block);
    if (!next) return;
    block = std::move(next);
  }
}

// --- Chains ---

TKDBBlockUse<TKDBBlobBlock> TKDBBlobManager::FollowLink(const TKDBBlobBlock& block,
                                                        std::unordered_set<int32_t>& visited, int64_t remaining) {
  const int32_t link = block.Link();
  // A link of 0 met here means the chain ended before the bytes its caller still needed.
  if (link == 0) RaiseCorrupt("Cannot find " + UnitName() + " during retrieval from cache");
  // The walk's first block counts as met. A set, not a map of every block: a damaged header's block
  // count must not size anything.
  if (visited.empty()) visited.insert(block.Number());
  if (link < 0 || link >= NextBlockNumber()) {
    RaiseCorrupt("Invalid next " + UnitName() + " pointer (" + std::to_string(link) + ")");
  }
  if (!visited.insert(link).second) {
    RaiseCorrupt("Recursive next " + UnitName() + " pointer (" + std::to_string(link) + ")");
  }
  // Read ahead the blocks the rest of the content needs, up to a quarter of the cache.
  const int64_t wanted = std::max<int64_t>(1, remaining / ContinuationCapacity());
  // For example, 2,000 remaining bytes over 503-byte continuations asks for 3 blocks, capped by
  // ReadAheadCount and never below 1.
  const int32_t read_ahead = static_cast<int32_t>(std::min<int64_t>(wanted, std::max(ReadAheadCount(), 1)));
  TKDBBlockUse<TKDBBlobBlock> next = Use<TKDBBlobBlock>(link, true, read_ahead, 1);
  // A link into a first block or a free block is treated as damage, so two chains never share a
  // tail through this walk.
  if (next->Type() != TKDBBlobBlock::kContinuation) RaiseCorrupt(kInvalidType);
  return next;
}

void TKDBBlobManager::Read(int32_t version, int32_t first_block, TKDBMemoryStream& target, const std::string& column) {
  target.SetSize(0);
  target.SetPosition(0);
  if (first_block <= 0 || first_block >= NextBlockNumber()) return;
  TKDBBlockUse<TKDBBlobBlock> block = Use<TKDBBlobBlock>(first_block);
  if (!block->IsFirst()) RaiseCorrupt(kInvalidType);
  if (block->Version() != version) return;  // left by an earlier row of the slot
  const int32_t total = block->TotalSize();
  // A size the file's blocks cannot hold is damage; only then is the engine's limit asked.
  if (total < 0 || BlocksFor(total) > BlockCount()) {
    RaiseCorrupt("Invalid " + UnitName() + " " + std::to_string(first_block) + " size (" + std::to_string(total) + ")");
  }
  if (total > table_.settings.max_lob_size) RaiseTooLarge(column);
  // The buffer is sized only after the total has passed both checks above, so a damaged total
  // cannot force a large allocation.
  target.SetSize(total);
  std::unordered_set<int32_t> visited;
  int32_t done = 0;
  while (true) {
    // Every block but the last must be full; a total of 1,000 with 512-byte blocks expects used
    // counts 495, 503 and then 2.
    const int32_t expected = std::min(block->Capacity(), total - done);
    if (block->Used() != expected) {
      RaiseCorrupt("Invalid " + UnitName() + " " + std::to_string(block->Number()) + " size (" +
                   std::to_string(block->Used()) + ")");
    }
    // A total of 0 is a first block with used count 0, so no bytes are copied.
    if (expected > 0) std::memcpy(target.Data() + done, block->Content(), static_cast<size_t>(expected));
    done += expected;
    // The read stops at the total even when the chain links further: blocks left over from a
    // longer earlier value are ignored.
    if (done == total) return;
    block = FollowLink(*block, visited, total - done);
  }
}

int32_t TKDBBlobManager::Write(int32_t version, int32_t first_block, const uint8_t* data, int32_t size) {
  TKDBBlockUse<TKDBBlobBlock> block;
  if (first_block > 0 && first_block < NextBlockNumber()) {
    block = Use<TKDBBlobBlock>(first_block);
    if (!block->IsFirst()) RaiseCorrupt(kInvalidType);
  } else {
    block = UseNew<TKDBBlobBlock>();
  }
  const int32_t first = block->Number();
  // Stamping the version makes Read return this content only to the row version that wrote it.
  block->SetVersion(version);
  block->SetTotalSize(size);
  std::unordered_set<int32_t> visited;
  int32_t done = 0;
  while (true) {
    // Fills blocks exactly as Read expects them: full blocks first, then the remainder in the last
    // block reached.
    const int32_t count = std::min(block->Capacity(), size - done);
    block->SetUsed(count);
    if (count > 0) std::memcpy(block->Content(), data + done, static_cast<size_t>(count));
    done += count;
    // The rest of a longer old chain stays linked for later values.
    if (done == size) return first;
    if (block->Link() != 0) {
      block = FollowLink(*block, visited, size - done);
      continue;
    }
    TKDBBlockUse<TKDBBlobBlock> next = UseNew<TKDBBlobBlock>();
    // The new block's type is set before the loop writes its used count, so SetUsed stores it at
    // offset 5 rather than 13.
    next->SetType(TKDBBlobBlock::kContinuation);
    block->SetLink(next->Number());
    block = std::move(next);
  }
}

}  // namespace kdb
