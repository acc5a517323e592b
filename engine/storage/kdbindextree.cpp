// The B+tree steps of an index: insert with splits, delete with merges, moves between neighbours and
// root collapse. Every page changed is read into a list of entries, edited there and written back
// (storage/kdbindexpage.h), so that a key's duplicates are regrouped wherever they end up.
#include <string>

#include "frame/kdberror.h"
#include "storage/kdbindex.h"

namespace kdb {

// Adds one entry, made of a key, a row ID and a row number; an index with no root starts as a
// single root leaf.
void TKDBIndexManager::AddEntry(int32_t index, const uint8_t* key, int32_t row_id, int32_t row_number) {
  const TKDBIndexFormat& format = Format(index);
  TKDBIndexEntries entries(format);
  TKDBIndexHeader& header = HeaderOf(index);
  if (header.root == 0) {
    TKDBBlockUse<TKDBIndexPage> root = NewPage(index, TKDBIndexPage::kRootLeaf);
    header.root = root->Number();
    entries.Insert(0, key, row_id, row_number, false);
    WriteEntries(index, *root, entries, 0, 1);
    return;
  }
  // The probe holds every key column plus the row ID, so Descend lands on the place of this exact
  // entry.
  const TKDBIndexProbe probe{key, Keys(index).ColumnCount(), 0, row_id, 0};
  std::vector<TKDBIndexLevel> path;
  Descend(index, probe, path);
  const int32_t at = path.back().entry;
  {
    TKDBBlockUse<TKDBIndexPage> leaf = Page(index, path.back().page);
    // An entry with the same key and row ID is already present: a text index skips it, and any
    // other index raises.
    if (at < leaf->EntryCount() && CompareEntry(index, *leaf, at, probe) == 0) {
      if (Keys(index).Text()) return;  // a word already indexed for the row
      RaiseIndex(index, "contains duplicate keys");
    }
    // The common case edits the leaf in place; the leaf is read into a list for splitting only
    // when it would overflow.
    if (InsertInPlace(index, *leaf, at, key, row_id, row_number)) return;
    entries.Append(*leaf);
  }
  // The leaf's page use ends with the scope above, before StoreEntries takes the page again.
  InsertEntry(index, entries, static_cast<size_t>(at), key, row_id, row_number);
  StoreEntries(index, path, path.size() - 1, entries);
}

void TKDBIndexManager::DeleteEntry(int32_t index, const uint8_t* key, int32_t row_id, int32_t row_number) {
  if (HeaderOf(index).root == 0) RaiseIndex(index, "is missing a required key");
  const TKDBIndexProbe probe{key, Keys(index).ColumnCount(), 0, row_id, 0};
  std::vector<TKDBIndexLevel> path;
  Descend(index, probe, path);
  const int32_t at = path.back().entry;
  {
    TKDBBlockUse<TKDBIndexPage> leaf = Page(index, path.back().page);
    // The entry must match the key, the row ID and the row number.
    if (at >= leaf->EntryCount() || CompareEntry(index, *leaf, at, probe) != 0 ||
        leaf->PointerAt(at) != row_number) {
      RaiseIndex(index, "is missing a required key");
    }
    // A leaf that stays at least half full (or the root) loses the entry where it lies.
    if (leaf->IsRoot() || (leaf->EntryCount() - 1) * 2 >= Format(index).Capacity(true)) {
      CountPage(index, leaf->Type(), 0, -1);
      leaf->EraseEntry(at);
      // EraseEntry leaves the page unshaped, so it is shaped again here.
      leaf->Shape(Format(index));
      return;
    }
  }
  // An under-full leaf that is not the root goes through RemoveAt, which can merge it with a
  // neighbour or even out their entries.
  RemoveAt(index, path, path.size() - 1, at);
}

bool TKDBIndexManager::InsertInPlace(int32_t index, TKDBIndexPage& leaf, int32_t at, const uint8_t* key,
                                     int32_t row_id, int32_t row_number) {
  const TKDBIndexFormat& format = Format(index);
  bool join_prior = false;
  bool join_next = false;
  if (!format.unique) {
    TKDBIndexKeyValues& keys = Keys(index);
    // join_prior is tried first, so a key equal to both neighbours joins the previous key's entry.
    join_prior = at > 0 && keys.Compare(leaf.EntryKey(at - 1), key) == 0;
    join_next = !join_prior && at < leaf.EntryCount() && keys.Compare(key, leaf.EntryKey(at)) == 0;
  }
  // Joining adds only a pair, while a new key also adds a key entry; with key_size 10 that is 8
  // bytes against 8 + 12 = 20, and a unique index always adds one key entry.
  const int32_t added = format.PairSize() + (join_prior || join_next ? 0 : format.KeyEntrySize());
  if (leaf.UsedBytes() + added > format.page_size) return false;
  CountPage(index, leaf.Type(), 0, 1);
  leaf.InsertEntry(at, key, row_id, row_number, join_prior, join_next);
  leaf.Shape(format);
  return true;
}

void TKDBIndexManager::InsertEntry(int32_t index, TKDBIndexEntries& entries, size_t at, const uint8_t* key,
                                   int32_t row_id, int32_t pointer) {
  bool same_key = false;
  if (!Format(index).unique) {
    TKDBIndexKeyValues& keys = Keys(index);
    same_key = at > 0 && keys.Compare(entries.Key(at - 1), key) == 0;
    // The entry that now follows the new one shares its key when equal, so WriteTo puts both under
    // one key entry.
    if (at < entries.Size()) entries[at].same_key = keys.Compare(key, entries.Key(at)) == 0;
  }
  entries.Insert(at, key, row_id, pointer, same_key);
}

size_t TKDBIndexManager::SplitPoint(int32_t index, const TKDBIndexEntries& entries, bool leaf) {
  const size_t count = entries.Size();
  const int32_t page_size = Format(index).page_size;
  const auto fits = [&](size_t split) {
    return split > 0 && split < count && entries.Bytes(0, split, leaf) <= page_size &&
           entries.Bytes(split, count - split, leaf) <= page_size;
  };
  // Half of the entries (the upper half moves), then one entry further either way until both fit.
  const size_t half = count - count / 2;
  for (size_t step = 0; step <= count; ++step) {
    if (step <= half && fits(half - step)) return half - step;
    if (fits(half + step)) return half + step;
  }
  // No split lets both halves fit in a page.
  RaiseCorrupt("Invalid index page key count (" + std::to_string(count) + ")");
}

void TKDBIndexManager::StoreEntries(int32_t index, std::vector<TKDBIndexLevel>& path, size_t depth,
                                    TKDBIndexEntries& entries) {
  const TKDBIndexFormat& format = Format(index);
  TKDBBlockUse<TKDBIndexPage> page = Page(index, path[depth].page);
  const bool leaf = page->IsLeaf();
  const size_t count = entries.Size();
  if (entries.Bytes(0, count, leaf) <= format.page_size) {
    WriteEntries(index, *page, entries, 0, count);
    return;
  }
  const size_t split = SplitPoint(index, entries, leaf);
  TKDBBlockUse<TKDBIndexPage> right = NewPage(index, leaf ? TKDBIndexPage::kLeaf : TKDBIndexPage::kBranch);
  WriteEntries(index, *page, entries, 0, split);
  WriteEntries(index, *right, entries, split, count - split);
  if (leaf) {
    // The new right leaf is linked between the page and its old right neighbour, in both
    // directions.
    const int32_t next = page->Link();
    right->SetLink(next);
    right->SetPriorLeaf(page->Number());
    page->SetLink(right->Number());
    if (next != 0) Page(index, next)->SetPriorLeaf(right->Number());
  }
  // The right half's first entry routes to it.
  TKDBIndexEntries parent(format);
  // Splitting the root: the page becomes an ordinary page, and a new root branch gets two entries,
  // one for the old page and one for the new.
  if (page->IsRoot()) {
    ChangeType(index, *page, leaf ? TKDBIndexPage::kLeaf : TKDBIndexPage::kBranch);
    TKDBBlockUse<TKDBIndexPage> root = NewPage(index, TKDBIndexPage::kRootBranch);
    // A branch's first entry bounds nothing, so the old page's first key can stand there.
    parent.Insert(0, entries.Key(0), entries[0].row_id, page->Number(), false);
    InsertEntry(index, parent, 1, entries.Key(split), entries[split].row_id, right->Number());
    WriteEntries(index, *root, parent, 0, 2);
    HeaderOf(index).root = root->Number();
    return;
  }
  const int32_t right_number = right->Number();
  // Both page uses end before the parent is read and possibly split in turn.
  page.Release();
  right.Release();
  {
    TKDBBlockUse<TKDBIndexPage> above = Page(index, path[depth - 1].page);
    parent.Append(*above);
  }
  // The new entry goes just after the entry that led down to this page.
  InsertEntry(index, parent, static_cast<size_t>(path[depth - 1].entry) + 1, entries.Key(split), entries[split].row_id,
              right_number);
  // The parent may split as well, up to the point of a new root.
  StoreEntries(index, path, depth - 1, parent);
}

void TKDBIndexManager::RemoveAt(int32_t index, std::vector<TKDBIndexLevel>& path, size_t depth, int32_t entry) {
  const TKDBIndexFormat& format = Format(index);
  TKDBIndexEntries entries(format);
  TKDBBlockUse<TKDBIndexPage> page = Page(index, path[depth].page);
  entries.Append(*page);
  entries.Erase(static_cast<size_t>(entry));
  WriteEntries(index, *page, entries, 0, entries.Size());
  // A root is never under-full; a root branch left with a single child is replaced by that child.
  if (page->IsRoot()) {
    if (!page->IsLeaf() && entries.Size() == 1) CollapseRoot(index, *page, entries[0].pointer);
    return;
  }
  // Half of Capacity is the fill limit: with a capacity of 10, 5 entries stay as they are and 4
  // trigger a rebalance.
  if (static_cast<int32_t>(entries.Size()) * 2 >= format.Capacity(page->IsLeaf())) return;
  page.Release();
  Rebalance(index, path, depth);
}

void TKDBIndexManager::CollapseRoot(int32_t index, TKDBIndexPage& root, int32_t child_number) {
  TKDBBlockUse<TKDBIndexPage> child = Page(index, child_number);
  if (child->IsLeaf()) {
    ChangeType(index, *child, TKDBIndexPage::kRootLeaf);
    child->SetPriorLeaf(0);
  } else {
    ChangeType(index, *child, TKDBIndexPage::kRootBranch);
  }
  // The new root has no neighbours, so its links are cleared.
  child->SetLink(0);
  HeaderOf(index).root = child_number;
  FreePage(index, root);
}

void TKDBIndexManager::Rebalance(int32_t index, std::vector<TKDBIndexLevel>& path, size_t depth) {
  const TKDBIndexFormat& format = Format(index);
  TKDBIndexEntries parent(format);
  {
    TKDBBlockUse<TKDBIndexPage> above = Page(index, path[depth - 1].page);
    parent.Append(*above);
  }
  // The page and a neighbour under the same parent: its right one, else its left one.
  const size_t at = static_cast<size_t>(path[depth - 1].entry);
  // The right neighbour is preferred; for the parent's last entry the page pairs with its left
  // neighbour instead, so right_at always names the right page of the pair.
  size_t right_at = at + 1;
  if (right_at >= parent.Size()) {
    if (at == 0) return;
    right_at = at;
  }
  TKDBBlockUse<TKDBIndexPage> left = Page(index, parent[right_at - 1].pointer);
  TKDBBlockUse<TKDBIndexPage> right = Page(index, parent[right_at].pointer);
  const bool leaf = left->IsLeaf();
  // Both pages must be non-root pages of the same kind; otherwise the parent's pointers are
  // damaged.
  if (right->IsLeaf() != leaf || left->IsRoot() || right->IsRoot()) {
    RaiseCorrupt("Invalid index page " + std::to_string(path[depth - 1].page) + " key page pointer (" +
                 std::to_string(right->Number()) + ")");
  }
  TKDBIndexEntries entries(format);
  entries.Append(*left);
  const size_t junction = entries.Size();
  entries.Append(*right);
  const size_t count = entries.Size();
  // Append always starts a page with a key of its own, so where the pages meet, the right page's
  // first entry joins the left page's last key when the two are equal.
  if (junction > 0 && junction < count && !format.unique) {
    entries[junction].same_key = Keys(index).Compare(entries.Key(junction - 1), entries.Key(junction)) == 0;
  }
  if (entries.Bytes(0, count, leaf) <= format.page_size) {
    // Merge: the left page takes everything, the right one goes with its entry in the parent.
    WriteEntries(index, *left, entries, 0, count);
    // The merged leaf takes over the right leaf's next link, and that next leaf points back to it.
    if (leaf) {
      const int32_t next = right->Link();
      left->SetLink(next);
      if (next != 0) Page(index, next)->SetPriorLeaf(left->Number());
    }
    FreePage(index, *right);
    left.Release();
    right.Release();
    path[depth - 1].entry = static_cast<int32_t>(right_at);
    // Removing the right page's entry may leave the parent under-full, which the same step handles
    // one level up.
    RemoveAt(index, path, depth - 1, static_cast<int32_t>(right_at));
    return;
  }
  // Share the entries of both pages evenly; the right page's new first entry routes to it.
  const size_t split = SplitPoint(index, entries, leaf);
  WriteEntries(index, *left, entries, 0, split);
  WriteEntries(index, *right, entries, split, count - split);
  left.Release();
  right.Release();
  const int32_t right_number = parent[right_at].pointer;
  // The parent's entry for the right page is replaced by that page's new first key, still leading
  // to the same child.
  parent.Erase(right_at);
  InsertEntry(index, parent, right_at, entries.Key(split), entries[split].row_id, right_number);
  StoreEntries(index, path, depth - 1, parent);
}

}  // namespace kdb
