/*
 * Reads and edits the byte layout of index pages, and copies entries between pages and an
 * in-memory list. Shape checks a page's counts against a TKDBIndexFormat and caches where each
 * key's duplicates start. KeyIndexOf, RowIdAt and PointerAt rely on that cache, and every edit
 * clears it, so a page must be shaped again before they are read. InsertEntry and EraseEntry shift
 * bytes inside one page. TKDBIndexEntries gathers the entries of whole pages for the tree to edit,
 * and WriteTo lays them back out in the same byte form.
 */
#include "storage/kdbindexpage.h"

#include <algorithm>
#include <cstring>

#include "storage/kdbstoragebytes.h"

namespace kdb {

namespace {

// Byte offsets of the type byte and of the leaf-only previous-leaf field in the header.
constexpr int32_t kTypeOffset = 4;
constexpr int32_t kPriorLeafOffset = 5;

// The key count sits in the last two header bytes: offset 5 in a branch (7 - 2) and offset 9 in a
// leaf (11 - 2).
int32_t CountOffset(bool leaf) { return TKDBIndexFormat::HeaderSize(leaf) - TKDBIndexFormat::kCountSize; }

}  // namespace

// --- TKDBIndexPage ---

void TKDBIndexPage::Reset() {
  TKDBTableFileBuffer::Reset();
  storagebytes::Store<int32_t>(Data() + kPriorLeafOffset, 0);
  // Both possible count positions are zeroed, because the type, and with it the header size, is
  // not yet known here.
  storagebytes::Store<uint16_t>(Data() + CountOffset(false), 0);
  storagebytes::Store<uint16_t>(Data() + CountOffset(true), 0);
  shaped_ = false;
}

void TKDBIndexPage::SetType(uint8_t type) {
  Data()[kTypeOffset] = type;
  // A type change can move the count field, so the cached shape is dropped.
  shaped_ = false;
  MarkModified();
}

int32_t TKDBIndexPage::PriorLeaf() const { return storagebytes::Load<int32_t>(Data() + kPriorLeafOffset); }

void TKDBIndexPage::SetPriorLeaf(int32_t page) {
  storagebytes::Store<int32_t>(Data() + kPriorLeafOffset, page);
  MarkModified();
}

int32_t TKDBIndexPage::StoredKeyCount() const { return storagebytes::Load<uint16_t>(Data() + CountOffset(IsLeaf())); }

bool TKDBIndexPage::Shape(const TKDBIndexFormat& format) {
  // The cached layout stands only while the content is unchanged and the format is the same; every
  // edit clears shaped_.
  if (shaped_ && format_.key_size == format.key_size && format_.unique == format.unique &&
      format_.page_size == format.page_size) {
    return true;
  }
  shaped_ = false;
  // Types above kRootLeaf, kFree included, do not hold index entries.
  if (Type() > kRootLeaf || format.page_size != BlockSize()) return false;
  const bool leaf = IsLeaf();
  const int64_t header = TKDBIndexFormat::HeaderSize(leaf);
  const int32_t keys = StoredKeyCount();
  const int64_t key_area = static_cast<int64_t>(keys) * format.KeyEntrySize();
  if (header + key_area > format.page_size) return false;
  // One slot per key plus a final slot that holds the total entry count.
  dup_start_.resize(static_cast<size_t>(keys) + 1);
  int64_t entries = 0;
  for (int32_t key = 0; key < keys; ++key) {
    dup_start_[static_cast<size_t>(key)] = static_cast<int32_t>(entries);
    if (format.unique) {
      ++entries;
      continue;
    }
    // Each non-unique key entry ends in its 16-bit duplicate count, right after the key bytes.
    const int32_t count = storagebytes::Load<uint16_t>(Data() + header + static_cast<int64_t>(key) * format.KeyEntrySize() +
                                                       format.key_size);
    // A key entry with no duplicates cannot be on a page, so it counts as damage.
    if (count == 0) return false;
    entries += count;
  }
  // The sums are int64, so a damaged count cannot overflow before this size check.
  if (header + key_area + entries * format.PairSize() > format.page_size) return false;
  dup_start_[static_cast<size_t>(keys)] = static_cast<int32_t>(entries);
  format_ = format;
  keys_ = keys;
  entries_ = static_cast<int32_t>(entries);
  pairs_at_ = static_cast<int32_t>(header + key_area);
  shaped_ = true;
  return true;
}

int32_t TKDBIndexPage::KeyIndexOf(int32_t entry) const {
  if (format_.unique) return entry;
  const auto end = dup_start_.begin() + keys_;
  // upper_bound finds the first key that starts after `entry`, and the key before it owns the
  // entry; with dup_start_ {0, 2, 5, 6}, entry 3 stops at slot 2, which gives key 1.
  return static_cast<int32_t>(std::upper_bound(dup_start_.begin(), end, entry) - dup_start_.begin()) - 1;
}

const uint8_t* TKDBIndexPage::KeyAt(int32_t key) const {
  return Data() + TKDBIndexFormat::HeaderSize(IsLeaf()) + static_cast<int64_t>(key) * format_.KeyEntrySize();
}

int32_t TKDBIndexPage::RowIdAt(int32_t entry) const {
  if (format_.unique) return 0;
  // Each pair is 8 bytes: the row ID first, then the pointer at +4.
  return storagebytes::Load<int32_t>(Data() + pairs_at_ + static_cast<int64_t>(entry) * TKDBIndexFormat::kPairSize);
}

int32_t TKDBIndexPage::PointerAt(int32_t entry) const {
  // A unique index keeps the pointer in the key entry, so entry and key numbers coincide.
  if (format_.unique) return storagebytes::Load<int32_t>(KeyAt(entry) + format_.key_size);
  return storagebytes::Load<int32_t>(Data() + pairs_at_ + static_cast<int64_t>(entry) * TKDBIndexFormat::kPairSize + 4);
}

int32_t TKDBIndexPage::UsedBytes() const {
  // A unique page ends after its key entries; any other page ends after its last pair.
  return pairs_at_ + (format_.unique ? 0 : entries_ * TKDBIndexFormat::kPairSize);
}

void TKDBIndexPage::InsertEntry(int32_t at, const uint8_t* key, int32_t row_id, int32_t pointer, bool join_prior,
                                bool join_next) {
  using storagebytes::Load;
  using storagebytes::Store;
  uint8_t* data = Data();
  const int32_t header = TKDBIndexFormat::HeaderSize(IsLeaf());
  const int32_t entry_size = format_.KeyEntrySize();
  const int32_t used = UsedBytes();
  if (format_.unique) {
    // Everything from the slot to the end of the used bytes moves up by one key entry.
    uint8_t* slot = data + header + static_cast<int64_t>(at) * entry_size;
    std::memmove(slot + entry_size, slot, static_cast<size_t>(data + used - slot));
    std::memcpy(slot, key, static_cast<size_t>(format_.key_size));
    Store<int32_t>(slot + format_.key_size, pointer);
    Store<uint16_t>(data + CountOffset(IsLeaf()), static_cast<uint16_t>(keys_ + 1));
  } else {
    // The key entry to use or to insert before: the prior entry's key when joining it, else the
    // key that holds entry `at`, or a new last key when `at` lies past every entry.
    const int32_t key_index = join_prior ? KeyIndexOf(at - 1) : (at < entries_ ? KeyIndexOf(at) : keys_);
    uint8_t* key_entry = data + header + static_cast<int64_t>(key_index) * entry_size;
    int32_t pairs_at = pairs_at_;
    if (!join_prior && !join_next) {
      // A new key entry moves all later key entries and the whole duplicates area up by one key
      // entry; its count starts at 0 and is raised below, and pairs_at follows the area's new
      // start.
      std::memmove(key_entry + entry_size, key_entry, static_cast<size_t>(data + used - key_entry));
      Store<uint16_t>(key_entry + format_.key_size, 0);
      pairs_at += entry_size;
      Store<uint16_t>(data + CountOffset(IsLeaf()), static_cast<uint16_t>(keys_ + 1));
    }
    // With join_next the shared key's bytes are overwritten with the new key, which compares equal
    // to it.
    if (!join_prior) std::memcpy(key_entry, key, static_cast<size_t>(format_.key_size));
    uint8_t* count_at = key_entry + format_.key_size;
    Store<uint16_t>(count_at, static_cast<uint16_t>(Load<uint16_t>(count_at) + 1));
    // Pairs are stored in entry order across all keys, so the new pair goes at position `at` of
    // the duplicates area.
    uint8_t* pair = data + pairs_at + static_cast<int64_t>(at) * TKDBIndexFormat::kPairSize;
    const uint8_t* pairs_end = data + pairs_at + static_cast<int64_t>(entries_) * TKDBIndexFormat::kPairSize;
    std::memmove(pair + TKDBIndexFormat::kPairSize, pair, static_cast<size_t>(pairs_end - pair));
    Store<int32_t>(pair, row_id);
    Store<int32_t>(pair + 4, pointer);
  }
  shaped_ = false;
  MarkModified();
}

void TKDBIndexPage::EraseEntry(int32_t at) {
  using storagebytes::Load;
  using storagebytes::Store;
  uint8_t* data = Data();
  const int32_t header = TKDBIndexFormat::HeaderSize(IsLeaf());
  const int32_t entry_size = format_.KeyEntrySize();
  uint8_t* const end = data + UsedBytes();
  uint8_t* new_end = end;
  // Closes a gap of `size` bytes and pulls the end back, so a second removal only moves bytes that
  // are still in use.
  const auto remove = [&new_end](uint8_t* at_byte, int32_t size) {
    std::memmove(at_byte, at_byte + size, static_cast<size_t>(new_end - at_byte - size));
    new_end -= size;
  };
  if (format_.unique) {
    remove(data + header + static_cast<int64_t>(at) * entry_size, entry_size);
    Store<uint16_t>(data + CountOffset(IsLeaf()), static_cast<uint16_t>(keys_ - 1));
  } else {
    const int32_t key = KeyIndexOf(at);
    uint8_t* key_entry = data + header + static_cast<int64_t>(key) * entry_size;
    uint8_t* count_at = key_entry + format_.key_size;
    const uint16_t count = Load<uint16_t>(count_at);
    int32_t pairs_at = pairs_at_;
    // The key entry goes only with its last duplicate; the pairs area then starts one key entry
    // lower.
    if (count > 1) {
      Store<uint16_t>(count_at, static_cast<uint16_t>(count - 1));
    } else {
      remove(key_entry, entry_size);
      pairs_at -= entry_size;
      Store<uint16_t>(data + CountOffset(IsLeaf()), static_cast<uint16_t>(keys_ - 1));
    }
    // Uses the updated pairs_at, because removing the key entry already moved the area down.
    remove(data + pairs_at + static_cast<int64_t>(at) * TKDBIndexFormat::kPairSize, TKDBIndexFormat::kPairSize);
  }
  // The freed tail is zeroed, so the page bytes match what WriteTo would produce.
  std::memset(new_end, 0, static_cast<size_t>(end - new_end));
  shaped_ = false;
  MarkModified();
}

// --- TKDBIndexEntries ---

void TKDBIndexEntries::Clear() {
  keys_.clear();
  list_.clear();
}

void TKDBIndexEntries::Append(const TKDBIndexPage& page) {
  list_.reserve(list_.size() + static_cast<size_t>(page.EntryCount()));
  for (int32_t key = 0; key < page.KeyCount(); ++key) {
    const int32_t key_at = static_cast<int32_t>(keys_.size());
    // Each page key is copied into the store once, and all of its duplicates refer to that copy
    // through key_at.
    keys_.insert(keys_.end(), page.KeyAt(key), page.KeyAt(key) + format_.key_size);
    for (int32_t entry = page.DupStart(key); entry < page.DupStart(key + 1); ++entry) {
      // same_key is true for every duplicate after its key's first entry.
      list_.push_back(Entry{key_at, page.RowIdAt(entry), page.PointerAt(entry), entry != page.DupStart(key)});
    }
  }
}

void TKDBIndexEntries::Insert(size_t at, const uint8_t* key, int32_t row_id, int32_t pointer, bool same_key) {
  const int32_t key_at = static_cast<int32_t>(keys_.size());
  // Keys are only ever appended to the store, so earlier key_at offsets stay valid after Insert,
  // Erase and SetKey.
  keys_.insert(keys_.end(), key, key + format_.key_size);
  list_.insert(list_.begin() + static_cast<std::ptrdiff_t>(at), Entry{key_at, row_id, pointer, same_key});
}

void TKDBIndexEntries::Erase(size_t at) {
  // When the removed entry started its key, the following same_key entry becomes the key's new
  // first entry.
  if (at + 1 < list_.size() && !list_[at].same_key) list_[at + 1].same_key = false;
  list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(at));
}

void TKDBIndexEntries::SetKey(size_t at, const uint8_t* key) {
  list_[at].key_at = static_cast<int32_t>(keys_.size());
  keys_.insert(keys_.end(), key, key + format_.key_size);
}

int32_t TKDBIndexEntries::Bytes(size_t first, size_t count, bool leaf) const {
  int64_t keys = 0;
  // The first entry always adds a key entry, even when same_key is set, because a page opens with
  // a key of its own; for example, a unique leaf with key_size 8 and 3 entries takes 11 + 3 * 12 =
  // 47 bytes.
  for (size_t at = first; at < first + count; ++at) keys += (at == first || !list_[at].same_key) ? 1 : 0;
  const int64_t bytes = TKDBIndexFormat::HeaderSize(leaf) + keys * format_.KeyEntrySize() +
                        static_cast<int64_t>(count) * format_.PairSize();
  // The result is clamped so the int32 return cannot overflow.
  return static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX));
}

void TKDBIndexEntries::WriteTo(TKDBIndexPage& page, size_t first, size_t count) const {
  using storagebytes::Store;
  const bool leaf = page.IsLeaf();
  const int32_t header = TKDBIndexFormat::HeaderSize(leaf);
  uint8_t* data = page.Data();
  int32_t keys = 0;
  for (size_t at = first; at < first + count; ++at) keys += (at == first || !list_[at].same_key) ? 1 : 0;
  const int32_t entry_size = format_.KeyEntrySize();
  uint8_t* pairs = data + header + static_cast<int64_t>(keys) * entry_size;
  // Starts one key entry before the first slot; each new key steps forward before it is written.
  uint8_t* key_entry = data + header - entry_size;
  for (size_t at = first; at < first + count; ++at) {
    const Entry& entry = list_[at];
    if (at == first || !entry.same_key) {
      key_entry += entry_size;
      std::memcpy(key_entry, Key(at), static_cast<size_t>(format_.key_size));
      // The count starts at 0 and is raised once for each of the key's entries below.
      if (!format_.unique) Store<uint16_t>(key_entry + format_.key_size, 0);
    }
    if (format_.unique) {
      Store<int32_t>(key_entry + format_.key_size, entry.pointer);
      continue;
    }
    uint8_t* count_at = key_entry + format_.key_size;
    Store<uint16_t>(count_at, static_cast<uint16_t>(storagebytes::Load<uint16_t>(count_at) + 1));
    Store<int32_t>(pairs, entry.row_id);
    Store<int32_t>(pairs + 4, entry.pointer);
    pairs += TKDBIndexFormat::kPairSize;
  }
  uint8_t* end = format_.unique ? key_entry + entry_size : pairs;
  // Everything after the last written byte is cleared, up to the end of the block.
  std::memset(end, 0, static_cast<size_t>(data + page.BlockSize() - end));
  Store<uint16_t>(data + CountOffset(leaf), static_cast<uint16_t>(keys));
  // The page's cached shape no longer matches its bytes, so it is dropped here.
  page.shaped_ = false;
  page.MarkModified();
}

}  // namespace kdb
