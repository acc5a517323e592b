// The copy of a table into fresh files and the exchange of the files (see kdbtablecopy.h).
#include "tables/kdbtablecopy.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "catalog/kdbcatalogconstraints.h"
#include "files/kdbfilemgr.h"
#include "files/kdblockable.h"
#include "frame/kdberror.h"
#include "storage/kdbindexnav.h"

namespace kdb {

namespace {

constexpr std::string_view kCopyFolderSuffix = ".KDBCopy/";
constexpr std::string_view kJournalExtension = ".KDBXch";
// Rows inserted into the copy between two flushes of its cache.
constexpr int32_t kRowsPerFlush = 2048;

std::string JournalName(const TKDBTableStorage& table) {
  return table.folder + table.layout.table_name + std::string(kJournalExtension);
}

// The folder the copy's files live in; the copy's storage has it as its folder, the table's has its
// parent.
std::string CopyFolder(const TKDBTableStorage& table) {
  return table.folder + table.layout.table_name + std::string(kCopyFolderSuffix);
}

// The table's own folder for the copy's storage (whose folder is the copy folder).
std::string TableFolderOfCopy(const TKDBTableStorage& copy) {
  const std::string& folder = copy.folder;
  return folder.substr(0, folder.size() - copy.layout.table_name.size() - kCopyFolderSuffix.size());
}

// The structure number a journal holds; nothing when it is short (its write never completed, so no
// file has moved).
std::optional<uint32_t> ReadJournal(TKDBFileManager& files, const std::string& name) {
  std::unique_ptr<TKDBFileStream> stream = files.OpenFile(name, false, false, true);
  uint32_t structure = 0;
  if (stream->GetSize() < static_cast<int64_t>(sizeof(structure))) return std::nullopt;
  if (stream->Read(&structure, sizeof(structure)) != sizeof(structure)) return std::nullopt;
  return structure;
}

void DeleteIfExists(TKDBFileManager& files, const std::string& name) {
  if (files.FileExists(name)) files.DeleteFile(name);
}

// The copy's files take the table's names (kinds already moved are skipped, so that an exchange cut
// off half-way can run again); the table's BLOB file goes when the copy has no LOB columns.
void MoveCopyFiles(const TKDBTableStorage& copy) {
  TKDBFileManager& files = *copy.files;
  const std::string table_folder = TableFolderOfCopy(copy);
  for (TKDBTableFileKind kind : {tfRows, tfIndexes, tfBlobs}) {
    const std::string from = copy.FileName(kind);
    const std::string to = table_folder + copy.layout.table_name + copy.settings.extensions[static_cast<size_t>(kind)];
    if (files.FileExists(from)) {
      DeleteIfExists(files, to);
      files.RenameFile(from, to);
    } else if (kind == tfBlobs && !TKDBTableManager::LayoutHasLobColumns(copy.layout)) {
      DeleteIfExists(files, to);
    }
  }
}

void RemoveCopyFolder(const TKDBTableStorage& copy) {
  for (TKDBTableFileKind kind : {tfRows, tfIndexes, tfBlobs, tfPublishedUpdates}) {
    DeleteIfExists(*copy.files, copy.FileName(kind));
  }
  copy.files->RemoveDirectory(copy.folder);
}

// Copies one row's values into the copy's values as `plan` says; a value that does not convert is
// reported and left NULL.
void ConvertRow(TKDBRowsetRowValues& from, TKDBRowsetRowValues& to, const TKDBTableCopyPlan& plan,
                const TKDBCopyReport& report) {
  const int32_t row_id = from.Value(TKDBRowsetManager::kRowIdColumn).GetInteger();
  for (int32_t column = 0; column < to.Count(); ++column) {
    TKDBValue& value = to.Value(column);
    const int32_t source = column < static_cast<int32_t>(plan.sources.size()) ? plan.sources[column] : -1;
    if (source < 0) {
      value.SetIsNull(true);
      continue;
    }
    try {
      value.Assign(from.Value(source));
    } catch (const EKDBException& error) {
      value.SetIsNull(true);
      if (report) report(to.Layout().columns[static_cast<size_t>(column)].name, row_id, error.ErrorMessage());
    }
  }
  for (const auto& [column, fill] : plan.fill) fill(to, to.Value(column));
}

// The copy's header counters: the table's, or the larger ones the copy reached; a restarted identity
// column hands out its restart value next.
void CopyCounters(TKDBTableManager& source, TKDBTableManager& target, const TKDBTableCopyPlan& plan) {
  TKDBRowsetManager& from = source.Rows();
  TKDBRowsetManager& to = target.Rows();
  const std::vector<TKDBStoredColumn>& columns = target.Layout().columns;
  std::vector<int32_t> identity(columns.size(), 0);
  for (size_t column = 0; column < columns.size(); ++column) {
    const auto position = static_cast<int32_t>(column);
    identity[column] = to.LastIdentityValue(position);
    if (!columns[column].identity) continue;
    const auto restart = plan.restart.find(position);
    if (restart != plan.restart.end()) {
      identity[column] = restart->second - columns[column].identity_increment;
      continue;
    }
    const int32_t origin = column < plan.sources.size() ? plan.sources[column] : -1;
    if (origin >= 0 && origin < static_cast<int32_t>(source.Layout().columns.size()) &&
        source.Layout().columns[static_cast<size_t>(origin)].identity) {
      identity[column] = std::max(identity[column], from.LastIdentityValue(origin));
    }
  }
  to.SetCounters(std::max(from.LastRowID(), to.LastRowID()), std::max(from.LastVersion(), to.LastVersion()), identity);
}

class TKDBRowCopier {
 public:
  TKDBRowCopier(TKDBTableManager& source, TKDBTableManager& target, const TKDBTableCopyPlan& plan,
                const TKDBCopyReport& report)
      : source_(source), target_(target), plan_(plan), report_(report), from_(source.NewValues()),
        to_(target.NewValues()), total_(std::max(source.Rows().RowCount(), 1)) {}

  // Fails the copy with the row's error when a row of the copy lacks the parent row that one of its
  // foreign keys to its own table names.
  void CheckSelfReferences() {
    const int32_t slots = target_.Rows().BlockCount();
    for (int32_t row = 1; row <= slots; ++row) {
      if (!target_.ReadRow(row, *to_)) continue;
      try {
        target_.CheckSelfReferences(*to_);
      } catch (const EKDBException& error) {
        Fail(*to_, error);
      }
    }
  }

  void CopyAll() {
    target_.StartTransaction();
    if (plan_.order_index >= 0) {
      TKDBIndexNavigator navigator(source_.Indexes(), plan_.order_index);
      for (bool on = navigator.First(); on; on = navigator.Next()) Copy(navigator.RowNumber());
    } else {
      const int32_t slots = source_.Rows().BlockCount();
      for (int32_t row = 1; row <= slots; ++row) Copy(row);
    }
    CopyCounters(source_, target_, plan_);
    target_.SetForceFlush(true);
    target_.Commit();
  }

 private:
  void Copy(int32_t row) {
    if (!source_.ReadRow(row, *from_)) return;
    ConvertRow(*from_, *to_, plan_, report_);
    try {
      target_.Insert(*to_, true);
    } catch (const EKDBException& error) {
      Fail(*from_, error);
    }
    ++copied_;
    ReportProgress();
    if (copied_ % kRowsPerFlush != 0) return;
    target_.Commit();
    target_.StartTransaction();
  }

  // Reports each new percentage of the rows copied; a request to stop abandons the copy (the caller
  // deletes it, and the table stays as it was).
  void ReportProgress() {
    TKDBStorageSession* session = target_.Storage().session;
    const auto percent = static_cast<int32_t>(std::min<int64_t>(int64_t{copied_} * 100 / total_, 100));
    if (session == nullptr || percent == reported_percent_) return;
    reported_percent_ = percent;
    if (session->Progress(percent)) return;
    const TKDBTableStorageLayout& layout = target_.Layout();
    throw EKDBAbortException("The " + plan_.noun + " of the " + layout.kind_text + " " + layout.table_name +
                             " did not complete");
  }

  [[noreturn]] void Fail(const TKDBRowsetRowValues& row, const EKDBException& error) const {
    RaiseCodedError(error.ErrorCode(), "The " + plan_.noun + " could not complete due to an error with the row " +
                                           std::to_string(row.Value(0).GetInteger()) + " (" + error.ErrorMessage() + ")");
  }

  TKDBTableManager& source_;
  TKDBTableManager& target_;
  const TKDBTableCopyPlan& plan_;
  const TKDBCopyReport& report_;
  std::unique_ptr<TKDBRowsetRowValues> from_;
  std::unique_ptr<TKDBRowsetRowValues> to_;
  int32_t total_;
  int32_t copied_ = 0;
  int32_t reported_percent_ = 0;
};

}  // namespace

TKDBTableStorage CopyStorageOf(const TKDBTableStorage& table, const TKDBTableStorageLayout& layout) {
  TKDBTableStorage copy;
  copy.layout = layout;
  copy.layout.table_name = table.layout.table_name;
  copy.settings = table.settings;
  copy.files = table.files;
  copy.session = table.session;
  copy.folder = CopyFolder(table);
  return copy;
}

void CopyTable(TKDBTableManager& source, TKDBTableStorage copy, TKDBTableRules rules, const TKDBTableCopyPlan& plan,
               const TKDBCopyReport& report) {
  const TKDBTableStorage kept = copy;
  // The copy keeps every identity value as the table has it.
  for (TKDBColumnRules& column : rules.columns) column.identity_by_default = true;
  // Foreign keys to the table itself are checked once every row is in (a child may come first).
  TKDBTableRules while_copying = rules;
  std::erase_if(while_copying.constraints, [&](const TKDBTableConstraint& constraint) {
    return constraint.type == ctForeignKey && constraint.target_table == copy.layout.table_name;
  });
  const bool self_references = while_copying.constraints.size() != rules.constraints.size();
  try {
    if (!copy.files->CreateDirectory(copy.folder)) {
      RaiseError(emPathNotExists, {copy.layout.kind_text, copy.layout.table_name, copy.folder});
    }
    TKDBTableManager::CreateFiles(copy);
    // The copy is private to this operation: it takes no locks.
    TKDBNamedLockable lockable("table", copy.layout.table_name, TKDBLockRegions{});
    TKDBTableManager target(std::move(copy), std::move(while_copying), lockable, nullptr);
    if (plan.resolver) target.SetResolver(plan.resolver);
    target.Open(true);
    TKDBRowCopier copier(source, target, plan, report);
    // The rows are checked against the constraints as they go into the copy.
    if (!rules.constraints.empty() && kept.session != nullptr) kept.session->Status("Checking constraints");
    copier.CopyAll();
    if (self_references) {
      target.SetRules(std::move(rules));
      copier.CheckSelfReferences();
    }
    target.Close();
  } catch (...) {
    try {
      RemoveCopyFolder(kept);
    } catch (...) {
      // The copy left behind is replaced by the next one; the first error is the one to report.
    }
    throw;
  }
}

void WriteExchangeJournal(const TKDBTableStorage& copy) {
  TKDBTableStorage table = copy;
  table.folder = TableFolderOfCopy(copy);
  std::unique_ptr<TKDBFileStream> stream = copy.files->CreateFile(JournalName(table), true, false, false);
  const uint32_t structure = copy.layout.structure_number;
  stream->Write(&structure, sizeof(structure));
  stream->Flush();
}

void ExchangeFiles(const TKDBTableStorage& copy) {
  MoveCopyFiles(copy);
  RemoveCopyFolder(copy);
  TKDBTableStorage table = copy;
  table.folder = TableFolderOfCopy(copy);
  copy.files->DeleteFile(JournalName(table));
}

void DiscardCopy(const TKDBTableStorage& copy) {
  RemoveCopyFolder(copy);
  TKDBTableStorage table = copy;
  table.folder = TableFolderOfCopy(copy);
  DeleteIfExists(*copy.files, JournalName(table));
}

bool HasUnfinishedCopy(const TKDBTableStorage& table) {
  return table.files->FileExists(JournalName(table)) ||
         table.files->FileExists(CopyStorageOf(table, table.layout).FileName(tfRows));
}

bool FinishExchange(const TKDBTableStorage& table) {
  if (!HasUnfinishedCopy(table)) return false;
  TKDBFileManager& files = *table.files;
  const std::string journal = JournalName(table);
  const std::optional<uint32_t> structure =
      files.FileExists(journal) ? ReadJournal(files, journal) : std::nullopt;
  const TKDBTableStorage copy = CopyStorageOf(table, table.layout);
  if (structure && *structure == table.layout.structure_number) {
    ExchangeFiles(copy);
  } else {
    DiscardCopy(copy);
  }
  return true;
}

}  // namespace kdb
