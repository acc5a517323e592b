/*
 * Gives a buffer access to its link and keeps the sorted per-bucket index of buffers, plus the
 * block-number hash that picks a bucket. The link is the first four bytes of the content, so
 * reading or changing it works on the content directly, and any change marks the buffer modified.
 * A bucket keeps its entries ordered by number, and Find, Insert and Remove all find their place
 * by binary search through LowerBound.
 */
#include "storage/kdbtablebuffer.h"

#include <algorithm>

#include "storage/kdbstoragebytes.h"

namespace kdb {

TKDBTableFileBuffer::TKDBTableFileBuffer(int32_t block_size)
    : block_size_(block_size), content_(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(block_size))) {}

void TKDBTableFileBuffer::Reset() { SetLink(0); }

int32_t TKDBTableFileBuffer::Link() const { return storagebytes::Load<int32_t>(Data()); }

void TKDBTableFileBuffer::SetLink(int32_t link) {
  storagebytes::Store<int32_t>(Data(), link);
  modified_ = true;
}

std::vector<TKDBTableFileBufferBucket::Entry>::const_iterator TKDBTableFileBufferBucket::LowerBound(
    int32_t number) const {
  return std::lower_bound(entries_.begin(), entries_.end(), number,
                          [](const Entry& entry, int32_t n) { return entry.number < n; });
}

TKDBTableFileBuffer* TKDBTableFileBufferBucket::Find(int32_t number) const {
  const auto at = LowerBound(number);
  return at != entries_.end() && at->number == number ? at->buffer : nullptr;
}

void TKDBTableFileBufferBucket::Insert(TKDBTableFileBuffer& buffer) {
  // Capacity grows in fixed steps of kGrowth rather than by the vector's own growth: 8 entries
  // become room for 16.
  if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.size() + kGrowth);
  entries_.insert(LowerBound(buffer.Number()), Entry{buffer.Number(), &buffer});
}

bool TKDBTableFileBufferBucket::Remove(const TKDBTableFileBuffer& buffer) {
  const auto at = LowerBound(buffer.Number());
  // The entry must hold this very buffer, not just its number; otherwise the bucket is left
  // unchanged and false is returned.
  if (at == entries_.end() || at->buffer != &buffer) return false;
  entries_.erase(at);
  return true;
}

uint32_t BlockNumberHash(int32_t number) {
  constexpr uint32_t kMultiplier = 0x5BD1E995;
  uint32_t h = 0xC58F1A7F;
  uint32_t k = static_cast<uint32_t>(number) * kMultiplier;
  k ^= k >> 24;
  k *= kMultiplier;
  h = (h * kMultiplier) ^ k;
  h ^= h >> 13;
  h *= kMultiplier;
  h ^= h >> 15;
  return h;
}

}  // namespace kdb
