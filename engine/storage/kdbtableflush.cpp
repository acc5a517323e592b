// Writing the dirty blocks of a table file: sorted by number, in runs of adjacent blocks of at most
// 1 MiB per write, each block enciphered on its own.
#include <algorithm>
#include <cstring>

#include "files/kdbfilemgr.h"
#include "storage/kdbtablefile.h"

namespace kdb {

std::vector<TKDBTableFileBuffer*> TKDBTableFileManager::CollectDirty() {
  std::vector<TKDBTableFileBuffer*> dirty;
  if (mode_ == fmExclusive) {
    // Exclusive mode keeps no list: every dirty buffer that is not in use is written.
    for (const auto& buffer : pool_) {
      if (buffer->dirty_ && buffer->use_count_ == 0) dirty.push_back(buffer.get());
    }
  } else {
    for (TKDBTableFileBuffer* buffer : dirty_list_) {
      if (buffer->use_count_ > 0) {
        RaiseCorrupt("Attempted to flush a " + UnitName() + " from the cache while it is in use");
      }
    }
    dirty = dirty_list_;
  }
  std::sort(dirty.begin(), dirty.end(),
            [](const TKDBTableFileBuffer* a, const TKDBTableFileBuffer* b) { return a->Number() < b->Number(); });
  return dirty;
}

void TKDBTableFileManager::FlushDirtyBuffers() {
  const std::vector<TKDBTableFileBuffer*> dirty = CollectDirty();
  if (truncate_pending_) {
    // After an empty the file holds no blocks but those written below.
    stream_->SetSize(DataStart());
    truncate_pending_ = false;
  }
  const size_t blocks_per_write = static_cast<size_t>(std::max(kMaxFlushWrite / BlockSize(), 1));
  for (size_t first = 0; first < dirty.size();) {
    size_t count = 1;
    while (first + count < dirty.size() && count < blocks_per_write &&
           dirty[first + count]->Number() == dirty[first + count - 1]->Number() + 1) {
      ++count;
    }
    WriteRun(dirty, first, count);
    first += count;
  }
  for (TKDBTableFileBuffer* buffer : dirty) {
    buffer->dirty_ = buffer->modified_ = buffer->dirty_listed_ = false;
  }
  dirty_count_ -= static_cast<int32_t>(dirty.size());
  dirty_list_.erase(std::remove_if(dirty_list_.begin(), dirty_list_.end(),
                                   [](const TKDBTableFileBuffer* buffer) { return !buffer->dirty_listed_; }),
                    dirty_list_.end());
}

void TKDBTableFileManager::WriteRun(const std::vector<TKDBTableFileBuffer*>& dirty, size_t first, size_t count) {
  const int32_t block_size = BlockSize();
  const int32_t bytes = static_cast<int32_t>(count) * block_size;
  flush_buffer_.resize(static_cast<size_t>(bytes));
  for (size_t i = 0; i < count; ++i) {
    uint8_t* target = flush_buffer_.data() + i * static_cast<size_t>(block_size);
    std::memcpy(target, dirty[first + i]->Data(), static_cast<size_t>(block_size));
    if (encrypted_) CipherRegion(target, block_size, true);
  }
  stream_->SetPosition(DataStart() + static_cast<int64_t>(dirty[first]->Number() - 1) * block_size);
  const int32_t written = stream_->Write(flush_buffer_.data(), bytes);
  if (written != bytes) RaiseCorrupt("Error flushing " + UnitName() + "s from cache to disk");
  statistics_.bytes_written += written;
}

}  // namespace kdb
