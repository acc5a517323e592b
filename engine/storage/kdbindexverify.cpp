// Structure verification of the index file, with repair: the free list, then each index's tree (root,
// pages, key order, pointers, the leaf chain) and its header counters. The header itself is checked
// first by the table file manager. Repair sets wrong counters, makes every page that no sound tree
// holds free again, and rebuilds each damaged index from the row file.
#include <memory>
#include <string>
#include <vector>

#include "frame/kdberror.h"
#include "storage/kdbindex.h"
#include "storage/kdbrowset.h"

namespace kdb {

namespace {

// Formats a number for the end of a finding, e.g. 42 becomes " (42)".
std::string InParentheses(int64_t value) { return " (" + std::to_string(value) + ")"; }

// Marks kept per page in VerifyState::owner: a page not reached yet, a page met on the free list,
// and from kFirstTree up a page of a tree, so index 3's pages hold 5.
constexpr int32_t kUnvisited = 0;
constexpr int32_t kOnFreeList = 1;
constexpr int32_t kFirstTree = 2;  // pages of index i are marked kFirstTree + i

}  // namespace

// One verification pass over all indexes: `blocks` bounds every page pointer, `owner` is indexed
// by page number (pages start at 1, hence blocks + 1 entries), and `counted` and `leaves` are
// reset by VerifyTree for each index.
struct TKDBIndexManager::VerifyState {
  int32_t blocks = 0;
  std::vector<int32_t> owner;  // per page
  bool free_list_cut = false;
  TKDBIndexHeader counted;
  std::vector<int32_t> leaves;  // the current index's leaves in key order
};

// An entry's place among its neighbours: at least `low` and below `high` (null: open).
struct TKDBIndexManager::Bounds {
  const uint8_t* low_key = nullptr;
  // Row IDs break ties between equal keys in a non-unique index; they matter only where the key
  // beside them is set.
  int32_t low_row_id = 0;
  const uint8_t* high_key = nullptr;
  int32_t high_row_id = 0;
};

void TKDBIndexManager::VerifyBlocks(bool repair, TKDBVerifyResult& result) {
  VerifyState state;
  // Only pages that both the header counts and the file holds are checked; a pointer past either
  // counts as out of range.
  state.blocks = std::min(BlockCount(), BlocksOnDisk());
  state.owner.assign(static_cast<size_t>(state.blocks) + 1, kUnvisited);
  // A false result from the free list walk counts as a cut list, which under repair forces the
  // free list to be rebuilt even when every tree is sound.
  state.free_list_cut = !WalkFreeList(result, repair, state.owner, kUnvisited, kOnFreeList);
  std::vector<int32_t> damaged;
  // Trees are checked in index order, each claiming its pages, so a page already claimed by the
  // free list or an earlier index makes a later tree fail as recursive.
  for (int32_t index = 0; index < IndexCount(); ++index) {
    ReportStatus(std::string("Verifying ") + (Keys(index).Text() ? "text index " : "index ") + Keys(index).Name() +
                 " (structure-only)");
    if (!VerifyTree(index, result, state, repair)) damaged.push_back(index);
  }
  // Without repair only findings are reported; with repair but no damaged tree and an intact list,
  // the counter corrections made in VerifyTree are all that is done.
  if (!repair || (damaged.empty() && !state.free_list_cut)) return;
  for (const int32_t index : damaged) {
    // Its pages are free again, whatever they hold.
    for (int32_t& owner : state.owner) owner = owner == kFirstTree + index ? kUnvisited : owner;
    // A default header has root 0, which VerifyTree reads as an empty index, and zero counters.
    HeaderOf(index) = TKDBIndexHeader();
    MarkHeaderModified();
  }
  // Done before any index is rebuilt, so the free list then holds exactly the pages no sound tree
  // owns.
  RebuildFreeList(state);
  // Without a row file the damaged indexes stay empty, which is why their findings were not
  // reported as repaired.
  if (rows_ == nullptr) return;
  for (const int32_t index : damaged) {
    ReportStatus("Rebuilding index " + Keys(index).Name());
    Rebuild(index, *rows_, true);
  }
}

bool TKDBIndexManager::VerifyTree(int32_t index, TKDBVerifyResult& result, VerifyState& state, bool repair) {
  const std::string unit = UnitName();
  // Findings on the tree's shape count as repaired only when a row file exists to rebuild from;
  // counter findings need repair alone.
  const bool rebuild = repair && rows_ != nullptr;
  TKDBIndexHeader& header = HeaderOf(index);
  // VerifyPage only adds to these, so they must start empty for each index.
  state.counted = TKDBIndexHeader();
  state.leaves.clear();
  if (header.root != 0) {
    // Root 0 means an empty index; a negative root or one past state.blocks names no page.
    if (header.root < 0 || header.root > state.blocks) {
      ReportFinding(result, "Invalid root " + unit + " pointer" + InParentheses(header.root), rebuild);
      return false;
    }
    // A root already marked belongs to the free list or to an earlier index.
    if (state.owner[static_cast<size_t>(header.root)] != kUnvisited) {
      ReportFinding(result, "Invalid recursive root " + unit + " pointer" + InParentheses(header.root), rebuild);
      return false;
    }
    if (!VerifyPage(index, header.root, 0, Bounds(), result, state, repair)) return false;
    // The leaves, met in key order, must be chained both ways in that order.
    for (size_t at = 0; at < state.leaves.size(); ++at) {
      TKDBBlockUse<TKDBIndexPage> leaf = Use<TKDBIndexPage>(state.leaves[at]);
      const std::string name = unit + " " + std::to_string(state.leaves[at]);
      // For leaves met as pages 7, 3, 9, page 3 must link next to 9 and prior to 7; the first leaf
      // has prior 0 and the last next 0.
      const int32_t next = at + 1 < state.leaves.size() ? state.leaves[at + 1] : 0;
      const int32_t prior = at > 0 ? state.leaves[at - 1] : 0;
      if (leaf->Link() != next) {
        ReportFinding(result, "Invalid next " + name + " pointer" + InParentheses(leaf->Link()), rebuild);
        return false;
      }
      if (leaf->PriorLeaf() != prior) {
        ReportFinding(result, "Invalid prior " + name + " pointer" + InParentheses(leaf->PriorLeaf()), rebuild);
        return false;
      }
    }
  }
  const TKDBIndexHeader& counted = state.counted;
  // `stored` refers into the header so a correction is made in place; even positions are page
  // counts and odd ones key counts, which picks the wording below.
  const struct {
    int32_t& stored;
    int32_t counted;
    const char* text;
  } counters[] = {{header.internal_pages, counted.internal_pages, "Invalid internal "},
                  {header.internal_keys, counted.internal_keys, "Invalid internal "},
                  {header.leaf_pages, counted.leaf_pages, "Invalid external "},
                  {header.leaf_keys, counted.leaf_keys, "Invalid external "}};
  // Reached also for an empty index, so root 0 requires all four stored counters to be zero.
  for (size_t at = 0; at < 4; ++at) {
    if (counters[at].stored == counters[at].counted) continue;
    const std::string what = at % 2 == 0 ? " count" : " key count";
    ReportFinding(result, counters[at].text + unit + what + InParentheses(counters[at].stored), repair);
    if (repair) {
      counters[at].stored = counters[at].counted;
      MarkHeaderModified();
    }
  }
  return true;
}

bool TKDBIndexManager::VerifyPage(int32_t index, int32_t number, int32_t depth, const Bounds& bounds,
                                  TKDBVerifyResult& result, VerifyState& state, bool repair) {
  const std::string unit = UnitName();
  const std::string name = unit + " " + std::to_string(number);
  const bool rebuild = repair && rows_ != nullptr;
  // Claimed before it is read, so even an unreadable page belongs to this tree and is freed with
  // it under repair, and a second pointer to it fails as recursive.
  state.owner[static_cast<size_t>(number)] = kFirstTree + index;
  TKDBBlockUse<TKDBIndexPage> page;
  try {
    page = Use<TKDBIndexPage>(number);
  } catch (const EKDBException&) {
    ReportFinding(result, "Error accessing " + unit + InParentheses(number), rebuild);
    return false;
  }
  const bool root = depth == 0;
  // The page must match this index's format, be marked root exactly at depth 0, and lie no deeper
  // than kMaxDepth, which also bounds the recursion.
  if (!page->Shape(Format(index)) || page->IsRoot() != root || depth > kMaxDepth) {
    ReportFinding(result, "Error accessing " + unit + InParentheses(number), rebuild);
    return false;
  }
  const int32_t count = page->EntryCount();
  const bool leaf = page->IsLeaf();
  // Only a root leaf, the whole of its index, may be empty.
  if (count == 0 && !(root && leaf)) {
    ReportFinding(result, "Invalid " + name + " key count" + InParentheses(count), rebuild);
    return false;
  }
  // Entries in strictly rising order, within the bounds the branch above gives. A branch's first entry
  // bounds nothing (keys below every stored key go into its child without changing it), so a branch's
  // order starts with its second entry.
  TKDBIndexKeyValues& keys = Keys(index);
  const bool unique = Format(index).unique;
  // In a unique index keys alone decide; otherwise equal keys are ordered by row ID, so key K with
  // row 4 comes before key K with row 9.
  const auto order = [&](const uint8_t* key_a, int32_t row_a, const uint8_t* key_b, int32_t row_b) {
    const int result = keys.Compare(key_a, key_b);
    if (result != 0 || unique) return result;
    return row_a < row_b ? -1 : (row_a > row_b ? 1 : 0);
  };
  const int32_t first = leaf ? 0 : 1;
  for (int32_t entry = first; entry < count; ++entry) {
    const uint8_t* key = page->EntryKey(entry);
    const int32_t row_id = page->RowIdAt(entry);
    const bool rising = entry == first || order(page->EntryKey(entry - 1), page->RowIdAt(entry - 1), key, row_id) < 0;
    const bool above_low = bounds.low_key == nullptr || order(key, row_id, bounds.low_key, bounds.low_row_id) >= 0;
    const bool below_high = bounds.high_key == nullptr || order(key, row_id, bounds.high_key, bounds.high_row_id) < 0;
    if (!rising || !above_low || !below_high) {
      ReportFinding(result, "Invalid " + name + " key value" + InParentheses(entry), rebuild);
      return false;
    }
  }
  if (leaf) {
    ++state.counted.leaf_pages;
    state.counted.leaf_keys += count;
    state.leaves.push_back(number);
    // Without a row file any positive row pointer is accepted.
    const int32_t rows = rows_ != nullptr ? rows_->BlockCount() : INT32_MAX;
    for (int32_t entry = 0; entry < count; ++entry) {
      const int32_t pointer = page->PointerAt(entry);
      if (pointer < 1 || pointer > rows) {
        ReportFinding(result, "Invalid " + name + " key row pointer" + InParentheses(pointer), rebuild);
        return false;
      }
    }
    return true;
  }
  // The root is not counted, so the internal counters cover only branches below it.
  if (!root) {
    ++state.counted.internal_pages;
    state.counted.internal_keys += count;
  }
  // Child i is bounded below by entry i (from the second child on) and above by entry i + 1, else
  // by the parent's bounds: for entries A, B, C the first child gets the parent's low and B, the
  // last gets C and the parent's high.
  for (int32_t entry = 0; entry < count; ++entry) {
    const int32_t child = page->PointerAt(entry);
    if (child < 1 || child > state.blocks) {
      ReportFinding(result, "Invalid " + name + " key page pointer" + InParentheses(child), rebuild);
      return false;
    }
    if (state.owner[static_cast<size_t>(child)] != kUnvisited) {
      ReportFinding(result, "Invalid recursive " + name + " key page pointer" + InParentheses(child), rebuild);
      return false;
    }
    Bounds inner = bounds;
    if (entry > 0) {
      inner.low_key = page->EntryKey(entry);
      inner.low_row_id = page->RowIdAt(entry);
    }
    if (entry + 1 < count) {
      inner.high_key = page->EntryKey(entry + 1);
      inner.high_row_id = page->RowIdAt(entry + 1);
    }
    // Depth-first from left to right, which is what makes state.leaves come out in key order.
    if (!VerifyPage(index, child, depth + 1, inner, result, state, repair)) return false;
  }
  return true;
}

void TKDBIndexManager::RebuildFreeList(const VerifyState& state) {
  int32_t head = 0;
  // Going down from the last page and putting each in front makes the list rise: free pages 2, 5,
  // 8 give head 2, then 5, then 8, then 0.
  for (int32_t number = state.blocks; number >= 1; --number) {
    const int32_t owner = state.owner[static_cast<size_t>(number)];
    // Pages of the old free list and unclaimed pages alike are reset and relinked; only pages of
    // sound trees are kept.
    if (owner >= kFirstTree) continue;
    TKDBBlockUse<TKDBIndexPage> page = Use<TKDBIndexPage>(number);
    page->Reset();
    page->SetType(TKDBIndexPage::kFree);
    page->SetLink(head);
    head = number;
  }
  SetFreeListHead(head);
}

}  // namespace kdb
