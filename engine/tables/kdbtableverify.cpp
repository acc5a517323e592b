// Verification and repair of a table: the files' structure, then the rows' BLOB references,
// constraints and index keys, then the rebuild of the damaged indexes.
#include "tables/kdbtableverify.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/kdblockmgr.h"
#include "frame/kdbdatetime.h"
#include "frame/kdberror.h"
#include "tables/kdbtablemgr.h"
#include "types/kdbvalueconv.h"

namespace kdb {

namespace {

// The session as the files' structure checks see it: each step a file announces ("Verifying rows
// (structure-only)") is reported as the table's step, "Verifying the <kind> <name> - rows
// (structure-only)..."; findings and everything else pass unchanged.
class TKDBVerifyStepSession : public TKDBStorageSession {
 public:
  TKDBVerifyStepSession(TKDBStorageSession& session, std::string object)
      : session_(session), object_(std::move(object)) {}

  void Status(const std::string& text) override {
    static constexpr std::string_view kStep = "Verifying ";
    if (text.compare(0, kStep.size(), kStep) != 0) return session_.Status(text);
    session_.Status("Verifying the " + object_ + " - " + text.substr(kStep.size()) + "...");
  }
  bool Progress(int32_t percent) override { return session_.Progress(percent); }
  void LogWarning(const std::string& text) override { session_.LogWarning(text); }

 private:
  TKDBStorageSession& session_;
  const std::string object_;
};

}  // namespace

class TKDBTableVerifier {
 public:
  TKDBTableVerifier(TKDBTableManager& table, bool repair) : table_(table), repair_(repair) {}

  TKDBTableVerifyResult Run(bool structure_only) {
    table_.RequireOpen();
    damaged_.assign(static_cast<size_t>(table_.indexes_->IndexCount()), false);
    const std::string object = table_.Layout().kind_text + " " + table_.Name();
    Status("Verification of the " + object + " started at " + FormatTimestamp(NowTimestamp()));
    const bool read = !repair_ && table_.locks_ != nullptr && table_.locks_->LockObject(table_.table_, lkRead);
    try {
      if (!repair_) {
        for (TKDBTableFileManager* file : table_.Files()) file->RefreshIfShared();
      }
      result_.completed = VerifyFiles() && (structure_only || (VerifyRows() && RebuildIndexes()));
    } catch (...) {
      if (read) table_.locks_->UnlockObject(table_.table_, lkRead);
      Close(object, false);
      throw;
    }
    if (read) table_.locks_->UnlockObject(table_.table_, lkRead);
    Close(object, result_.completed);
    return result_;
  }

 private:
  void Status(const std::string& text) const {
    if (table_.storage_->session != nullptr) table_.storage_->session->Status(text);
  }
  bool Progress(int32_t percent) const {
    return table_.storage_->session == nullptr || table_.storage_->session->Progress(percent);
  }
  void Close(const std::string& object, bool completed) const {
    Status("Verification of the " + object + " ended at " + FormatTimestamp(NowTimestamp()));
    if (completed) {
      Status("The " + object + " was " + (repair_ ? "repaired" : "verified") + " successfully");
    } else {
      Status(std::string("The ") + (repair_ ? "repair" : "verify") + " of the " + object + " did not complete");
    }
  }
  void Finding(TKDBTableFileManager& file, const std::string& text, bool fixed) {
    TKDBVerifyResult counted;
    file.ReportFinding(counted, text, fixed);
    result_.found += counted.found;
    result_.fixed += counted.fixed;
  }

  // The structure of every file; false when the session asked to stop.
  bool VerifyFiles() {
    TKDBStorageSession* const session = table_.storage_->session;
    std::optional<TKDBVerifyStepSession> steps;
    if (session != nullptr) {
      steps.emplace(*session, table_.Layout().kind_text + " " + table_.Name());
      table_.storage_->session = &*steps;
    }
    try {
      for (TKDBTableFileManager* file : table_.Files()) {
        const TKDBVerifyResult found = file->Verify(repair_);
        result_.found += found.found;
        result_.fixed += found.fixed;
        if (!Progress(100)) {
          table_.storage_->session = session;
          return false;
        }
      }
    } catch (...) {
      table_.storage_->session = session;
      throw;
    }
    table_.storage_->session = session;
    // A repaired index file may have had its trees rebuilt: the navigators start again.
    if (repair_) table_.MakeNavigators();
    return true;
  }

  // The logical pass over every row slot.
  bool VerifyRows() {
    Status("Verifying table contents (logical)");
    TKDBRowsetManager& rows = *table_.rows_;
    std::unique_ptr<TKDBRowsetRowValues> values = table_.NewValues();
    TKDBTableManager::TKeySets seen;
    const int32_t slots = rows.BlockCount();
    int32_t reported_percent = -1;
    for (int32_t row = 1; row <= slots; ++row) {
      const int32_t percent = static_cast<int32_t>(static_cast<int64_t>(row) * 100 / slots);
      if (percent != reported_percent) {
        if (!Progress(percent)) return false;
        reported_percent = percent;
      }
      try {
        if (!CheckLobReferences(row, *values)) continue;
      } catch (const EKDBException& error) {
        // A slot the structure pass could not mend (verification only): reported, left alone.
        Finding(rows, "Row " + std::to_string(row) + " deleted (" + error.ErrorMessage() + ")", false);
        continue;
      }
      table_.Compute(*values);
      const std::string violation = table_.VerifyConstraints(*values, seen);
      if (!violation.empty()) {
        DeleteRow(row, *values, violation);
        continue;
      }
      CheckIndexKeys(row, *values);
    }
    if (repair_) {
      for (TKDBTableFileManager* file : table_.Files()) file->WriteHeaderAndFlush(true);
    }
    return true;
  }

  // Checks (and when repairing clears) the LOB references of slot `row`, which `values` then hold;
  // true when the slot holds a live row.
  bool CheckLobReferences(int32_t row, TKDBRowsetRowValues& values) {
    TKDBRowsetManager& rows = *table_.rows_;
    const int32_t read_ahead = std::min(rows.ReadAheadCount(), rows.BlockCount() - row + 1);
    TKDBBlockUse<TKDBRowsetRow> slot = rows.Use<TKDBRowsetRow>(row, true, read_ahead, 1);
    const bool live = slot->IsLive();
    values.LoadFrom(slot->Data(), TKDBRowStamp{row, slot->Version(), slot->UpdateCounter()});
    if (table_.blobs_ == nullptr) return live;
    const auto& columns = table_.Layout().columns;
    bool cleared = false;
    for (int32_t column = 1; column < values.Count(); ++column) {
      TKDBStaticRowValue* value = values.Stored(column);
      if (value == nullptr || columns[static_cast<size_t>(column)].type.DataType() != TypeLob) continue;
      const std::string finding = LobFinding(*value, live ? slot->Version() : 0);
      if (finding.empty()) continue;
      Finding(rows, finding + " in the row " + std::to_string(row) + " (" + columns[static_cast<size_t>(column)].name +
                        ")",
              repair_);
      if (!repair_) continue;
      value->SetIsNull(true);
      value->SetLobFirstBlock(0);
      value->SetLobStoredSize(0);
      cleared = true;
    }
    if (cleared) {
      values.StoreInto(slot->Data());
      slot->MarkModified();
    }
    return live;
  }

  // What is wrong with a LOB reference ("" when nothing). A free slot (`version` 0) may keep a chain
  // for the next row, whose version and size are then not its own.
  std::string LobFinding(const TKDBStaticRowValue& value, int32_t version) {
    TKDBBlobManager& blobs = *table_.blobs_;
    const int32_t first = value.LobFirstBlock();
    const bool has_value = version != 0 && !value.GetIsNull();
    if (first == 0) return has_value ? "Invalid BLOB block number" : std::string();
    if (first < 0 || first > blobs.BlockCount()) return "Invalid BLOB block number";
    TKDBBlockUse<TKDBBlobBlock> block = blobs.Use<TKDBBlobBlock>(first);
    if (!block->IsFirst()) return "Invalid BLOB block number";
    // A NULL value keeps the chain it had for a later value; only a value's chain must match it.
    if (!has_value) return std::string();
    if (block->Version() != version) return "Invalid BLOB row version";
    if (block->TotalSize() != value.LobStoredSize()) return "Invalid BLOB size";
    return std::string();
  }

  // Reports the first index that lacks one of the keys of the live row `row` and marks it damaged.
  void CheckIndexKeys(int32_t row, const TKDBRowsetRowValues& values) {
    TKDBIndexManager& indexes = *table_.indexes_;
    for (int32_t index = 0; index < indexes.IndexCount(); ++index) {
      if (damaged_[static_cast<size_t>(index)] || HasKeys(index, values, row)) continue;
      damaged_[static_cast<size_t>(index)] = true;
      const std::string name = indexes.Keys(index).Name();
      Finding(indexes, "The index " + name + " is missing a required key (row " + std::to_string(row) + ")", repair_);
    }
  }

  // Whether index `index` holds every key of the row, each pointing to it.
  bool HasKeys(int32_t index, const TKDBRowsetRowValues& values, int32_t row) {
    TKDBIndexManager& indexes = *table_.indexes_;
    const int32_t row_id = values.Value(TKDBRowsetManager::kRowIdColumn).GetInteger();
    for (const std::vector<uint8_t>& key : indexes.RowKeys(index, values)) {
      if (indexes.Header(index).root == 0) return false;
      const TKDBIndexProbe probe{key.data(), indexes.Keys(index).ColumnCount(), 0, row_id, 0};
      std::vector<TKDBIndexLevel> path;
      try {
        indexes.Descend(index, probe, path);
        TKDBBlockUse<TKDBIndexPage> leaf = indexes.Page(index, path.back().page);
        const int32_t at = path.back().entry;
        if (at >= leaf->EntryCount() || indexes.CompareEntry(index, *leaf, at, probe) != 0 ||
            leaf->PointerAt(at) != row) {
          return false;
        }
      } catch (const EKDBException&) {
        return false;  // a page the structure pass could not mend
      }
    }
    return true;
  }

  // Reports the row `row` (held in `values`) as deleted for `reason` and, when repairing, frees it with
  // its index keys (an index that lacks one is damaged) and BLOB chains.
  void DeleteRow(int32_t row, TKDBRowsetRowValues& values, const std::string& reason) {
    Finding(*table_.rows_, "Row " + std::to_string(row) + " deleted (" + reason + ")", repair_);
    if (!repair_) return;
    TKDBIndexManager& indexes = *table_.indexes_;
    for (int32_t index = 0; index < indexes.IndexCount(); ++index) {
      if (damaged_[static_cast<size_t>(index)]) continue;
      try {
        indexes.DeleteKey(index, values, row);
      } catch (const EKDBException&) {
        damaged_[static_cast<size_t>(index)] = true;
      }
    }
    FreeRow(row, values);
  }

  void FreeRow(int32_t row, TKDBRowsetRowValues& values) {
    if (table_.blobs_ != nullptr) {
      try {
        table_.FreeLobs(values);
      } catch (const EKDBException&) {
        // A damaged chain stays where it is; the row goes all the same.
      }
    }
    table_.rows_->Delete(row);
  }

  // Rebuilds the damaged indexes; a row whose key cannot be added is freed, and then every index is
  // rebuilt again (the others may hold its keys), until a pass frees no row.
  bool RebuildIndexes() {
    if (!repair_ || std::find(damaged_.begin(), damaged_.end(), true) == damaged_.end()) return true;
    TKDBRowsetManager& rows = *table_.rows_;
    TKDBIndexManager& indexes = *table_.indexes_;
    std::unique_ptr<TKDBRowsetRowValues> values = table_.NewValues();
    bool freed = true;
    while (freed) {
      freed = false;
      for (int32_t index = 0; index < indexes.IndexCount(); ++index) {
        if (!damaged_[static_cast<size_t>(index)]) continue;
        Status("Rebuilding index " + indexes.Keys(index).Name());
        if (!indexes.EmptyIndex(index)) return false;
        const int32_t slots = rows.BlockCount();
        for (int32_t row = 1; row <= slots; ++row) {
          if (!rows.ReadRow(row, *values, true)) continue;
          try {
            indexes.AddKey(index, *values, row);
          } catch (const EKDBException& error) {
            if (error.ErrorCode() != ErrorCodeOf(emCorrupt)) throw;
            Finding(rows, "Row " + std::to_string(row) + " deleted (" + error.ErrorMessage() + ")", true);
            FreeRow(row, *values);
            freed = true;
          }
        }
      }
      if (freed) std::fill(damaged_.begin(), damaged_.end(), true);
    }
    for (TKDBTableFileManager* file : table_.Files()) file->WriteHeaderAndFlush(true);
    table_.MakeNavigators();
    return true;
  }

  TKDBTableManager& table_;
  bool repair_;
  std::vector<bool> damaged_;  // per index
  TKDBTableVerifyResult result_;
};

TKDBTableVerifyResult VerifyTable(TKDBTableManager& table, bool repair, bool structure_only) {
  return TKDBTableVerifier(table, repair).Run(structure_only);
}

}  // namespace kdb
