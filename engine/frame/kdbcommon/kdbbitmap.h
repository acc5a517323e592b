// A dense bitmap of 1-based bit numbers held in 32-bit words.
//
// Bit n (1 <= n <= Size()) lives in word (n-1) / 32 at bit position (n-1) % 32, bit 0 being the least
// significant. The word array is allocated in steps of 8 words and every word past the used ones, and
// every bit past the size inside the last used word, is always 0: counting and searching rely on it.
// Searches skip whole words (all-zero words when looking for set bits, all-one words when looking for
// clear bits).
//
// Not thread-safe: concurrent use needs the owner's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kdb {

class TKDBBitmap {
 public:
  static constexpr int32_t kBitsPerWord = 32;
  static constexpr int32_t kAllocationStep = 8;  // words

  TKDBBitmap() = default;
  explicit TKDBBitmap(int32_t size) { SetSize(size); }

  int32_t Size() const { return size_; }
  // Bits 1..min(old, new) keep their values; newly exposed bits are 0. A negative size counts as 0.
  void SetSize(int32_t size);

  int32_t WordCount() const { return word_count_; }
  int32_t AllocatedWords() const { return static_cast<int32_t>(words_.size()); }
  // Word i (0-based, < WordCount()).
  uint32_t Word(int32_t index) const { return words_[static_cast<size_t>(index)]; }

  // Numbers outside 1..Size() read as clear; setting or clearing them does nothing.
  bool Test(int32_t number) const;
  void Set(int32_t number);
  void Clear(int32_t number);

  int32_t Count() const;
  bool IsEmpty() const;

  // The first set (clear) bit after `current` (0 starts at bit 1). Returns the bit number with
  // found = true, or 0 with found = false.
  int32_t NextSet(int32_t current, bool& found) const;
  int32_t NextClear(int32_t current, bool& found) const;
  // The last set bit before `current`; current = Size() + 1 (or more) searches from Size() down.
  int32_t PrevSet(int32_t current, bool& found) const;

  // The run of consecutive set bits starting at `start` (inclusive), at most `max_count` long. Returns
  // its length; `last` is its last bit (start - 1 when the run is empty).
  int32_t Run(int32_t start, int32_t max_count, int32_t& last) const;

  // Word-wise combination with `other`. Bits that `other` does not have (it is shorter) count as 0.
  void And(const TKDBBitmap& other);
  void Or(const TKDBBitmap& other);
  // Flips bits 1..Size().
  void Invert();
  void ClearAll();
  // Sets bits 1..Size() and nothing past the size.
  void SetAll();
  // Takes the size and the bits of `other`.
  void Assign(const TKDBBitmap& other);

 private:
  static int32_t WordIndex(int32_t number) { return (number - 1) / kBitsPerWord; }
  static uint32_t BitMask(int32_t number) { return uint32_t{1} << ((number - 1) % kBitsPerWord); }
  // The mask of the valid bits in the last used word (all ones when the size is a multiple of 32).
  uint32_t LastWordMask() const;
  void MaskLastWord();

  std::vector<uint32_t> words_;  // allocated words, a multiple of kAllocationStep; unused ones are 0
  int32_t word_count_ = 0;       // words holding bits 1..size_
  int32_t size_ = 0;             // bits
  int32_t rounded_size_ = 0;     // size_ rounded up to a multiple of 32
  int32_t last_word_bits_ = 0;   // size_ % 32: used bits of the last word (0: all 32)
};

}  // namespace kdb
