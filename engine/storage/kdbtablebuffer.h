// One cached block of a table file (TKDBTableFileBuffer), the hash bucket that finds it by number, and
// TKDBBlockUse, the guard that holds a block in use.
//
// A buffer's content is the block exactly as it lies on disk, deciphered: every field of the block,
// the 4-byte link at offset 0 and whatever header a subclass adds after it, is read and written in
// the content itself, so the content is always the truth and nothing needs copying before a write.
//
// Use and dirtiness: a manager hands a buffer out with its use count raised (GetBlock, AllocateBlock);
// the holder changes its content, calls MarkModified, and releases it (TKDBBlockUse does that). A
// buffer released modified becomes dirty and stays in the cache until it is flushed. A buffer in use
// is never ejected or reused, and its memory stays valid while it is in use, even when the manager
// drops its cache meanwhile (the buffer is then detached and freed at its release).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kdb {

class TKDBTableFileManager;

class TKDBTableFileBuffer {
 public:
  static constexpr int32_t kLinkSize = 4;

  explicit TKDBTableFileBuffer(int32_t block_size);
  virtual ~TKDBTableFileBuffer() = default;
  TKDBTableFileBuffer(const TKDBTableFileBuffer&) = delete;
  TKDBTableFileBuffer& operator=(const TKDBTableFileBuffer&) = delete;

  // --- Subclass hooks ---
  // Bytes of the block header at the start of the content (the base: the link).
  virtual int32_t BlockHeaderSize() const { return kLinkSize; }
  // Prepares a block handed out by AllocateBlock: the link becomes 0 and subclasses reset their own
  // header fields. The data area is left as it is.
  virtual void Reset();
  // Called at the first use after the content was read from disk (or refreshed by a read-ahead), for
  // subclasses that keep something beside the content (for example a page's entry offsets).
  virtual void ContentLoaded() {}

  // --- The block ---
  int32_t Number() const { return number_; }
  int32_t BlockSize() const { return block_size_; }
  uint8_t* Data() { return content_.get(); }
  const uint8_t* Data() const { return content_.get(); }
  // The next-block link: the free list's link of a free block, or the subclass's chain.
  int32_t Link() const;
  void SetLink(int32_t link);

  // Call after changing the content; the change is written by the next flush once the buffer is
  // released.
  void MarkModified() { modified_ = true; }
  bool IsModified() const { return modified_; }
  bool IsDirty() const { return dirty_; }
  int32_t UseCount() const { return use_count_; }

 private:
  friend class TKDBTableFileManager;

  int32_t block_size_;
  std::unique_ptr<uint8_t[]> content_;
  int32_t number_ = 0;
  int32_t use_count_ = 0;
  bool modified_ = false;      // changed since it was read or last written
  bool dirty_ = false;         // released modified: waits for a flush
  bool dirty_listed_ = false;  // on the manager's dirty list (shared and writing modes)
  bool needs_load_ = false;    // content read from disk; ContentLoaded not called yet
  bool detached_ = false;      // dropped from the cache while in use; freed at its last release
  TKDBTableFileBuffer* lru_prev_ = nullptr;  // towards the least recently used end
  TKDBTableFileBuffer* lru_next_ = nullptr;  // towards the most recently used end
  size_t pool_index_ = 0;                    // place in the manager's pool
};

// The buffers whose number hashes to one bucket, sorted by block number. The numbers are kept beside
// the buffers so that a search reads one array.
class TKDBTableFileBufferBucket {
 public:
  static constexpr size_t kGrowth = 8;

  TKDBTableFileBuffer* Find(int32_t number) const;
  void Insert(TKDBTableFileBuffer& buffer);
  // False when the buffer is not in this bucket.
  bool Remove(const TKDBTableFileBuffer& buffer);

 private:
  struct Entry {
    int32_t number;
    TKDBTableFileBuffer* buffer;
  };
  std::vector<Entry>::const_iterator LowerBound(int32_t number) const;

  std::vector<Entry> entries_;
};

// The 32-bit MurmurHash2 of a block number's four bytes, which places blocks in buckets.
uint32_t BlockNumberHash(int32_t number);

}  // namespace kdb
