/*
 * Moves a cursor over one index's leaf entries in key order, kept within an optional start and end
 * range. First and Last find their starting point in one of two ways: Seek descends from the root
 * to a key, and Edge goes to the leftmost or rightmost leaf. Next and Prior go through Step, which
 * finds the entry again from the root when its remembered page no longer holds it. Every move ends
 * in Settle, which copies the entry's key, row ID and pointer and walks the leaf links past pages
 * with no usable entry. WithinRange then sets Bof or Eof when the key lies outside the range.
 */
#include "storage/kdbindexnav.h"

#include <cstring>
#include <string>

namespace kdb {

TKDBIndexNavigator::TKDBIndexNavigator(TKDBIndexManager& indexes, int32_t index)
    : indexes_(indexes), index_(index), key_(static_cast<size_t>(indexes.Keys(index).KeySize())) {}

void TKDBIndexNavigator::MakeLimit(Limit& limit, const std::vector<const TKDBValue*>& values, int32_t partial) {
  TKDBIndexKeyValues& keys = indexes_.Keys(index_);
  // The key is zero-filled to full size first; Compare is later given limit.columns, so only the
  // columns built from `values` count.
  limit.key.assign(static_cast<size_t>(keys.KeySize()), 0);
  limit.columns = static_cast<int32_t>(values.size());
  limit.partial = partial;
  // An empty list leaves columns at 0, which First, Last and WithinRange read as an open side of
  // the range.
  if (!values.empty()) keys.BuildFromValues(values, limit.key.data());
}

void TKDBIndexNavigator::SetRange(const std::vector<const TKDBValue*>& start, int32_t start_partial,
                                  const std::vector<const TKDBValue*>& end, int32_t end_partial) {
  MakeLimit(start_, start, start_partial);
  MakeLimit(end_, end, end_partial);
  // Bof makes the next call to Next start over through First inside the new range.
  state_ = kBof;
}

void TKDBIndexNavigator::CancelRange() {
  start_ = Limit();
  end_ = Limit();
  state_ = kBof;
}

bool TKDBIndexNavigator::WithinRange() {
  TKDBIndexKeyValues& keys = indexes_.Keys(index_);
  // A key before the start sets Bof rather than Eof, so a later Next can still enter the range
  // through First.
  if (start_.columns > 0 && keys.Compare(key_.data(), start_.key.data(), start_.columns, start_.partial) < 0) {
    state_ = kBof;
    return false;
  }
  if (end_.columns > 0 && keys.Compare(key_.data(), end_.key.data(), end_.columns, end_.partial) > 0) {
    state_ = kEof;
    return false;
  }
  return true;
}

bool TKDBIndexNavigator::Settle(int32_t leaf, int32_t entry, int32_t direction) {
  // Each step leaves a page for its neighbour: more steps than pages is a loop in the chain.
  for (int32_t steps = 0; steps <= indexes_.NextBlockNumber(); ++steps) {
    TKDBBlockUse<TKDBIndexPage> page = indexes_.Page(index_, leaf);
    if (!page->IsLeaf()) indexes_.RaiseDamage("Invalid next index page " + std::to_string(leaf) + " pointer");
    // An entry number outside the page means moving to the neighbouring leaf: -1 after stepping
    // back past entry 0, or EntryCount after the last entry.
    if (entry >= 0 && entry < page->EntryCount()) {
      leaf_ = leaf;
      entry_ = entry;
      std::memcpy(key_.data(), page->EntryKey(entry), key_.size());
      row_id_ = page->RowIdAt(entry);
      pointer_ = page->PointerAt(entry);
      state_ = kOn;
      return true;
    }
    // Link leads right and PriorLeaf leads left; 0 ends the chain on that side.
    const int32_t next = direction > 0 ? page->Link() : page->PriorLeaf();
    if (next == 0) {
      state_ = direction > 0 ? kEof : kBof;
      return false;
    }
    leaf = next;
    if (direction > 0) {
      entry = 0;
    } else {
      // Going back starts at the new leaf's last entry; an empty leaf gives -1, which sends the
      // loop on to the leaf before it.
      entry = indexes_.Page(index_, leaf)->EntryCount() - 1;
    }
  }
  indexes_.RaiseDamage("Recursive next index page pointer (" + std::to_string(leaf) + ")");
}

bool TKDBIndexNavigator::Edge(bool last) {
  if (Empty()) {
    state_ = last ? kEof : kBof;
    return false;
  }
  int32_t number = indexes_.Header(index_).root;
  // The depth bound turns a cycle of branch pointers into a damage error instead of an endless
  // descent.
  for (int32_t depth = 0; depth <= TKDBIndexManager::kMaxDepth; ++depth) {
    TKDBBlockUse<TKDBIndexPage> page = indexes_.Page(index_, number);
    if (page->IsLeaf()) return Settle(number, last ? page->EntryCount() - 1 : 0, last ? -1 : 1);
    // A branch with no entries has no child to follow.
    if (page->EntryCount() == 0) break;
    number = page->PointerAt(last ? page->EntryCount() - 1 : 0);
  }
  indexes_.RaiseDamage("Invalid recursive index page " + std::to_string(number) + " key page pointer");
}

bool TKDBIndexNavigator::Seek(const Limit& limit, int32_t mode, int32_t direction) {
  if (Empty()) {
    state_ = direction > 0 ? kEof : kBof;
    return false;
  }
  const TKDBIndexProbe probe{limit.key.data(), limit.columns, limit.partial, 0, mode};
  indexes_.Descend(index_, probe, path_);
  const TKDBIndexLevel& leaf = path_.back();
  // Going forward, Settle starts on the entry Descend reached; going back, it starts on the one
  // before it, and -1 there moves to the previous leaf.
  return Settle(leaf.page, direction > 0 ? leaf.entry : leaf.entry - 1, direction);
}

bool TKDBIndexNavigator::First() {
  // Finding nothing means there is no entry at or after the start, so the cursor is left past the
  // end.
  const bool found = start_.columns > 0 ? Seek(start_, -1, 1) : Edge(false);
  if (!found) {
    state_ = kEof;
    return false;
  }
  return WithinRange();
}

bool TKDBIndexNavigator::Last() {
  const bool found = end_.columns > 0 ? Seek(end_, 1, -1) : Edge(true);
  if (!found) {
    state_ = kBof;
    return false;
  }
  return WithinRange();
}

bool TKDBIndexNavigator::Find(const std::vector<const TKDBValue*>& values, int32_t partial_length, bool near) {
  Limit wanted;
  MakeLimit(wanted, values, partial_length);
  if (!Seek(wanted, -1, 1)) return false;
  if (near) return true;
  // Equality covers only wanted.columns columns (the last one limited to wanted.partial
  // characters), so a Find by prefix matches a longer key.
  return indexes_.Keys(index_).Compare(key_.data(), wanted.key.data(), wanted.columns, wanted.partial) == 0;
}

bool TKDBIndexNavigator::StillThere() {
  // A leaf number outside the file's blocks cannot hold the entry; 0 means no position was ever
  // taken.
  if (leaf_ <= 0 || leaf_ >= indexes_.NextBlockNumber()) return false;
  TKDBBlockUse<TKDBIndexPage> page = indexes_.Use<TKDBIndexPage>(leaf_);
  // Shape rereads the layout in case the page changed; the row ID, the pointer and the full key
  // must all match for the old position to stand.
  return page->Shape(indexes_.Format(index_)) && page->IsLeaf() && entry_ < page->EntryCount() &&
         page->RowIdAt(entry_) == row_id_ && page->PointerAt(entry_) == pointer_ &&
         std::memcmp(page->EntryKey(entry_), key_.data(), key_.size()) == 0;
}

bool TKDBIndexNavigator::Step(int32_t direction) {
  int32_t leaf = leaf_;
  int32_t entry = entry_;
  if (!StillThere()) {
    // Find the entry again: the first one not less than it, which is the entry itself when it is
    // still in the index.
    if (Empty()) {
      state_ = direction > 0 ? kEof : kBof;
      return false;
    }
    // The full key plus the row ID is the unique order of entries, so the probe aims at this exact
    // entry.
    const TKDBIndexProbe probe{key_.data(), indexes_.Keys(index_).ColumnCount(), 0, row_id_, 0};
    indexes_.Descend(index_, probe, path_);
    leaf = path_.back().page;
    entry = path_.back().entry;
    TKDBBlockUse<TKDBIndexPage> page = indexes_.Page(index_, leaf);
    const bool same = entry < page->EntryCount() && indexes_.CompareEntry(index_, *page, entry, probe) == 0;
    if (!same && direction > 0) --entry;  // the next entry is the one found
  }
  // The old entry is copied before Settle overwrites key_ and row_id_, because the order check
  // below needs it.
  const std::vector<uint8_t> previous_key = key_;
  const int32_t previous_row_id = row_id_;
  if (!Settle(leaf, entry + direction, direction)) return false;
  // The chain must lead on in key order; anything else is a damaged file, not an endless walk.
  const TKDBIndexProbe before{previous_key.data(), indexes_.Keys(index_).ColumnCount(), 0, previous_row_id, 0};
  TKDBBlockUse<TKDBIndexPage> page = indexes_.Page(index_, leaf_);
  // The new entry must compare greater than the old one going forward and less going back;
  // multiplying by direction lets one test serve both.
  if (indexes_.CompareEntry(index_, *page, entry_, before) * direction <= 0) {
    indexes_.RaiseDamage("Invalid index page " + std::to_string(leaf_) + " key value (" + std::to_string(entry_) + ")");
  }
  return WithinRange();
}

bool TKDBIndexNavigator::Next() {
  // From Bof, Next means First; from Eof there is nothing further.
  if (state_ == kBof) return First();
  if (state_ == kEof) return false;
  return Step(1);
}

bool TKDBIndexNavigator::Prior() {
  // From Eof, Prior means Last; from Bof there is nothing before.
  if (state_ == kEof) return Last();
  if (state_ == kBof) return false;
  return Step(-1);
}

}  // namespace kdb
