/*
 * Implements a dense, 1-based bitmap over a vector of 32-bit words. SetSize keeps the rule that
 * unused allocated words and the bits past the size in the last used word are 0, and MaskLastWord
 * restores that rule after each operation that could set those bits (Or, Invert, SetAll). Count,
 * IsEmpty and the word-skipping searches NextSet, NextClear and PrevSet all depend on that rule,
 * and Run is built on NextClear. And and Or work word by word over the words both bitmaps use.
 */
#include "frame/kdbcommon/kdbbitmap.h"

#include <algorithm>

namespace kdb {

namespace {

constexpr uint32_t kAllOnes = ~uint32_t{0};

// For example 9 words with a step of 8 round up to 16.
int32_t RoundUp(int32_t value, int32_t step) { return (value + step - 1) / step * step; }

// Bits at positions >= bit of a word (bit in 0..31).
uint32_t MaskFrom(int32_t bit) { return kAllOnes << bit; }
// Bits at positions <= bit of a word (bit in 0..31).
uint32_t MaskUpTo(int32_t bit) { return bit == 31 ? kAllOnes : (uint32_t{1} << (bit + 1)) - 1; }

}  // namespace

void TKDBBitmap::SetSize(int32_t size) {
  size = std::max(size, 0);
  if (size == size_) return;
  // The count is computed in 64 bits because size + 31 would overflow int32_t near its maximum;
  // for example size 40 gives 2 words, which allocate 8.
  const int32_t word_count = static_cast<int32_t>((static_cast<int64_t>(size) + kBitsPerWord - 1) / kBitsPerWord);
  const int32_t allocated = RoundUp(word_count, kAllocationStep);
  // Words dropped by a shrink are zeroed before the array is cut, so that regrowing exposes zeros.
  for (int32_t i = word_count; i < word_count_; ++i) words_[static_cast<size_t>(i)] = 0;
  if (static_cast<size_t>(allocated) > words_.capacity()) words_.reserve(static_cast<size_t>(allocated));
  // On growth the new words are 0; on a shrink the vector is cut to the new multiple of 8, and the
  // words it keeps past word_count were zeroed above.
  words_.resize(static_cast<size_t>(allocated), 0);
  if (words_.capacity() > words_.size()) words_.shrink_to_fit();
  word_count_ = word_count;
  size_ = size;
  rounded_size_ = word_count * kBitsPerWord;
  // For size 40: word_count 2, rounded_size 64, last_word_bits 8.
  last_word_bits_ = size % kBitsPerWord;
  // A shrink in the middle of a word, such as 40 to 35, needs this to clear bits 36..40 that the
  // word loop left in place.
  MaskLastWord();
}

uint32_t TKDBBitmap::LastWordMask() const {
  // For 8 used bits the mask is 0xFF.
  return last_word_bits_ == 0 ? kAllOnes : (uint32_t{1} << last_word_bits_) - 1;
}

void TKDBBitmap::MaskLastWord() {
  if (word_count_ > 0) words_[static_cast<size_t>(word_count_ - 1)] &= LastWordMask();
}

bool TKDBBitmap::Test(int32_t number) const {
  if (number < 1 || number > size_) return false;
  return (words_[static_cast<size_t>(WordIndex(number))] & BitMask(number)) != 0;
}

void TKDBBitmap::Set(int32_t number) {
  if (number < 1 || number > size_) return;
  words_[static_cast<size_t>(WordIndex(number))] |= BitMask(number);
}

void TKDBBitmap::Clear(int32_t number) {
  if (number < 1 || number > size_) return;
  words_[static_cast<size_t>(WordIndex(number))] &= ~BitMask(number);
}

int32_t TKDBBitmap::Count() const {
  int32_t count = 0;
  // Only the used words are counted; the zero bits past the size add nothing.
  for (int32_t i = 0; i < word_count_; ++i) count += __builtin_popcount(words_[static_cast<size_t>(i)]);
  return count;
}

bool TKDBBitmap::IsEmpty() const {
  for (int32_t i = 0; i < word_count_; ++i) {
    if (words_[static_cast<size_t>(i)] != 0) return false;
  }
  return true;
}

// In both searches `current` is also the 0-based index of bit current + 1; unsigned arithmetic keeps
// the word and bit split to a shift and a mask.
int32_t TKDBBitmap::NextSet(int32_t current, bool& found) const {
  const auto start = static_cast<uint32_t>(std::max(current, 0));
  // start < size guarantees that the first word read below is a used one.
  if (start >= static_cast<uint32_t>(size_)) {
    found = false;
    return 0;
  }
  uint32_t word = start / kBitsPerWord;
  uint32_t bits = words_[word] & MaskFrom(static_cast<int32_t>(start % kBitsPerWord));
  while (bits == 0) {
    if (++word >= static_cast<uint32_t>(word_count_)) {
      found = false;
      return 0;
    }
    bits = words_[word];
  }
  found = true;
  // For example word 1 with 3 trailing zeros gives 32 + 3 + 1 = 36.
  return static_cast<int32_t>(word * kBitsPerWord) + __builtin_ctz(bits) + 1;
}

int32_t TKDBBitmap::NextClear(int32_t current, bool& found) const {
  found = false;
  const auto start = static_cast<uint32_t>(std::max(current, 0));
  if (start >= static_cast<uint32_t>(size_)) return 0;
  uint32_t word = start / kBitsPerWord;
  uint32_t bits = ~words_[word] & MaskFrom(static_cast<int32_t>(start % kBitsPerWord));
  while (bits == 0) {
    if (++word >= static_cast<uint32_t>(word_count_)) return 0;
    bits = ~words_[word];
  }
  // The bits past the size are 0, so their inverse can be found here: they do not count.
  const int32_t number = static_cast<int32_t>(word * kBitsPerWord) + __builtin_ctz(bits) + 1;
  // For example, with size 40 and bits 1..40 all set, the inverse of word 1 gives 41, which is
  // reported as not found.
  if (number > size_) return 0;
  found = true;
  return number;
}

int32_t TKDBBitmap::PrevSet(int32_t current, bool& found) const {
  found = false;
  // Clamping to size + 1 keeps the index within the used words; current 33 gives index 31, the
  // whole of word 0.
  current = std::min(current, size_ + 1);
  if (current <= 1) return 0;
  const int32_t index = current - 2;  // 0-based index of bit current - 1
  int32_t word = index / kBitsPerWord;
  uint32_t bits = words_[static_cast<size_t>(word)] & MaskUpTo(index % kBitsPerWord);
  while (bits == 0) {
    if (--word < 0) return 0;
    bits = words_[static_cast<size_t>(word)];
  }
  found = true;
  // 31 - clz is the position of the highest set bit.
  return word * kBitsPerWord + (31 - __builtin_clz(bits)) + 1;
}

int32_t TKDBBitmap::Run(int32_t start, int32_t max_count, int32_t& last) const {
  last = start - 1;
  if (start < 1 || start > size_ || max_count <= 0) return 0;
  // The end of the run is the first clear bit at or after start (bits past the size read as clear).
  bool found = false;
  // The search starts at start itself, so a clear start gives a run of 0 and last = start - 1.
  const int32_t first_clear = NextClear(start - 1, found);
  const int64_t run_end = found ? first_clear : static_cast<int64_t>(size_) + 1;  // exclusive
  // 64-bit math keeps start + max_count from overflowing; bits 5..9 set, start 5, max 10: limit
  // min(10, 15) = 10, length 5, last 9.
  const int64_t limit = std::min(run_end, static_cast<int64_t>(start) + max_count);
  last = static_cast<int32_t>(limit - 1);
  return static_cast<int32_t>(limit - start);
}

void TKDBBitmap::And(const TKDBBitmap& other) {
  const int32_t common = std::min(word_count_, other.word_count_);
  for (int32_t i = 0; i < common; ++i) words_[static_cast<size_t>(i)] &= other.words_[static_cast<size_t>(i)];
  // Words that other lacks become 0, since its missing bits count as 0.
  for (int32_t i = common; i < word_count_; ++i) words_[static_cast<size_t>(i)] = 0;
}

void TKDBBitmap::Or(const TKDBBitmap& other) {
  const int32_t common = std::min(word_count_, other.word_count_);
  for (int32_t i = 0; i < common; ++i) words_[static_cast<size_t>(i)] |= other.words_[static_cast<size_t>(i)];
  // A longer other can bring in bits past this size in the last common word.
  MaskLastWord();
}

void TKDBBitmap::Invert() {
  for (int32_t i = 0; i < word_count_; ++i) words_[static_cast<size_t>(i)] = ~words_[static_cast<size_t>(i)];
  MaskLastWord();
}

// All allocated words are zeroed, unused ones included, so the rule holds whatever the size.
void TKDBBitmap::ClearAll() { std::fill(words_.begin(), words_.end(), 0); }

void TKDBBitmap::SetAll() {
  std::fill(words_.begin(), words_.begin() + word_count_, kAllOnes);
  MaskLastWord();
}

void TKDBBitmap::Assign(const TKDBBitmap& other) {
  if (this == &other) return;
  // The whole vector is copied, so the allocation and the zero tail come from other.
  words_ = other.words_;
  word_count_ = other.word_count_;
  size_ = other.size_;
  rounded_size_ = other.rounded_size_;
  last_word_bits_ = other.last_word_bits_;
}

}  // namespace kdb
