// The block cache of a table file: buckets, the LRU list, taking and ejecting buffers, reads with
// read-ahead, and the free list.
#include <algorithm>
#include <cstring>
#include <utility>

#include "files/kdbfilemgr.h"
#include "frame/kdberror.h"
#include "storage/kdbtablefile.h"

namespace kdb {

namespace {

// The dirty list never reallocates while buffers are released: its capacity follows the pool, at
// least in these steps and by half of itself while it grows.
constexpr size_t kDirtyListGrowth = 128;

}  // namespace

// --- Buckets and the LRU list ---

TKDBTableFileBufferBucket& TKDBTableFileManager::BucketOf(int32_t number) {
  // bucket_count_ is set when the file is created or opened, so a number always maps to the same
  // bucket until then.
  return buckets_[BlockNumberHash(number) % static_cast<uint32_t>(bucket_count_)];
}

TKDBTableFileBuffer* TKDBTableFileManager::FindCached(int32_t number) { return BucketOf(number).Find(number); }

// A buffer at either end of the list moves that end (lru_least_ or lru_most_) to its neighbour
// instead of updating a neighbour's pointer.
void TKDBTableFileManager::LruUnlink(TKDBTableFileBuffer& buffer) {
  (buffer.lru_prev_ != nullptr ? buffer.lru_prev_->lru_next_ : lru_least_) = buffer.lru_next_;
  (buffer.lru_next_ != nullptr ? buffer.lru_next_->lru_prev_ : lru_most_) = buffer.lru_prev_;
  buffer.lru_prev_ = buffer.lru_next_ = nullptr;
}

// Puts the buffer at the most recently used end; an empty list gets it as both ends.
void TKDBTableFileManager::LruAppend(TKDBTableFileBuffer& buffer) {
  buffer.lru_prev_ = lru_most_;
  buffer.lru_next_ = nullptr;
  (lru_most_ != nullptr ? lru_most_->lru_next_ : lru_least_) = &buffer;
  lru_most_ = &buffer;
}

// --- The pool of buffers ---

TKDBTableFileBuffer& TKDBTableFileManager::NewPoolBuffer() {
  std::unique_ptr<TKDBTableFileBuffer> buffer = NewBuffer();
  // Keeps the dirty list's capacity at least the pool size, so ReleaseBlock (noexcept) can push
  // without allocating; with 300 buffers it reserves 300 + max(128, 150) = 450.
  if (dirty_list_.capacity() < pool_.size() + 1) {
    dirty_list_.reserve(pool_.size() + std::max(kDirtyListGrowth, pool_.size() / 2));
  }
  buffer->pool_index_ = pool_.size();
  pool_.push_back(std::move(buffer));
  return *pool_.back();
}

void TKDBTableFileManager::FreePoolBuffer(TKDBTableFileBuffer& buffer) {
  // Removal swaps the last pool entry into the freed slot and fixes its pool_index_, so it takes
  // constant time; popping the unique_ptr destroys the buffer.
  const size_t index = buffer.pool_index_;
  if (index + 1 != pool_.size()) {
    std::swap(pool_[index], pool_.back());
    pool_[index]->pool_index_ = index;
  }
  pool_.pop_back();
}

void TKDBTableFileManager::Eject(TKDBTableFileBuffer& buffer) {
  // Ejection takes the buffer out of its bucket and the LRU list only; it stays in the pool for
  // reuse.
  if (!BucketOf(buffer.number_).Remove(buffer)) RaiseCorrupt("Cannot find " + UnitName() + " during ejection from cache");
  LruUnlink(buffer);
}

TKDBTableFileBuffer* TKDBTableFileManager::FindVictim() {
  // Buffers that cannot go (dirty or in use) move to the recent end, so that later searches do not
  // walk over them again; their place only matters once they can go.
  TKDBTableFileBuffer* buffer = lru_least_;
  // The walk is bounded by the buffer count so that moving buffers to the end cannot loop forever;
  // the last buffer is not moved since it is already at the end.
  for (int32_t steps = BufferCount(); buffer != nullptr && steps > 0; --steps) {
    TKDBTableFileBuffer* next = buffer->lru_next_;
    if (!buffer->dirty_ && !buffer->modified_ && buffer->use_count_ == 0) return buffer;
    if (next != nullptr) {
      LruUnlink(*buffer);
      LruAppend(*buffer);
    }
    buffer = next;
  }
  return nullptr;
}

TKDBTableFileBuffer& TKDBTableFileManager::TakeBuffer(int32_t number) {
  TKDBTableFileBuffer* buffer = nullptr;
  // Buffers are reused only once the pool reaches bucket_count_; below that, every miss grows the
  // pool.
  if (BufferCount() >= bucket_count_) {
    if (mode_ == fmExclusive) {
      buffer = FindVictim();
      // In exclusive mode, if every buffer is dirty, everything is flushed and the search runs
      // again.
      if (buffer == nullptr && dirty_count_ > 0) {
        WriteHeaderAndFlush(false);
        buffer = FindVictim();
      }
    } else if (dirty_count_ + bucket_count_ / 4 < BufferCount()) {
      // Pending writes may hold the cache above its size; a clean buffer is reused only while enough
      // of them remain.
      buffer = FindVictim();
    }
  }
  if (buffer != nullptr) {
    Eject(*buffer);
  } else {
    buffer = &NewPoolBuffer();
  }
  buffer->number_ = number;
  buffer->modified_ = false;
  buffer->dirty_ = false;
  buffer->dirty_listed_ = false;
  // Marks the content as fresh, so that GetBlock calls ContentLoaded at first use.
  buffer->needs_load_ = true;
  try {
    BucketOf(number).Insert(*buffer);
  } catch (...) {
    FreePoolBuffer(*buffer);
    throw;
  }
  LruAppend(*buffer);
  return *buffer;
}

void TKDBTableFileManager::DropCache(bool dirty_only) {
  // Walking from the end means FreePoolBuffer only swaps in an entry already visited.
  for (size_t index = pool_.size(); index-- > 0;) {
    TKDBTableFileBuffer& buffer = *pool_[index];
    // Detached buffers are already out of the buckets; with dirty_only, clean buffers stay cached.
    if (buffer.detached_ || (dirty_only && !buffer.dirty_ && !buffer.modified_)) continue;
    BucketOf(buffer.number_).Remove(buffer);
    LruUnlink(buffer);
    if (buffer.dirty_) --dirty_count_;
    buffer.dirty_ = buffer.dirty_listed_ = buffer.modified_ = false;
    // A buffer still in use stays alive, detached, until ReleaseBlock frees it at its last
    // release.
    if (buffer.use_count_ > 0) {
      buffer.detached_ = true;
    } else {
      FreePoolBuffer(buffer);
    }
  }
  // Every listed buffer was dirty and is gone.
  dirty_list_.clear();
}

void TKDBTableFileManager::TrimCache() {
  TKDBTableFileBuffer* buffer = lru_least_;
  // Only clean, unused buffers are ejected, from the least recent end, so the pool can stay above
  // bucket_count_ while dirty or busy buffers remain.
  while (buffer != nullptr && BufferCount() > bucket_count_) {
    TKDBTableFileBuffer* next = buffer->lru_next_;
    if (!buffer->dirty_ && !buffer->modified_ && buffer->use_count_ == 0) {
      Eject(*buffer);
      FreePoolBuffer(*buffer);
    }
    buffer = next;
  }
}

// --- Getting and releasing blocks ---

TKDBTableFileBuffer& TKDBTableFileManager::GetBlock(int32_t number, bool sequential, int32_t read_ahead,
                                                    int32_t direction) {
  // Valid numbers are 1 to next_block_; next_block_ itself means a new block at the end of the
  // file.
  if (number <= 0 || number > next_block_) {
    RaiseCorrupt("Invalid " + UnitName() + " number specified for retrieval from cache");
  }
  TKDBTableFileBuffer* buffer = nullptr;
  if (number == next_block_) {
    buffer = &NewBlock();
  } else {
    buffer = FindCached(number);
    if (buffer != nullptr) {
      ++statistics_.cache_hits;
      LruUnlink(*buffer);
      LruAppend(*buffer);
    } else {
      // Read-ahead applies only to sequential access and always reads at least the wanted block.
      ReadBlocks(number, sequential ? std::max(read_ahead, 1) : 1, direction);
      buffer = FindCached(number);
      if (buffer == nullptr) RaiseCorrupt("Cannot find " + UnitName() + " during retrieval from cache");
    }
  }
  if (buffer->needs_load_) {
    buffer->ContentLoaded();
    buffer->needs_load_ = false;
  }
  // Every GetBlock must be paired with ReleaseBlock, or the buffer can never be ejected.
  ++buffer->use_count_;
  return *buffer;
}

void TKDBTableFileManager::ReleaseBlock(TKDBTableFileBuffer& buffer) noexcept {
  // The guard keeps the count from going below zero.
  if (buffer.use_count_ > 0) --buffer.use_count_;
  if (buffer.detached_) {
    if (buffer.use_count_ == 0) FreePoolBuffer(buffer);
    return;
  }
  // Only the first release after a change makes the buffer dirty, so dirty_count_ counts each
  // buffer once.
  if (!buffer.modified_ || buffer.dirty_) return;
  buffer.dirty_ = true;
  ++dirty_count_;
  statistics_.largest_dirty_count = std::max(statistics_.largest_dirty_count, dirty_count_);
  // Exclusive mode keeps no dirty list.
  if (mode_ != fmExclusive) {
    dirty_list_.push_back(&buffer);  // within capacity: never reallocates
    buffer.dirty_listed_ = true;
  }
}

void TKDBTableFileManager::CheckSizeLimit() const {
  // Block n lies at DataStart + (n-1) * size, so this is the file end once the new block is added:
  // 512 + 4096 * 10 = 41472 for block 10.
  const int64_t end = DataStart() + static_cast<int64_t>(BlockSize()) * next_block_;
  if (end > FileSizeLimit() || next_block_ == kMaxCounter) RaiseError(emFull, {TableKind(), TableName(), file_name_});
}

TKDBTableFileBuffer& TKDBTableFileManager::NewBlock() {
  CheckSizeLimit();
  TKDBTableFileBuffer& buffer = TakeBuffer(next_block_);
  std::memset(buffer.Data(), 0, static_cast<size_t>(BlockSize()));
  // The new number is taken before zeroing, so a full file raises before any buffer is touched.
  buffer.modified_ = true;  // a new block extends the file when it is flushed
  ++next_block_;
  header_modified_ = true;
  return buffer;
}

void TKDBTableFileManager::ReadBlocks(int32_t number, int32_t count, int32_t direction) {
  const int32_t block_size = BlockSize();
  int32_t first = number;
  int32_t last = number;
  // Direction 1 reads forward, anything else backward: forward from 5 with count 4 and next_block_
  // 7 gives 5 to 6; backward from 3 with count 8 gives 1 to 3.
  if (direction == 1) {
    last = number + std::min(count, next_block_ - number) - 1;
  } else {
    first = number - std::min(count, number) + 1;
  }
  // Blocks made since the last flush are only in the cache: read ahead no further than the disk.
  last = std::min(last, std::max(number, disk_next_block_ - 1));
  // With disk_next_block_ 6 a forward range ending at 8 stops at 5, but never before the wanted
  // block.
  const int32_t blocks = last - first + 1;
  const int32_t requested = blocks * block_size;
  const int64_t offset = DataStart() + static_cast<int64_t>(first - 1) * block_size;
  read_buffer_.resize(static_cast<size_t>(requested));
  stream_->SetPosition(offset);
  const int32_t actual = stream_->Read(read_buffer_.data(), requested);
  ++statistics_.disk_reads;
  statistics_.bytes_read += actual;
  const int32_t whole = actual / block_size;
  // True when the wanted block lies inside the whole blocks actually read.
  const bool covered = number - first < whole;
  const bool lenient = table_.held_exclusive || table_.in_transaction;
  // A short read is allowed only if something was read, the table is held exclusively or in a
  // transaction, and the wanted block arrived whole.
  if (actual < requested && (actual == 0 || !lenient || !covered)) {
    RaiseCorrupt("Error reading " + UnitName() + "s into cache - Size: " + std::to_string(stream_->GetSize()) +
                 " Offset: " + std::to_string(offset) + " Requested: " + std::to_string(requested) +
                 " Actual: " + std::to_string(actual));
  }
  // The wanted block goes in last, so that taking buffers for the others can never eject it.
  for (int32_t i = 0; i < whole; ++i) {
    const int32_t block = first + i;
    if (block == number) continue;
    uint8_t* data = read_buffer_.data() + static_cast<size_t>(i) * block_size;
    TKDBTableFileBuffer* cached = FindCached(block);
    // A cached block that is in use or changed holds newer content than the disk, so read-ahead
    // leaves it alone.
    if (cached != nullptr && (cached->use_count_ > 0 || cached->dirty_ || cached->modified_)) continue;
    // Deciphering happens in the read buffer, before copying into the cache.
    if (encrypted_) CipherRegion(data, block_size, false);
    if (cached == nullptr) cached = &TakeBuffer(block);
    std::memcpy(cached->Data(), data, static_cast<size_t>(block_size));
    cached->needs_load_ = true;
  }
  uint8_t* data = read_buffer_.data() + static_cast<size_t>(number - first) * block_size;
  if (encrypted_) CipherRegion(data, block_size, false);
  TKDBTableFileBuffer& buffer = TakeBuffer(number);
  std::memcpy(buffer.Data(), data, static_cast<size_t>(block_size));
}

// --- The free list ---

TKDBTableFileBuffer& TKDBTableFileManager::AllocateBlock() {
  // With an empty free list, the block comes from GetBlock(next_block_), which extends the file.
  if (free_head_ == 0) {
    TKDBTableFileBuffer& buffer = GetBlock(next_block_);
    buffer.Reset();
    buffer.MarkModified();
    return buffer;
  }
  const std::string bad_head = "Invalid free " + UnitName() + " list pointer (" + std::to_string(free_head_) + ")";
  // The head must be a block already made; 0 was handled above.
  if (free_head_ < 0 || free_head_ >= next_block_) RaiseCorrupt(bad_head);
  TKDBTableFileBuffer& buffer = GetBlock(free_head_);
  const int32_t link = buffer.Link();
  // The block is released before raising so its use count is not left raised; a link to itself
  // would make the list endless.
  if (!IsFreeBlock(buffer) || link < 0 || link >= next_block_ || link == free_head_) {
    ReleaseBlock(buffer);
    RaiseCorrupt(bad_head);
  }
  free_head_ = link;
  header_modified_ = true;
  buffer.Reset();
  buffer.MarkModified();
  return buffer;
}

void TKDBTableFileManager::FreeBlock(TKDBTableFileBuffer& buffer) {
  // The freed block becomes the new head; SetLink marks it modified, and the caller still has to
  // release it.
  buffer.SetLink(free_head_);
  free_head_ = buffer.Number();
  header_modified_ = true;
}

}  // namespace kdb
