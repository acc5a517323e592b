// Structure verification of the BLOB file, with repair: the free list, the type of every block, each
// chain from its first block (links, blocks reached twice, sizes), and the blocks nothing holds. The
// header itself is checked first by the table file manager.
//
// Repair cuts a bad link at the block that holds it, gives a block of an unknown type type 1 (it is
// then checked as a chain of its own), cuts a chain whose sizes do not hold its content down to the
// whole blocks before the first bad one (its value becomes that prefix), and puts every block that no
// chain holds on one free list in block order.
#include <algorithm>
#include <string>
#include <vector>

#include "storage/kdbblob.h"

namespace kdb {

namespace {

std::string InParentheses(int64_t value) { return " (" + std::to_string(value) + ")"; }

constexpr int32_t kUnvisited = 0;
constexpr int32_t kOnFreeList = 1;
constexpr int32_t kInChain = 2;
constexpr int32_t kUnknownType = 3;  // reported and left alone (no repair)

}  // namespace

struct TKDBBlobManager::VerifyState {
  int32_t blocks = 0;
  std::vector<int32_t> owner;  // per block
  std::vector<uint8_t> type;   // per block, as read
  std::vector<int32_t> heads;  // first blocks, in block order
  bool free_list_cut = false;
};

void TKDBBlobManager::VerifyBlocks(bool repair, TKDBVerifyResult& result) {
  ReportStatus("Verifying BLOBs (structure-only)");
  VerifyState state;
  state.blocks = std::min(BlockCount(), BlocksOnDisk());
  state.owner.assign(static_cast<size_t>(state.blocks) + 1, kUnvisited);
  state.type.assign(static_cast<size_t>(state.blocks) + 1, TKDBBlobBlock::kFree);
  state.free_list_cut = !WalkFreeList(result, repair, state.owner, kUnvisited, kOnFreeList);
  if (!ScanBlocks(repair, result, state)) return;
  for (const int32_t head : state.heads) VerifyChain(head, repair, result, state);
  const auto lost = std::count(state.owner.begin() + 1, state.owner.end(), kUnvisited);
  if (lost > 0) ReportFinding(result, "Lost " + UnitName() + "s" + InParentheses(lost), repair);
  if (repair && (lost > 0 || state.free_list_cut)) RebuildFreeList(state);
}

bool TKDBBlobManager::ScanBlocks(bool repair, TKDBVerifyResult& result, VerifyState& state) {
  int32_t reported_percent = -1;
  for (int32_t number = 1; number <= state.blocks; ++number) {
    const int32_t percent = static_cast<int32_t>(static_cast<int64_t>(number) * 100 / state.blocks);
    if (percent != reported_percent) {
      if (!ReportProgress(percent)) return false;
      reported_percent = percent;
    }
    const size_t at = static_cast<size_t>(number);
    if (state.owner[at] == kOnFreeList) continue;
    // Read ahead no further than the blocks the file holds, whatever its header says.
    const int32_t read_ahead = std::min(ReadAheadCount(), state.blocks - number + 1);
    TKDBBlockUse<TKDBBlobBlock> block = Use<TKDBBlobBlock>(number, true, read_ahead, 1);
    const uint8_t type = block->Type();
    state.type[at] = type;
    if (type == TKDBBlobBlock::kFirst) {
      state.heads.push_back(number);
    } else if (type != TKDBBlobBlock::kContinuation && type != TKDBBlobBlock::kFree) {
      ReportFinding(result, "Invalid " + UnitName() + " " + std::to_string(number) + " type" + InParentheses(type),
                    repair);
      if (repair) {
        block->SetType(TKDBBlobBlock::kFirst);
        state.type[at] = TKDBBlobBlock::kFirst;
        state.heads.push_back(number);
      } else {
        state.owner[at] = kUnknownType;
      }
    }
  }
  return true;
}

void TKDBBlobManager::VerifyChain(int32_t head, bool repair, TKDBVerifyResult& result, VerifyState& state) {
  const std::string unit = UnitName();
  TKDBBlockUse<TKDBBlobBlock> block = Use<TKDBBlobBlock>(head);
  state.owner[static_cast<size_t>(head)] = kInChain;
  const int64_t total = block->TotalSize();
  int64_t remaining = std::max<int64_t>(total, 0);
  int64_t kept = 0;          // content bytes of the whole blocks before the first bad one
  bool consistent = total >= 0;
  while (true) {
    if (consistent && (remaining > 0 || block->Number() == head)) {
      const int64_t expected = std::min<int64_t>(block->Capacity(), remaining);
      if (block->Used() == expected) {
        kept += expected;
        remaining -= expected;
      } else {
        consistent = false;
      }
    }
    const int32_t link = block->Link();
    if (link == 0) break;
    // A link leads to a continuation block that no chain holds yet; reaching a chain's block (or a
    // first block) again is a loop or a shared tail.
    const bool in_file = link > 0 && link <= state.blocks;
    const size_t at = static_cast<size_t>(in_file ? link : 0);
    std::string finding;
    if (in_file && (state.owner[at] == kInChain || state.type[at] == TKDBBlobBlock::kFirst)) {
      finding = "Recursive next " + unit + " pointer" + InParentheses(link);
    } else if (!in_file || state.owner[at] != kUnvisited || state.type[at] != TKDBBlobBlock::kContinuation) {
      finding = "Invalid next " + unit + " pointer" + InParentheses(link);
    }
    if (!finding.empty()) {
      ReportFinding(result, finding, repair);
      if (repair) block->SetLink(0);
      break;
    }
    state.owner[at] = kInChain;
    block = Use<TKDBBlobBlock>(link, true, std::min(ReadAheadCount(), state.blocks - link + 1), 1);
  }
  if (consistent && remaining == 0) return;
  ReportFinding(result, "Invalid " + unit + " " + std::to_string(head) + " size" + InParentheses(total), repair);
  if (!repair) return;
  block = Use<TKDBBlobBlock>(head);
  block->SetTotalSize(static_cast<int32_t>(kept));
  if (kept == 0) block->SetUsed(0);
}

void TKDBBlobManager::RebuildFreeList(const VerifyState& state) {
  int32_t head = 0;
  for (int32_t number = state.blocks; number >= 1; --number) {
    if (state.owner[static_cast<size_t>(number)] == kInChain) continue;
    TKDBBlockUse<TKDBBlobBlock> block = Use<TKDBBlobBlock>(number);
    block->Reset();
    block->SetType(TKDBBlobBlock::kFree);
    block->SetLink(head);
    head = number;
  }
  SetFreeListHead(head);
}

}  // namespace kdb
