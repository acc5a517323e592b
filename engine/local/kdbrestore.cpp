// RESTORE DATABASE from a local store, and the restore journal that puts a database back as it was
// when a restore stopped half-way.
//
// Every check (header, signature, table versions) runs before any file changes. The restored tables
// are then held exclusively together; each file gets a copy (file name + ".Old") before the journal is
// written, the backup is read into the files in place, and only when every table is restored the
// journal goes and the copies with it. A failure puts the copies back; a killed process leaves the
// journal, and the next open of the database puts them back.
//
// Journal (catalog name + ".KDBRst" in the database's folder): int32 count, then that many strings
// (int32 length + bytes), the paths of the files whose ".Old" copy is the state to go back to.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/kdbcatalog.h"
#include "catalog/kdbcatalogfile.h"
#include "config/kdbprivilege.h"
#include "files/kdbfilemgr.h"
#include "frame/kdbcompressmgr.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "local/kdbschemaoperations.h"
#include "local/kdbsqlconfig.h"
#include "local/kdbsqlconfigread.h"
#include "local/kdbstatementprogress.h"
#include "manager/kdbenginemgr.h"
#include "manager/kdbsettings.h"
#include "sql/kdbparsedef.h"
#include "storage/kdbbackupfile.h"
#include "storage/kdbtablefile.h"
#include "tables/kdbtablemanagers.h"

namespace kdb {

namespace {

constexpr std::string_view kJournalExtension = ".KDBRst";

[[noreturn]] void RaiseRestore(const std::string& database, const std::string& text) {
  RaiseError(emRestore, {"database", database, text});
}

void WriteJournal(TKDBFileManager& files, const std::string& name, const std::vector<std::string>& paths) {
  std::unique_ptr<TKDBFileStream> stream = files.CreateFile(name, true, false, false);
  const auto count = static_cast<int32_t>(paths.size());
  stream->Write(&count, sizeof count);
  for (const std::string& path : paths) {
    const auto length = static_cast<int32_t>(path.size());
    stream->Write(&length, sizeof length);
    stream->Write(path.data(), length);
  }
  stream->Flush();
}

// The paths of a journal; nothing when it is short or a count or length does not fit its size.
std::optional<std::vector<std::string>> ReadJournal(TKDBFileManager& files, const std::string& name) {
  std::unique_ptr<TKDBFileStream> stream = files.OpenFile(name, false, false, true);
  const int64_t size = stream->GetSize();
  int32_t count = 0;
  if (size < static_cast<int64_t>(sizeof count) || stream->Read(&count, sizeof count) != sizeof count) {
    return std::nullopt;
  }
  // Every entry takes at least its length: the count is checked against the size before use.
  if (count < 0 || count > (size - stream->GetPosition()) / 4) return std::nullopt;
  std::vector<std::string> paths;
  for (int32_t i = 0; i < count; ++i) {
    int32_t length = 0;
    if (stream->Read(&length, sizeof length) != sizeof length) return std::nullopt;
    if (length < 0 || length > size - stream->GetPosition()) return std::nullopt;
    std::string path(static_cast<size_t>(length), '\0');
    if (length > 0 && stream->Read(path.data(), length) != length) return std::nullopt;
    paths.push_back(std::move(path));
  }
  return paths;
}

std::string OldCopyOf(const std::string& path) { return path + std::string(kReplacedFileExtension); }

// Puts back the ".Old" copy of every path that has one.
void PutBackOldCopies(TKDBFileManager& files, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const std::string old_copy = OldCopyOf(path);
    if (!files.FileExists(old_copy)) continue;
    if (files.FileExists(path)) files.DeleteFile(path);
    files.RenameFile(old_copy, path);
  }
}

void DeleteOldCopies(TKDBFileManager& files, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (files.FileExists(OldCopyOf(path))) files.DeleteFile(OldCopyOf(path));
  }
}

struct TRestoreRequest {
  std::string database;
  std::string backup;
  std::string store;
  std::vector<std::string> tables;  // empty: every table the backup holds
  bool include_catalog = false;
};

struct TRestoredTable {
  TKDBTableDescription description;
  int64_t offset = 0;
};

}  // namespace

std::string RestoreJournalName(const std::string& folder, const TKDBEngineManagerSettings& settings) {
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  return base + settings.CatalogName() + std::string(kJournalExtension);
}

void RecoverRestore(TKDBFileManager& files, const std::string& journal) {
  if (!files.FileExists(journal)) return;
  if (const auto paths = ReadJournal(files, journal)) PutBackOldCopies(files, *paths);
  files.DeleteFile(journal);
}

void RestoreDatabaseStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement) {
  TRestoreRequest request;
  request.database = sqlconfig::ValueText(statement.Child(kBackupDatabase));
  request.backup = sqlconfig::ValueText(statement.Child(kBackupName));
  request.store = sqlconfig::ValueText(statement.Child(kBackupStore));
  request.tables = sqlconfig::Names(statement.Child(kBackupTables));
  const TKDBExprToken* options = statement.Child(kBackupOptions);
  request.include_catalog =
      sqlconfig::HasOption(options, "INCLUDE CATALOG") || sqlconfig::HasOption(options, "INCLUDE CATALOG ONLY");
  const std::string operation = "RESTORE DATABASE " + request.database;
  TKDBLocalSessionManager& session = database.Session();
  database.CheckNoTransaction(operation);
  session.ReadingConfiguration([&] { session.CheckPrivilege(*database.Database(), pkRestore, operation); });
  // The statement works on the database it was prepared in; another name would be a silent mistake.
  if (!SameText(request.database, database.DatabaseName())) {
    RaiseRestore(request.database, "The statement must be run in the database " + request.database);
  }
  const std::string& name = database.DatabaseName();
  if (request.include_catalog && !request.tables.empty()) {
    RaiseRestore(name, "Restoration of individual tables is not permitted when also restoring the database catalog");
  }
  if (request.include_catalog) RaiseStatementNotSupported(statement);

  const std::string folder = LocalStoreFolder(session, request.store, operation);
  const TKDBEngineManagerSettings& settings = session.EngineManager().Settings();
  TKDBFileManager& store_files = session.EngineManager().StoreFileManager();
  const std::string backup_path = folder + request.backup + settings.BackupExtension();
  if (!store_files.FileExists(backup_path)) RaiseError(emNotExistsIn, {"file", request.backup, "store", request.store});
  std::unique_ptr<TKDBFileStream> source = store_files.OpenFile(backup_path, false, false, true);
  TKDBBackupHeader header;
  if (!header.Read(*source)) RaiseRestore(name, "Error reading the header from the backup");
  if (!(header.signature == settings.SignatureDigest())) RaiseRestore(name, "Invalid backup header signature");

  // Which tables come back, each checked against the catalog before anything changes.
  std::vector<TRestoredTable> restored;
  database.ReadCatalog(operation, [&](TKDBSchema& schema) {
    for (const std::string& wanted : request.tables) schema.FindTable(wanted, session.CurrentUser(), true);
    for (const TKDBBackupTableEntry& entry : header.tables) {
      const TKDBBaseTable* table = schema.FindTable(entry.name);
      if (table == nullptr || table->Temporary()) continue;
      if (!request.tables.empty()) {
        bool named = false;
        for (const std::string& wanted : request.tables) named = named || SameText(wanted, table->Name());
        if (!named) continue;
      }
      TRestoredTable item{database.TableManagers().Describe(table->Name()), entry.offset};
      if (static_cast<int32_t>(item.description.storage.layout.structure_number) != entry.structure_number) {
        RaiseRestore(name, "The table " + table->Name() +
                               " version in the backup does not match the version in the database catalog");
      }
      restored.push_back(std::move(item));
    }
  });

  TKDBFileManager& files = database.Files();
  const std::string journal = RestoreJournalName(database.DatabaseFolder(), settings);
  std::vector<std::string> paths;
  TKDBStatementProgress reporter(session);
  TKDBCompressionManager compression;
  TKDBBackupProgress progress;
  for (const TKDBBackupTableEntry& entry : header.tables) progress.total += entry.size;
  bool journaled = false;
  bool complete = true;
  // Holds every restored table exclusively (nested) while its files change.
  std::function<void(size_t)> hold = [&](size_t at) {
    if (at < restored.size()) {
      database.TableManagers().WithExclusive(restored[at].description, [&](TKDBTableManager&) { hold(at + 1); });
      return;
    }
    for (TRestoredTable& table : restored) {
      TKDBTableStorage& storage = table.description.storage;
      storage.held_exclusive = true;
      storage.session = &reporter;
      for (auto& file : BackupTableFiles(storage)) {
        file->OpenFile();
        file->KeepOldCopy();
        file->Close();
        paths.push_back(file->FileName());
      }
    }
    WriteJournal(files, journal, paths);
    journaled = true;
    for (TRestoredTable& table : restored) {
      source->SetPosition(table.offset);
      for (auto& file : BackupTableFiles(table.description.storage)) {
        file->OpenFile();
        const bool done = file->Restore(*source, compression, header.compression_level > 0, progress);
        file->Close();
        if (!done) {
          complete = false;
          return;
        }
      }
    }
  };
  // The catalog's update lock keeps a session that opens the database from recovering the journal of
  // this running restore.
  TKDBDatabaseCatalog& catalog = database.DatabaseCatalog();
  catalog.BeginUpdate();
  try {
    hold(0);
    if (!complete) RaiseRestore(name, "The restore was stopped");
    // The restore is complete once its journal is gone.
    files.DeleteFile(journal);
  } catch (...) {
    try {
      PutBackOldCopies(files, paths);
      if (journaled) files.DeleteFile(journal);
    } catch (...) {
      // The journal stays: the next open puts the copies back.
    }
    catalog.CancelUpdate();
    throw;
  }
  catalog.CancelUpdate();
  DeleteOldCopies(files, paths);
}

}  // namespace kdb
