// One page of an index file (TKDBIndexPage) and the entries of pages as a list that the tree's
// insert, split, delete and merge steps edit before writing them back (TKDBIndexEntries).
//
// Page layout (IndexPageSize bytes, little-endian):
//     0   4  link: the next page of the free list for a free page; for a leaf the next leaf to the
//            right (0 = the last leaf)
//     4   1  type: 0 a root that is a branch, 1 a branch, 2 a leaf, 3 a root that is a leaf
//            (255 marks a free page)
//     5   4  leaves only: the previous leaf to the left (0 = the first leaf)
//  5 or 9 2  number of key entries
//  7 or 11   the key entries in key order, then (non-unique indexes) the duplicates area.
// A unique index's key entry is the key data and a 4-byte pointer: the row number in a leaf, the child
// page in a branch. A non-unique index's key entry is the key data and a 16-bit count of its
// duplicates; the duplicates area follows the last key entry and holds, key after key, each key's
// duplicates as 8-byte pairs (4-byte row ID, 4-byte pointer) in row-ID order. A key with n duplicates
// is n entries: entries are the unit of order (key, then row ID), of counting and of capacity.
//
// In a branch every entry leads to a child whose entries are all not less than it and less than the
// next entry of the branch (the first entry of a branch may be greater than its child's first entry:
// it bounds nothing). A key whose duplicates do not fit in one page continues on the next page with a
// key entry of its own there.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/kdbtablebuffer.h"

namespace kdb {

// What the layout of a page depends on: the page size and the key of its index.
struct TKDBIndexFormat {
  static constexpr int32_t kBranchHeaderSize = 7;
  static constexpr int32_t kLeafHeaderSize = 11;
  static constexpr int32_t kPointerSize = 4;
  static constexpr int32_t kCountSize = 2;
  static constexpr int32_t kPairSize = 8;

  int32_t page_size = 0;
  int32_t key_size = 0;
  bool unique = false;

  static int32_t HeaderSize(bool leaf) { return leaf ? kLeafHeaderSize : kBranchHeaderSize; }
  int32_t KeyEntrySize() const { return key_size + (unique ? kPointerSize : kCountSize); }
  int32_t PairSize() const { return unique ? 0 : kPairSize; }
  // Entries a page holds when every entry has a key of its own; a page below half of it is under-full.
  int32_t Capacity(bool leaf) const { return (page_size - HeaderSize(leaf)) / (KeyEntrySize() + PairSize()); }
};

class TKDBIndexPage : public TKDBTableFileBuffer {
 public:
  static constexpr uint8_t kRootBranch = 0;
  static constexpr uint8_t kBranch = 1;
  static constexpr uint8_t kLeaf = 2;
  static constexpr uint8_t kRootLeaf = 3;
  static constexpr uint8_t kFree = 255;

  explicit TKDBIndexPage(int32_t page_size) : TKDBTableFileBuffer(page_size) {}

  int32_t BlockHeaderSize() const override { return TKDBIndexFormat::HeaderSize(IsLeaf()); }
  // Link, previous leaf and key count 0 (the type is set by whoever takes the page).
  void Reset() override;
  void ContentLoaded() override { shaped_ = false; }

  uint8_t Type() const { return Data()[4]; }
  void SetType(uint8_t type);
  static bool IsLeafType(uint8_t type) { return type == kLeaf || type == kRootLeaf; }
  bool IsLeaf() const { return IsLeafType(Type()); }
  bool IsRoot() const { return Type() == kRootLeaf || Type() == kRootBranch; }
  int32_t PriorLeaf() const;
  void SetPriorLeaf(int32_t page);
  int32_t StoredKeyCount() const;

  // Reads the page's entry layout for `format` (kept until the content changes); false when the type
  // or the counts do not fit in the page (damage).
  bool Shape(const TKDBIndexFormat& format);
  // --- requires: shaped ---
  int32_t EntryCount() const { return entries_; }
  int32_t KeyCount() const { return keys_; }
  // The key that entry `entry` belongs to, and the first entry of key `key` (key KeyCount(): the end).
  int32_t KeyIndexOf(int32_t entry) const;
  int32_t DupStart(int32_t key) const { return dup_start_[static_cast<size_t>(key)]; }
  const uint8_t* KeyAt(int32_t key) const;
  const uint8_t* EntryKey(int32_t entry) const { return KeyAt(KeyIndexOf(entry)); }
  // The row ID of an entry (0 in a unique index) and its pointer (row number or child page).
  int32_t RowIdAt(int32_t entry) const;
  int32_t PointerAt(int32_t entry) const;
  // Bytes the entries take, header included.
  int32_t UsedBytes() const;

  // In-place edits of one entry, for the common insert and delete that need no split or merge: the
  // bytes come out as TKDBIndexEntries::WriteTo would write them, without reading the page into a
  // list. Both leave the page unshaped and modified.
  // Inserts entry `at` (row ID and pointer) joining the key of the entry before it (`join_prior`), or
  // of the entry at `at` (`join_next`, whose key the new key's bytes then stand for), or as a key of
  // its own. requires: shaped; UsedBytes() plus the bytes the entry adds fit in the page.
  void InsertEntry(int32_t at, const uint8_t* key, int32_t row_id, int32_t pointer, bool join_prior, bool join_next);
  // Removes entry `at` (its key entry too when it was the key's only entry); the bytes freed at the end
  // are cleared. requires: shaped; 0 <= at < EntryCount().
  void EraseEntry(int32_t at);

 private:
  friend class TKDBIndexEntries;

  bool shaped_ = false;
  TKDBIndexFormat format_;
  int32_t keys_ = 0;
  int32_t entries_ = 0;
  int32_t pairs_at_ = 0;               // the duplicates area (non-unique)
  std::vector<int32_t> dup_start_;     // per key its first entry, then the entry count
};

// Entries of one or more pages in order, with copies of their keys.
class TKDBIndexEntries {
 public:
  struct Entry {
    int32_t key_at = 0;  // in the key store
    int32_t row_id = 0;
    int32_t pointer = 0;
    bool same_key = false;  // the key equals the previous entry's: they share one key entry
  };

  explicit TKDBIndexEntries(const TKDBIndexFormat& format) : format_(format) {}

  void Clear();
  // Appends every entry of a shaped page.
  void Append(const TKDBIndexPage& page);
  void Insert(size_t at, const uint8_t* key, int32_t row_id, int32_t pointer, bool same_key);
  // Removes an entry; the next one becomes the first of its key when the removed one was.
  void Erase(size_t at);
  size_t Size() const { return list_.size(); }
  Entry& operator[](size_t at) { return list_[at]; }
  const Entry& operator[](size_t at) const { return list_[at]; }
  const uint8_t* Key(size_t at) const { return keys_.data() + list_[at].key_at; }
  void SetKey(size_t at, const uint8_t* key);

  // Bytes a page of entries [first, first + count) takes.
  int32_t Bytes(size_t first, size_t count, bool leaf) const;
  // Stores entries [first, first + count) as the page's entries (the page keeps its type and links)
  // and marks it modified. requires: they fit.
  void WriteTo(TKDBIndexPage& page, size_t first, size_t count) const;

 private:
  TKDBIndexFormat format_;
  std::vector<uint8_t> keys_;
  std::vector<Entry> list_;
};

}  // namespace kdb
