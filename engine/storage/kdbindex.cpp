// The index file's header, its pages and counters, and the keys of rows (the tree's insert and delete
// steps are in kdbindextree.cpp, verification in kdbindexverify.cpp).
#include "storage/kdbindex.h"

#include <algorithm>
#include <stdexcept>

#include "frame/kdberror.h"
#include "storage/kdbindexwords.h"
#include "storage/kdbrownavigator.h"
#include "storage/kdbrowset.h"
#include "storage/kdbrowvalues.h"
#include "storage/kdbstoragebytes.h"

namespace kdb {

namespace {

constexpr int32_t kMinPageSize = 1024;
constexpr int32_t kMinBranchCapacity = 4;

}  // namespace

TKDBIndexManager::TKDBIndexManager(TKDBTableStorage& table) : TKDBTableFileManager(table, tfIndexes) {
  const int32_t page_size = table.layout.index_page_size;
  // The size is checked before headers_ or any key is made, so a bad layout throws with no
  // per-index state built. For example, 1,028 passes the minimum but fails the multiple of 8.
  if (page_size < kMinPageSize || page_size % 8 != 0) {
    throw std::invalid_argument("An index page is at least 1,024 bytes and a multiple of 8");
  }
  // Each index in the layout gets one zero header, so headers_, keys_ and formats_ line up by
  // position. ParseHeader later overwrites these entries from the file.
  headers_.assign(table.layout.indexes.size(), TKDBIndexHeader());
  MakeKeys();
}

// Remakes keys_ and formats_ from the current layout in layout order. StartIndex and DropIndex
// call it after the layout gains or loses an index, so that position i matches headers_[i] again.
void TKDBIndexManager::MakeKeys() {
  keys_.clear();
  formats_.clear();
  for (const TKDBStoredIndex& index : table_.layout.indexes) {
    keys_.push_back(std::make_unique<TKDBIndexKeyValues>(table_.layout, index));
    TKDBIndexFormat format;
    format.page_size = table_.layout.index_page_size;
    // The key must be built first, since Capacity depends on the key size.
    format.key_size = keys_.back()->KeySize();
    format.unique = keys_.back()->Unique();
    // A branch that holds at least four entries keeps every branch but the root at two children or
    // more through deletes, so that every page has a neighbour to merge with.
    if (format.Capacity(false) < kMinBranchCapacity) {
      throw std::invalid_argument("The index page size is below what the key needs");
    }
    formats_.push_back(format);
  }
}

int32_t TKDBIndexManager::CacheSize() const {
  // Gives the number of pages the buffer budget holds, but never fewer than kMinCacheSize. For
  // example, a 65,536-byte budget with 8,192-byte pages gives 8, which is raised to 16.
  return std::max(table_.layout.max_index_buffer_size / table_.layout.index_page_size, kMinCacheSize);
}

int32_t TKDBIndexManager::HeaderRecordSize() const {
  // With three indexes the entries take 60 bytes after the common header; adding 7 and then
  // dividing and multiplying by 8 rounds the sum up to a multiple of 8, which leaves the zero
  // padding the format describes.
  return (kCommonHeaderSize + kHeaderEntrySize * IndexCount() + 7) / 8 * 8;
}

std::unique_ptr<TKDBTableFileBuffer> TKDBIndexManager::NewBuffer() {
  return std::make_unique<TKDBIndexPage>(table_.layout.index_page_size);
}

// Every index gets a zero header, meaning root 0 and so an empty index, whatever the argument.
void TKDBIndexManager::InitialiseHeader(bool) { std::fill(headers_.begin(), headers_.end(), TKDBIndexHeader()); }

void TKDBIndexManager::ParseHeader(const uint8_t* record) {
  using storagebytes::Load;
  // How many entries are read comes from headers_, that is from the layout, not from the record.
  // For example, index 2 starts at kCommonHeaderSize + 40.
  for (size_t index = 0; index < headers_.size(); ++index) {
    const uint8_t* entry = record + kCommonHeaderSize + kHeaderEntrySize * index;
    // The initialiser follows the member order (root, internal_pages, internal_keys, leaf_pages,
    // leaf_keys), matching the offsets 0 to 16 that SerialiseHeader writes.
    headers_[index] = TKDBIndexHeader{Load<int32_t>(entry), Load<int32_t>(entry + 4), Load<int32_t>(entry + 8),
                                      Load<int32_t>(entry + 12), Load<int32_t>(entry + 16)};
  }
}

void TKDBIndexManager::SerialiseHeader(uint8_t* record) const {
  using storagebytes::Store;
  for (size_t index = 0; index < headers_.size(); ++index) {
    uint8_t* entry = record + kCommonHeaderSize + kHeaderEntrySize * index;
    const TKDBIndexHeader& header = headers_[index];
    Store<int32_t>(entry, header.root);
    Store<int32_t>(entry + 4, header.internal_pages);
    Store<int32_t>(entry + 8, header.internal_keys);
    Store<int32_t>(entry + 12, header.leaf_pages);
    Store<int32_t>(entry + 16, header.leaf_keys);
  }
}

bool TKDBIndexManager::IsFreeBlock(const TKDBTableFileBuffer& buffer) const {
  // The cast holds because NewBuffer makes every buffer of this manager as a TKDBIndexPage.
  return static_cast<const TKDBIndexPage&>(buffer).Type() == TKDBIndexPage::kFree;
}

void TKDBIndexManager::RaiseIndex(int32_t index, const std::string& what) const {
  RaiseCorrupt("The index " + keys_[static_cast<size_t>(index)]->Name() + " " + what);
}

// --- Indexes ---

void TKDBIndexManager::StartIndex(int32_t index) {
  // The layout must already hold one more index than headers_. An index equal to IndexCount
  // appends the new one at the end. MakeKeys runs before headers_ changes, so a key that does not
  // fit a page throws with the header untouched.
  if (index < 0 || index > IndexCount() || table_.layout.indexes.size() != headers_.size() + 1) {
    throw std::invalid_argument("The layout must hold the new index");
  }
  MakeKeys();
  headers_.insert(headers_.begin() + index, TKDBIndexHeader());
  MarkHeaderModified();
  // HeaderRecordSize follows IndexCount, so the header can only be written once the entry has been
  // inserted.
  WriteHeaderAndFlush(false);
}

// Frees in post-order, children before their parent, with the depth bounded to catch loops in
// damaged pages. The child pointers are copied out and the page use ends at the closing brace
// before recursing, because block uses are not kept across the writes the recursive calls make.
bool TKDBIndexManager::FreeTree(int32_t index, int32_t number, int32_t depth, int32_t& leaves_freed) {
  if (depth > kMaxDepth) RaiseCorrupt("Invalid recursive index page pointer (" + std::to_string(number) + ")");
  std::vector<int32_t> children;
  {
    TKDBBlockUse<TKDBIndexPage> page = Page(index, number);
    if (page->IsLeaf()) {
      FreePage(index, *page);
      ++leaves_freed;
      // FreePage has already taken leaves_freed off leaf_pages, so adding it back gives the
      // original leaf count. For example, with 10 leaves, after the third is freed the count is 7
      // + 3 = 10 and the progress is 30. The max keeps the divisor at least 1, and the min caps
      // the result at 100 when the header undercounts.
      const int32_t leaves = std::max(HeaderOf(index).leaf_pages + leaves_freed, 1);
      // A false result stops the walk with this leaf already freed and its ancestors still in
      // place.
      return ReportProgress(static_cast<int32_t>(std::min<int64_t>(100, int64_t{leaves_freed} * 100 / leaves)));
    }
    for (int32_t entry = 0; entry < page->EntryCount(); ++entry) children.push_back(page->PointerAt(entry));
  }
  for (const int32_t child : children) {
    if (!FreeTree(index, child, depth + 1, leaves_freed)) return false;
  }
  TKDBBlockUse<TKDBIndexPage> page = Page(index, number);
  FreePage(index, *page);
  return true;
}

bool TKDBIndexManager::EmptyIndex(int32_t index) {
  TKDBIndexHeader& header = HeaderOf(index);
  int32_t leaves_freed = 0;
  // A root of 0 means the index has no pages. When the walk is stopped, the header is left as the
  // frees changed it, not zeroed.
  if (header.root != 0 && !FreeTree(index, header.root, 0, leaves_freed)) return false;
  header = TKDBIndexHeader();
  MarkHeaderModified();
  return true;
}

bool TKDBIndexManager::DropIndex(int32_t index) {
  // The layout must already be one index shorter than headers_.
  if (index < 0 || index >= IndexCount() || table_.layout.indexes.size() + 1 != headers_.size()) {
    throw std::invalid_argument("The layout must have lost the index");
  }
  if (!EmptyIndex(index)) {
    // Drops the frees made before the stop, so the file keeps the whole tree.
    DiscardWrites();
    return false;
  }
  headers_.erase(headers_.begin() + index);
  // keys_ and formats_ are remade after the erase so that they match the shortened layout and
  // headers_.
  MakeKeys();
  MarkHeaderModified();
  WriteHeaderAndFlush(false);
  return true;
}

// Visits the table's rows through a navigator that fills values in row order. With repair, an
// error 601 from AddKey, such as a duplicate in a unique index, deletes that row and the rebuild
// goes on. Any other error, or any error without repair, propagates with the keys added so far
// left in place.
void TKDBIndexManager::Rebuild(int32_t index, TKDBRowsetManager& rows, bool repair) {
  EmptyIndex(index);
  TKDBRowsetRowValues values(table_.layout);
  TKDBRowsetNavigator navigator(rows, values);
  for (bool found = navigator.First(); found; found = navigator.Next()) {
    try {
      AddKey(index, values, navigator.RowNumber());
    } catch (const EKDBException& error) {
      if (!repair || error.ErrorCode() != 601) throw;
      rows.Delete(navigator.RowNumber());
    }
  }
}

// --- Pages and counters ---

TKDBBlockUse<TKDBIndexPage> TKDBIndexManager::Page(int32_t index, int32_t number) {
  // Number 0 marks an empty root and numbers from NextBlockNumber onwards lie past the file's end,
  // so both raise 601 before the cache is touched.
  if (number <= 0 || number >= NextBlockNumber()) {
    RaiseCorrupt("Invalid index page number specified for retrieval from cache");
  }
  TKDBBlockUse<TKDBIndexPage> page = Use<TKDBIndexPage>(number);
  // Shape fits the page to this index's format; it returns false when the stored key count does
  // not fit.
  if (!page->Shape(Format(index))) {
    RaiseCorrupt("Invalid index page " + std::to_string(number) + " key count (" +
                 std::to_string(page->StoredKeyCount()) + ")");
  }
  return page;
}

// Header counters change by deltas. A branch type counts as internal and a leaf type as leaf; any
// other type, such as a free page, leaves the counters alone but still marks the header modified.
void TKDBIndexManager::CountPage(int32_t index, uint8_t type, int32_t pages, int32_t keys) {
  TKDBIndexHeader& header = HeaderOf(index);
  if (type == TKDBIndexPage::kBranch) {
    header.internal_pages += pages;
    header.internal_keys += keys;
  } else if (TKDBIndexPage::IsLeafType(type)) {
    header.leaf_pages += pages;
    header.leaf_keys += keys;
  }
  MarkHeaderModified();
}

TKDBBlockUse<TKDBIndexPage> TKDBIndexManager::NewPage(int32_t index, uint8_t type) {
  TKDBBlockUse<TKDBIndexPage> page = UseNew<TKDBIndexPage>();
  page->SetType(type);
  page->Shape(Format(index));
  // A new page adds one page and no keys; its keys are counted later, as WriteEntries writes them.
  CountPage(index, type, 1, 0);
  return page;
}

void TKDBIndexManager::FreePage(int32_t index, TKDBIndexPage& page) {
  // The page and its entries are taken off the counters first, while its type and EntryCount still
  // describe the tree.
  CountPage(index, page.Type(), -1, -page.EntryCount());
  TKDBIndexEntries none(Format(index));
  none.WriteTo(page, 0, 0);
  page.SetPriorLeaf(0);
  // The free type is what IsFreeBlock recognises once FreeBlock puts the block on the free list
  // shared by all indexes.
  page.SetType(TKDBIndexPage::kFree);
  FreeBlock(page);
}

void TKDBIndexManager::ChangeType(int32_t index, TKDBIndexPage& page, uint8_t type) {
  // The count is read before the type changes. The page is uncounted under its old type and
  // counted again under the new one, so a leaf of 12 entries turned into a branch moves 1 page and
  // 12 keys from the leaf counters to the internal ones.
  const int32_t entries = page.EntryCount();
  CountPage(index, page.Type(), -1, -entries);
  page.SetType(type);
  page.Shape(Format(index));
  CountPage(index, type, 1, entries);
}

void TKDBIndexManager::WriteEntries(int32_t index, TKDBIndexPage& page, const TKDBIndexEntries& entries, size_t first,
                                    size_t count) {
  // The delta is taken while the page still holds its old entries. For example, replacing 10
  // entries with 14 adds 4 keys.
  CountPage(index, page.Type(), 0, static_cast<int32_t>(count) - page.EntryCount());
  entries.WriteTo(page, first, count);
  page.Shape(Format(index));
}

// --- Searching ---

int TKDBIndexManager::CompareEntry(int32_t index, const TKDBIndexPage& page, int32_t entry,
                                   const TKDBIndexProbe& probe) {
  const int result = Keys(index).Compare(page.EntryKey(entry), probe.key, probe.columns, probe.partial_length);
  // On an equal key, a nonzero mode puts the probe before all duplicates (-1) or after them (1),
  // so the entry compares as the negated mode. For example, mode -1 returns 1. Only a non-unique
  // index then breaks the tie by row ID.
  if (result != 0 || probe.mode != 0) return result != 0 ? result : -probe.mode;
  if (Format(index).unique) return 0;
  const int32_t row_id = page.RowIdAt(entry);
  return row_id < probe.row_id ? -1 : (row_id > probe.row_id ? 1 : 0);
}

int32_t TKDBIndexManager::Bound(int32_t index, const TKDBIndexPage& page, const TKDBIndexProbe& probe, bool upper) {
  TKDBIndexKeyValues& keys = Keys(index);
  const auto order = [&](int32_t key) {
    return keys.Compare(page.KeyAt(key), probe.key, probe.columns, probe.partial_length);
  };
  // The first key not less than the probe's key: a binary search, or a scan when only a part of the
  // text is compared (a prefix under a collation need not keep the order of whole texts).
  int32_t low = 0;
  int32_t high = page.KeyCount();
  // Starting at 1 means that an empty page, or a probe above every key, reports no equal key.
  int found = 1;
  if (probe.partial_length > 0) {
    while (low < high && (found = order(low)) < 0) ++low;
  } else {
    while (low < high) {
      const int32_t middle = low + (high - low) / 2;
      const int result = order(middle);
      if (result < 0) {
        low = middle + 1;
      } else {
        high = middle;
        found = result;
      }
    }
    if (low < page.KeyCount() && found != 0) found = order(low);
  }
  // With no equal key, the result is the first entry of the first greater key, which is where the
  // probe would go.
  if (low >= page.KeyCount() || found != 0) return page.DupStart(low);
  // The entries of the equal key run from DupStart(low) up to DupStart(low + 1).
  int32_t first = page.DupStart(low);
  int32_t last = page.DupStart(low + 1);
  // A nonzero mode picks before or after all the duplicates, whatever upper says.
  if (probe.mode != 0) return probe.mode < 0 ? first : last;
  if (Format(index).unique) return upper ? last : first;
  // Duplicates are kept in row-ID order, so this binary search finds the first row ID not below
  // the probe's (or, with upper, above it). For example, with row IDs 3, 5, 5, 8 and probe 5, the
  // lower bound is at the first 5 and the upper bound is at the 8.
  while (first < last) {
    const int32_t middle = first + (last - first) / 2;
    const int32_t row_id = page.RowIdAt(middle);
    if (row_id < probe.row_id || (upper && row_id == probe.row_id)) {
      first = middle + 1;
    } else {
      last = middle;
    }
  }
  return first;
}

void TKDBIndexManager::Descend(int32_t index, const TKDBIndexProbe& probe, std::vector<TKDBIndexLevel>& path) {
  path.clear();
  int32_t number = HeaderOf(index).root;
  while (true) {
    if (static_cast<int32_t>(path.size()) > kMaxDepth) {
      RaiseCorrupt("Invalid recursive index page " + std::to_string(number) + " key page pointer (" +
                   std::to_string(number) + ")");
    }
    TKDBBlockUse<TKDBIndexPage> page = Page(index, number);
    const bool root = path.empty();
    // Only the first page of the path may be flagged as root, so a root flag anywhere else means a
    // damaged pointer.
    if (page->IsRoot() != root) RaiseCorrupt("Invalid root index page pointer (" + std::to_string(number) + ")");
    if (page->IsLeaf()) {
      // Only a root leaf may be empty, as in an index whose one page holds no entries.
      if (!root && page->EntryCount() == 0) RaiseCorrupt("The index page is empty");
      path.push_back(TKDBIndexLevel{number, Bound(index, *page, probe, false)});
      return;
    }
    if (page->EntryCount() == 0) RaiseCorrupt("The index page is empty");
    // Branches route by each child's first entry, so the child to take is the last entry not
    // greater than the probe: the upper bound minus one. For example, with first keys 10, 20, 30
    // and probe 25, the bound is 2 and the path takes child 1. The max sends a probe below every
    // entry to child 0.
    const int32_t entry = std::max(Bound(index, *page, probe, true) - 1, 0);
    path.push_back(TKDBIndexLevel{number, entry});
    number = page->PointerAt(entry);
  }
}

// --- Keys of rows ---

std::vector<std::vector<uint8_t>> TKDBIndexManager::RowKeys(int32_t index, const TKDBRowsetRowValues& values) {
  TKDBIndexKeyValues& keys = Keys(index);
  const size_t size = static_cast<size_t>(keys.KeySize());
  std::vector<std::vector<uint8_t>> result;
  // A non-text key is a byte copy of the row slot's columns, so each row has exactly one key.
  if (!keys.Text()) {
    result.emplace_back(size);
    keys.BuildFromRow(values, result.back().data());
    return result;
  }
  const TKDBStoredIndex& stored = table_.layout.indexes[static_cast<size_t>(index)];
  std::vector<std::string> words;
  for (const TKDBStoredIndexColumn& column : stored.columns) {
    const TKDBValue& value = values.Value(column.column);
    // A NULL column gives no words, so a row whose text columns are all NULL gets no keys and no
    // entries.
    if (!value.GetIsNull()) GenerateWords(value.GetStringBuffer(), stored.word_length, words);
  }
  for (const std::string& word : words) {
    result.emplace_back(size);
    keys.BuildFromWord(word, result.back().data());
  }
  // A word that occurs twice (or twice under the collation, as "Word" and "word" may) is one key.
  const auto less = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return keys.Compare(a.data(), b.data()) < 0;
  };
  const auto equal = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return keys.Compare(a.data(), b.data()) == 0;
  };
  // std::unique drops only adjacent equal keys, so the keys are first sorted under the same
  // comparison. For example, b, a, b sorts to a, b, b and becomes a, b.
  std::sort(result.begin(), result.end(), less);
  result.erase(std::unique(result.begin(), result.end(), equal), result.end());
  return result;
}

void TKDBIndexManager::AddKey(int32_t index, const TKDBRowsetRowValues& values, int32_t row_number) {
  // The same row ID and row number go with every key of the row, so equal keys from different rows
  // stay distinct by row ID.
  const int32_t row_id = values.Value(TKDBRowsetManager::kRowIdColumn).GetInteger();
  for (const std::vector<uint8_t>& key : RowKeys(index, values)) AddEntry(index, key.data(), row_id, row_number);
}

void TKDBIndexManager::DeleteKey(int32_t index, const TKDBRowsetRowValues& values, int32_t row_number) {
  const int32_t row_id = values.Value(TKDBRowsetManager::kRowIdColumn).GetInteger();
  // The keys are recomputed from values, so values must hold the row as it was when its keys were
  // added.
  for (const std::vector<uint8_t>& key : RowKeys(index, values)) DeleteEntry(index, key.data(), row_id, row_number);
}

}  // namespace kdb
