// Structure verification of the row file, with repair: the free list, every slot, then the header's
// totals. The header itself is checked first by the table file manager.
#include <algorithm>
#include <memory>
#include <unordered_set>
#include <vector>

#include "storage/kdbrowset.h"
#include "storage/kdbrowvalues.h"
#include "storage/kdbstoragebytes.h"

namespace kdb {

namespace {

// The row ID's value in a slot: the presence byte of the first column, then its 4 bytes.
constexpr int32_t kRowIdOffset = TKDBRowsetRow::kHeaderSize + 1;

// Formats the offending number as each finding shows it: 42 gives " (42)".
std::string InParentheses(int64_t value) { return " (" + std::to_string(value) + ")"; }

}  // namespace

// Filled by VerifyFreeList and VerifySlots, then read by RebuildFreeList and VerifyTotals.
struct TKDBRowsetManager::VerifyState {
  int32_t blocks = 0;               // slots visited: those below the next block that the file holds
  std::vector<bool> on_free_list;   // by slot number
  // Set when the free-list walk stopped at a bad link; under repair, this forces the list to be
  // rebuilt.
  bool free_list_cut = false;
  // Live slots counted, to be compared with the header's row count.
  int32_t live = 0;
  int32_t largest_id = 0;
  int32_t largest_version = 0;
  // Each entry starts at INT64_MIN, so a column with no non-NULL value never exceeds the header's
  // counter.
  std::vector<int64_t> largest_identity;  // per column
  std::vector<int32_t> not_live;          // slots that are not live, in order
};

void TKDBRowsetManager::VerifyBlocks(bool repair, TKDBVerifyResult& result) {
  ReportStatus("Verifying rows (structure-only)");
  VerifyState state;
  // Only slots that are both counted and present on disk are visited, so a header claiming more
  // blocks than the file holds is not read past.
  state.blocks = std::min(BlockCount(), BlocksOnDisk());
  // Indexed by slot number from 1, hence the extra entry.
  state.on_free_list.assign(static_cast<size_t>(state.blocks) + 1, false);
  state.largest_identity.assign(identity_.size(), INT64_MIN);
  VerifyFreeList(repair, result, state);
  // When progress reporting cancels, the function returns before the free list or any total is
  // touched.
  if (!VerifySlots(repair, result, state)) return;
  int32_t reachable = 0;
  // Counts the non-live slots the walk reached. If 4 of 5 were on the list, one free slot is lost
  // and repair rebuilds the list.
  for (const int32_t slot : state.not_live) reachable += state.on_free_list[static_cast<size_t>(slot)] ? 1 : 0;
  if (repair && (state.free_list_cut || reachable != static_cast<int32_t>(state.not_live.size()))) {
    RebuildFreeList(state);
  }
  VerifyTotals(repair, result, state);
}

void TKDBRowsetManager::VerifyFreeList(bool repair, TKDBVerifyResult& result, VerifyState& state) {
  const std::string unit = UnitName();
  TKDBBlockUse<TKDBRowsetRow> previous;  // the slot whose link leads on; none: the header's head
  int32_t current = FreeListHead();
  // The walk stops when a link is 0; out-of-range links are caught below before they are followed.
  while (current >= 1 && current <= state.blocks) {
    // A slot seen twice means a cycle, and repair cuts the link of the slot that led back to it.
    if (state.on_free_list[static_cast<size_t>(current)]) {
      ReportFinding(result, "Recursive next " + unit + " pointer" + InParentheses(current), repair);
      if (repair) previous->SetLink(0);
      state.free_list_cut = true;
      return;
    }
    TKDBBlockUse<TKDBRowsetRow> slot = Use<TKDBRowsetRow>(current);
    // A list entry that is not a free slot is cut off at the previous link, or at the head when it
    // is the first entry.
    if (slot->Status() != TKDBRowsetRow::kFree) {
      ReportFinding(result, "Invalid next free " + unit + " pointer" + InParentheses(current), repair);
      if (repair) {
        if (previous) {
          previous->SetLink(0);
        } else {
          SetFreeListHead(0);
        }
      }
      state.free_list_cut = true;
      return;
    }
    state.on_free_list[static_cast<size_t>(current)] = true;
    const int32_t link = slot->Link();
    // A link is checked before it is followed, so an out-of-range value is cleared in the slot
    // that holds it.
    if (link < 0 || link > state.blocks) {
      ReportFinding(result, "Invalid next free " + unit + " pointer" + InParentheses(link), repair);
      if (repair) slot->SetLink(0);
      state.free_list_cut = true;
      return;
    }
    // Keeps the previous slot in use so that its link can still be rewritten if the next step
    // fails.
    previous = std::move(slot);
    current = link;
  }
}

bool TKDBRowsetManager::VerifySlots(bool repair, TKDBVerifyResult& result, VerifyState& state) {
  const std::string unit = UnitName();
  std::unordered_set<int32_t> ids;
  int32_t reported_percent = -1;
  // The identity columns' values are read through row values, made once when there are any.
  std::unique_ptr<TKDBRowsetRowValues> values;
  const std::vector<TKDBStoredColumn>& columns = table_.layout.columns;
  if (std::any_of(columns.begin(), columns.end(), [](const TKDBStoredColumn& column) { return column.identity; })) {
    values = std::make_unique<TKDBRowsetRowValues>(table_.layout);
  }
  for (int32_t row = 1; row <= state.blocks; ++row) {
    // Reports only when the whole percent changes: with 200 blocks, rows 1 and 2 give 0 and 1. A
    // false return from ReportProgress cancels the verification.
    const int32_t percent = static_cast<int32_t>(static_cast<int64_t>(row) * 100 / state.blocks);
    if (percent != reported_percent) {
      if (!ReportProgress(percent)) return false;
      reported_percent = percent;
    }
    // Read ahead no further than the slots the file holds, whatever its header says.
    const int32_t read_ahead = std::min(ReadAheadCount(), state.blocks - row + 1);
    TKDBBlockUse<TKDBRowsetRow> slot = Use<TKDBRowsetRow>(row, true, read_ahead, 1);
    // Non-live slots are only recorded here; they are matched against the free list afterwards.
    if (!slot->IsLive()) {
      state.not_live.push_back(row);
      continue;
    }
    ++state.live;
    const std::string name = unit + " " + std::to_string(row);
    // A live slot must carry no link.
    if (slot->Link() != 0) {
      ReportFinding(result, "Invalid next " + unit + " pointer" + InParentheses(slot->Link()), repair);
      if (repair) slot->SetLink(0);
    }
    if (slot->Version() < 0) {
      ReportFinding(result, "Invalid " + name + " version" + InParentheses(slot->Version()), repair);
      if (repair) {
        // A negative version gets a fresh one from NextVersion, which also becomes the header's
        // last version.
        last_version_ = NextVersion();
        slot->SetVersion(last_version_);
        MarkHeaderModified();
      }
    }
    if (slot->UpdateCounter() < 0) {
      ReportFinding(result, "Invalid " + name + " update counter" + InParentheses(slot->UpdateCounter()), repair);
      if (repair) slot->SetUpdateCounter(1);
    }
    // A NULL presence byte counts as ID 0. IDs must be positive and unique among live slots;
    // otherwise repair assigns one from NextRowID and marks it present.
    int32_t id = slot->Data()[kRowIdOffset - 1] == 0 ? 0 : storagebytes::Load<int32_t>(slot->Data() + kRowIdOffset);
    if (id <= 0 || !ids.insert(id).second) {
      ReportFinding(result, "Invalid " + name + " ID" + InParentheses(id), repair);
      if (repair) {
        id = NextRowID();
        ids.insert(id);
        slot->Data()[kRowIdOffset - 1] = 1;
        storagebytes::Store<int32_t>(slot->Data() + kRowIdOffset, id);
        slot->MarkModified();
      }
    }
    // Uses the repaired ID, so the header's last ID covers newly assigned ones.
    state.largest_id = std::max(state.largest_id, id);
    state.largest_version = std::max(state.largest_version, slot->Version());
    if (values != nullptr) {
      // Reading identity values through row values gives them the same decoding as normal access;
      // LOB caches are only dropped, not loaded.
      values->LoadFrom(slot->Data(), TKDBRowStamp{row, slot->Version(), slot->UpdateCounter()});
      // identity_ and largest_identity are both indexed by column.
      for (size_t column = 0; column < identity_.size(); ++column) {
        if (!columns[column].identity) continue;
        const TKDBValue& value = values->Value(static_cast<int32_t>(column));
        if (!value.GetIsNull()) state.largest_identity[column] = std::max(state.largest_identity[column], value.AsBigInt());
      }
    }
  }
  return true;
}

void TKDBRowsetManager::RebuildFreeList(const VerifyState& state) {
  // The slots that are not live, in row order, make one list ending in 0.
  int32_t head = 0;
  // Builds the list backward, so the lowest non-live slot is the head: slots 3, 7 and 9 give
  // 3→7→9→0. Every non-live slot is also given free status.
  for (auto slot = state.not_live.rbegin(); slot != state.not_live.rend(); ++slot) {
    TKDBBlockUse<TKDBRowsetRow> row = Use<TKDBRowsetRow>(*slot);
    row->SetStatus(TKDBRowsetRow::kFree);
    row->SetLink(head);
    head = *slot;
  }
  SetFreeListHead(head);
}

void TKDBRowsetManager::VerifyTotals(bool repair, TKDBVerifyResult& result, const VerifyState& state) {
  const std::string unit = UnitName();
  // The row count must match exactly. The last ID, version and identity values are reported only
  // when they are below the largest found.
  if (row_count_ != state.live) {
    ReportFinding(result, "Invalid " + unit + " count" + InParentheses(row_count_), repair);
    if (repair) {
      row_count_ = state.live;
      MarkHeaderModified();
    }
  }
  if (last_row_id_ < state.largest_id) {
    ReportFinding(result, "Invalid last " + unit + " ID" + InParentheses(last_row_id_), repair);
    if (repair) {
      last_row_id_ = state.largest_id;
      MarkHeaderModified();
    }
  }
  if (last_version_ < state.largest_version) {
    ReportFinding(result, "Invalid last " + unit + " version" + InParentheses(last_version_), repair);
    if (repair) {
      last_version_ = state.largest_version;
      MarkHeaderModified();
    }
  }
  for (size_t column = 0; column < identity_.size(); ++column) {
    // The header holds 32 bits: a larger value in a BigInt column counts as the largest it can hold.
    const int64_t largest = std::min<int64_t>(state.largest_identity[column], kMaxCounter);
    // Skips non-identity columns and counters already at or above the largest. A column without
    // values stays at INT64_MIN and is skipped too.
    if (!table_.layout.columns[column].identity || largest <= identity_[column]) continue;
    ReportFinding(result, "Invalid last " + unit + " identity value" + InParentheses(identity_[column]), repair);
    if (repair) {
      identity_[column] = static_cast<int32_t>(largest);
      MarkHeaderModified();
    }
  }
}

}  // namespace kdb
