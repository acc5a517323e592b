// RENAME TABLE on the database manager: the catalog entry and the table's files, with the rename
// journal that lets the next open finish or undo a rename a killed process left half-done.
//
// Journal: int32 length and the bytes of the old name, the same for the new name. It is written and
// flushed before the first file moves and deleted after the catalog change is committed; a journal
// that does not decode is from a rename that never moved a file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "catalog/kdbcatalog.h"
#include "catalog/kdbcatalogfile.h"
#include "config/kdbprivilege.h"
#include "files/kdbfilemgr.h"
#include "files/kdblockmgr.h"
#include "frame/kdberror.h"
#include "local/kdbdatabasetables.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "manager/kdbsettings.h"
#include "tables/kdbtablemanagers.h"

namespace kdb {

namespace {

constexpr std::string_view kJournalExtension = ".KDBRen";
constexpr TKDBTableFileKind kRenamedKinds[] = {tfRows, tfIndexes, tfBlobs, tfPublishedUpdates};

std::string JournalName(const std::string& folder, const TKDBEngineManagerSettings& settings) {
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  return base + settings.CatalogName() + std::string(kJournalExtension);
}

void WriteJournal(TKDBFileManager& files, const std::string& name, const std::string& old_name,
                  const std::string& new_name) {
  std::unique_ptr<TKDBFileStream> stream = files.CreateFile(name, true, false, false);
  for (const std::string* text : {&old_name, &new_name}) {
    const auto length = static_cast<int32_t>(text->size());
    stream->Write(&length, sizeof(length));
    stream->Write(text->data(), length);
  }
  stream->Flush();
}

// The two names of a journal; nothing when it is short or its lengths do not fit its size.
std::optional<std::pair<std::string, std::string>> ReadJournal(TKDBFileManager& files, const std::string& name) {
  std::unique_ptr<TKDBFileStream> stream = files.OpenFile(name, false, false, true);
  const int64_t size = stream->GetSize();
  int64_t position = 0;
  std::string names[2];
  for (std::string& text : names) {
    int32_t length = 0;
    if (size - position < static_cast<int64_t>(sizeof(length))) return std::nullopt;
    position += stream->Read(&length, sizeof(length));
    // The length is checked against what the file holds before it sizes the name.
    if (length < 0 || length > size - position) return std::nullopt;
    text.resize(static_cast<size_t>(length));
    if (length > 0 && stream->Read(text.data(), length) != length) return std::nullopt;
    position += length;
  }
  return std::make_pair(names[0], names[1]);
}

// Moves the files of the table named `from` that exist to the names of `to`.
void MoveFiles(TKDBFileManager& files, const TKDBTableStorage& storage, const std::string& from,
               const std::string& to) {
  for (TKDBTableFileKind kind : kRenamedKinds) {
    const std::string source = storage.FileName(kind, from);
    if (files.FileExists(source)) files.RenameFile(source, storage.FileName(kind, to));
  }
}

}  // namespace

void TKDBLocalDatabaseManager::RenameTable(const std::string& name, const std::string& new_name) {
  const std::string operation = "RENAME TABLE " + name + " TO " + new_name;
  if (TKDBBaseTable* table = OpenSchema(operation).FindTable(name); table != nullptr && table->Temporary()) {
    RaiseError(emObject, {table->KindName(), table->Name(), "A temporary table cannot be renamed"});
  }
  const std::string journal = JournalName(folder_, session_.Settings());
  // The table is held exclusively (nobody else has it open) while its files change their names.
  std::unique_ptr<TKDBNamedLockable> held;
  TKDBTableStorage storage;
  std::string old_name;
  bool moving = false;
  const auto release = [&] {
    if (held != nullptr && held->HoldsOwn(lkExclusive)) lock_manager_->UnlockObject(*held, lkExclusive);
  };
  ChangeCatalog(
      pkAlter, operation,
      [&](TKDBSchema& schema) {
        TKDBBaseTable* table = schema.FindTable(name, session_.CurrentUser(), true);
        // This session's own manager of the table would hold it shared.
        tables_->Remove(table->Name());
        held = std::make_unique<TKDBNamedLockable>("table", table->Name(), table->LockRegions(), lockable_.get());
        lock_manager_->LockObject(*held, lkExclusive);
        old_name = table->Name();
        schema.Rename(*table, new_name);
        storage = TableStorageOf(*table, session_.Settings(), *files_, folder_);
        WriteJournal(*files_, journal, old_name, table->Name());
        moving = true;
        MoveFiles(*files_, storage, old_name, table->Name());
      },
      [&] {
        if (moving) {
          MoveFiles(*files_, storage, storage.layout.table_name, old_name);
          files_->DeleteFile(journal);
        }
        release();
      });
  // Committed: the catalog holds the new name and the files carry it.
  try {
    files_->DeleteFile(journal);
  } catch (...) {
    release();
    throw;
  }
  release();
}

void TKDBLocalDatabaseManager::RecoverTableRename() {
  const std::string journal = JournalName(folder_, session_.Settings());
  if (!files_->FileExists(journal)) return;
  // The update lock waits for a rename that is still running; afterwards its journal is gone.
  catalog_->BeginUpdate();
  try {
    if (files_->FileExists(journal)) {
      if (const auto names = ReadJournal(*files_, journal)) {
        const auto& [old_name, new_name] = *names;
        TKDBSchema& schema = Catalog().DefaultSchema();
        // The name the catalog holds is the one the files must carry.
        if (TKDBBaseTable* table = schema.FindTable(old_name); table != nullptr && !table->Temporary()) {
          MoveFiles(*files_, TableStorageOf(*table, session_.Settings(), *files_, folder_), new_name, table->Name());
        } else if (TKDBBaseTable* renamed = schema.FindTable(new_name); renamed != nullptr && !renamed->Temporary()) {
          MoveFiles(*files_, TableStorageOf(*renamed, session_.Settings(), *files_, folder_), old_name,
                    renamed->Name());
        }
      }
      files_->DeleteFile(journal);
    }
  } catch (...) {
    catalog_->CancelUpdate();
    throw;
  }
  catalog_->CancelUpdate();
}

}  // namespace kdb
