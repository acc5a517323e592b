// The index file of a table: TKDBIndexManager owns it, the header counters of each index, and the
// B+trees of pages (storage/kdbindexpage.h) that hold the indexes' entries.
//
// File format. The common table file header (storage/kdbtablefile.h) is followed by one 20-byte entry
// per index of the table, in index order (little-endian):
//     0   4  root page (0: the index is empty)
//     4   4  internal (branch) pages, the root not counted
//     8   4  keys in internal pages, the root not counted
//    12   4  external (leaf) pages
//    16   4  keys in leaf pages
// and zeros up to a multiple of 8. The data area starts at 8,192 (1,024 when compact); every block is
// one page of IndexPageSize bytes. A key with n duplicates counts as n keys.
//
// The trees. All indexes of the table share the file and its free list. Each index is a B+tree whose
// leaves hold every entry (key data, row ID for non-unique indexes, row number) in key order and are
// chained both ways; branches route by the first entry of each child. Entries are ordered by key
// (storage/kdbindexkey.h) and, in a non-unique index, then by row ID, so that every entry of an index
// is distinct and a key's duplicates may span pages. A page other than the root is never left
// under-full (below half its capacity in entries) by a delete: it is merged with a neighbour or takes
// entries from it; a root branch left with one child gives way to it.
//
// Use: as every table file manager, one session at a time, and block uses never across writes.
// Errors: 601 "The %s %s is corrupt (%s)" with "The index %s contains duplicate keys", "The index %s is
// missing a required key", "The index page is empty" or the finding that a damaged page gave.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/kdbindexkey.h"
#include "storage/kdbindexpage.h"
#include "storage/kdbtablefile.h"

namespace kdb {

class TKDBRowsetManager;
class TKDBRowsetRowValues;

struct TKDBIndexHeader {
  int32_t root = 0;
  int32_t internal_pages = 0;
  int32_t internal_keys = 0;
  int32_t leaf_pages = 0;
  int32_t leaf_keys = 0;
};

// One step of a path from the root to a leaf: a page and the entry the path takes there.
struct TKDBIndexLevel {
  int32_t page = 0;
  int32_t entry = 0;
};

// What a search looks for: a key over its first `columns` columns (the last limited to
// `partial_length` characters when above 0) and where among the entries of an equal key:
// before all of them (-1), at row ID `row_id` (0), or after all of them (1).
struct TKDBIndexProbe {
  const uint8_t* key = nullptr;
  int32_t columns = 0;
  int32_t partial_length = 0;
  int32_t row_id = 0;
  int32_t mode = 0;
};

class TKDBIndexManager : public TKDBTableFileManager {
 public:
  static constexpr int32_t kNormalDataStart = 8192;
  static constexpr int32_t kMinCacheSize = 16;
  static constexpr int32_t kHeaderEntrySize = 20;
  // No tree of pages of at least 1,024 bytes is this deep; a deeper path is a loop in damaged pages.
  static constexpr int32_t kMaxDepth = 48;

  // requires: the layout's index page size is at least 1,024 and a multiple of 8.
  explicit TKDBIndexManager(TKDBTableStorage& table);

  int32_t IndexCount() const { return static_cast<int32_t>(headers_.size()); }
  const TKDBIndexHeader& Header(int32_t index) const { return headers_.at(static_cast<size_t>(index)); }
  TKDBIndexKeyValues& Keys(int32_t index) { return *keys_.at(static_cast<size_t>(index)); }
  const TKDBIndexFormat& Format(int32_t index) const { return formats_.at(static_cast<size_t>(index)); }
  // The row file whose row numbers the leaves point to: verification checks them and repair rebuilds
  // damaged indexes from it. Optional.
  void SetRows(TKDBRowsetManager* rows) { rows_ = rows; }

  // --- Indexes ---
  // After the layout gained index `index`: a zero header entry for it (later entries move down), and
  // the header is written.
  void StartIndex(int32_t index);
  // Frees every page of index `index` and zeroes its entry. False when the session asked to stop.
  bool EmptyIndex(int32_t index);
  // After the layout lost index `index`: frees its pages and removes its header entry. When the
  // session asks to stop, the header is read again (nothing changes) and false is returned.
  bool DropIndex(int32_t index);
  // Empties index `index` and adds the keys of every live row of `rows` in row order. With `repair` a
  // row whose key cannot be added (error 601, a duplicate in a unique index) is deleted.
  void Rebuild(int32_t index, TKDBRowsetManager& rows, bool repair);

  // --- Keys ---
  // The key(s) of row `row` (its values in `values`, row number `row_number`): one key, or for a text
  // index one per word of its columns.
  void AddKey(int32_t index, const TKDBRowsetRowValues& values, int32_t row_number);
  void DeleteKey(int32_t index, const TKDBRowsetRowValues& values, int32_t row_number);
  // One entry with its key data.
  void AddEntry(int32_t index, const uint8_t* key, int32_t row_id, int32_t row_number);
  void DeleteEntry(int32_t index, const uint8_t* key, int32_t row_id, int32_t row_number);
  // The keys of a row: its one key, or for a text index the keys of its words, each once.
  std::vector<std::vector<uint8_t>> RowKeys(int32_t index, const TKDBRowsetRowValues& values);

  // --- For navigators ---
  // Page `number` of index `index` in use and shaped; a number outside the file or a damaged page
  // raises 601.
  TKDBBlockUse<TKDBIndexPage> Page(int32_t index, int32_t number);
  // Descends from the root to the leaf for `probe`; the path ends with the leaf and the first entry
  // not less than the probe (possibly its entry count). requires: the index is not empty.
  void Descend(int32_t index, const TKDBIndexProbe& probe, std::vector<TKDBIndexLevel>& path);
  // The first entry of `page` not less than (`upper`: greater than) the probe.
  int32_t Bound(int32_t index, const TKDBIndexPage& page, const TKDBIndexProbe& probe, bool upper);
  // The order of entry `entry` of `page` against the probe: -1 before, 0 equal, 1 after.
  int CompareEntry(int32_t index, const TKDBIndexPage& page, int32_t entry, const TKDBIndexProbe& probe);
  // Raises 601 for a damaged index file with `detail`.
  [[noreturn]] void RaiseDamage(const std::string& detail) const { RaiseCorrupt(detail); }

 protected:
  int32_t BlockSize() const override { return table_.layout.index_page_size; }
  int32_t CacheSize() const override;
  std::string UnitName() const override { return "index page"; }
  int32_t HeaderRecordSize() const override;
  int32_t NormalDataStart() const override { return kNormalDataStart; }
  std::unique_ptr<TKDBTableFileBuffer> NewBuffer() override;
  void InitialiseHeader(bool emptying) override;
  void ParseHeader(const uint8_t* record) override;
  void SerialiseHeader(uint8_t* record) const override;
  bool IsFreeBlock(const TKDBTableFileBuffer& buffer) const override;
  // kdbindexverify.cpp
  void VerifyBlocks(bool repair, TKDBVerifyResult& result) override;

 private:
  void MakeKeys();
  TKDBIndexHeader& HeaderOf(int32_t index) { return headers_[static_cast<size_t>(index)]; }
  [[noreturn]] void RaiseIndex(int32_t index, const std::string& what) const;
  // --- Pages and counters (kdbindex.cpp) ---
  TKDBBlockUse<TKDBIndexPage> NewPage(int32_t index, uint8_t type);
  void FreePage(int32_t index, TKDBIndexPage& page);
  void CountPage(int32_t index, uint8_t type, int32_t pages, int32_t keys);
  void ChangeType(int32_t index, TKDBIndexPage& page, uint8_t type);
  void WriteEntries(int32_t index, TKDBIndexPage& page, const TKDBIndexEntries& entries, size_t first, size_t count);
  // Frees the pages of the tree under `page`; false when the session asked to stop.
  bool FreeTree(int32_t index, int32_t page, int32_t depth, int32_t& leaves_freed);
  // --- The tree (kdbindextree.cpp) ---
  void InsertEntry(int32_t index, TKDBIndexEntries& entries, size_t at, const uint8_t* key, int32_t row_id,
                   int32_t pointer);
  // Writes `entries` as the page at path[depth], splitting it when they do not fit.
  void StoreEntries(int32_t index, std::vector<TKDBIndexLevel>& path, size_t depth, TKDBIndexEntries& entries);
  size_t SplitPoint(int32_t index, const TKDBIndexEntries& entries, bool leaf);
  // Removes entry `entry` of the page at path[depth] and rebalances the tree.
  void RemoveAt(int32_t index, std::vector<TKDBIndexLevel>& path, size_t depth, int32_t entry);
  // Adds the entry to the leaf where it lies when it fits there (no split): true when done.
  bool InsertInPlace(int32_t index, TKDBIndexPage& leaf, int32_t at, const uint8_t* key, int32_t row_id,
                     int32_t row_number);
  void Rebalance(int32_t index, std::vector<TKDBIndexLevel>& path, size_t depth);
  void CollapseRoot(int32_t index, TKDBIndexPage& root, int32_t child);

  // --- Verification (kdbindexverify.cpp) ---
  struct VerifyState;
  struct Bounds;
  // Checks index `index`'s tree; true when it is sound.
  bool VerifyTree(int32_t index, TKDBVerifyResult& result, VerifyState& state, bool repair);
  bool VerifyPage(int32_t index, int32_t number, int32_t depth, const Bounds& bounds, TKDBVerifyResult& result,
                  VerifyState& state, bool repair);
  void RebuildFreeList(const VerifyState& state);

  std::vector<TKDBIndexHeader> headers_;
  std::vector<std::unique_ptr<TKDBIndexKeyValues>> keys_;  // per index
  std::vector<TKDBIndexFormat> formats_;                   // per index
  TKDBRowsetManager* rows_ = nullptr;
};

}  // namespace kdb
