// RESTORE DATABASE from a local store, and the restore journal that puts a database back as it was
// when a restore stopped half-way.
//
// Every check (header, signature, catalog, table versions) runs before any file changes, under the
// catalog's update lock, which the restore holds to its end. With INCLUDE CATALOG the backup's catalog
// replaces the one in memory first, and the tables are found and checked in it. The restored tables
// are then held exclusively together (the files of a table the database did not have are made
// empty; a table whose files have a BLOB file where the backup's structure has no LOB columns, or
// lack one where it has, is refused before anything changes); each file gets a copy (file name + ".Old"), and so does the catalog file when it is
// restored (catalog file + ".Rst"), before the journal is written; the backup is read into the files
// in place, the catalog is committed, and only then the journal goes and the copies with it. A failure
// puts the copies back; a killed process leaves the journal, and the next open of the database puts
// them back, so that the catalog and the tables are either all restored or all as they were.
//
// Journal (catalog name + ".KDBRst" in the database's folder): int32 count, then that many strings
// (int32 length + bytes), the paths of the files whose ".Old" copy is the state to go back to; then,
// when the catalog is restored, one more string: the catalog file's path. The catalog file stays open
// in every session that uses the database, so its copy is written back into it in place (header
// zeroed first and written last, as every rewrite of it does) rather than renamed over it, and only
// when the restored catalog was committed.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/kdbcatalog.h"
#include "catalog/kdbcatalogfile.h"
#include "config/kdbconfigfile.h"
#include "config/kdbprivilege.h"
#include "files/kdbfilemgr.h"
#include "frame/kdbcompressmgr.h"
#include "frame/kdberror.h"
#include "frame/kdbcommon/kdbmemorystream.h"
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
#include "tables/kdbtablemgr.h"
#include "tables/kdbtablemanagers.h"

namespace kdb {

namespace {

constexpr std::string_view kJournalExtension = ".KDBRst";
constexpr std::string_view kCatalogCopyExtension = ".Rst";

[[noreturn]] void RaiseRestore(const std::string& database, const std::string& text) {
  RaiseError(emRestore, {"database", database, text});
}

// The journal's content: the table files' paths and the catalog file's (empty when not restored).
struct TJournal {
  std::vector<std::string> paths;
  std::string catalog;
};

void WriteString(TKDBFileStream& stream, const std::string& text) {
  const auto length = static_cast<int32_t>(text.size());
  stream.Write(&length, sizeof length);
  stream.Write(text.data(), length);
}

void WriteJournal(TKDBFileManager& files, const std::string& name, const TJournal& journal) {
  std::unique_ptr<TKDBFileStream> stream = files.CreateFile(name, true, false, false);
  const auto count = static_cast<int32_t>(journal.paths.size());
  stream->Write(&count, sizeof count);
  for (const std::string& path : journal.paths) WriteString(*stream, path);
  if (!journal.catalog.empty()) WriteString(*stream, journal.catalog);
  stream->Flush();
}

// One string of a journal; nothing when its length does not fit what is left of the file.
std::optional<std::string> ReadString(TKDBFileStream& stream, int64_t size) {
  int32_t length = 0;
  if (stream.Read(&length, sizeof length) != sizeof length) return std::nullopt;
  if (length < 0 || length > size - stream.GetPosition()) return std::nullopt;
  std::string text(static_cast<size_t>(length), '\0');
  if (length > 0 && stream.Read(text.data(), length) != length) return std::nullopt;
  return text;
}

// The content of a journal; nothing when it is short or a count or length does not fit its size.
std::optional<TJournal> ReadJournal(TKDBFileManager& files, const std::string& name) {
  std::unique_ptr<TKDBFileStream> stream = files.OpenFile(name, false, false, true);
  const int64_t size = stream->GetSize();
  int32_t count = 0;
  if (size < static_cast<int64_t>(sizeof count) || stream->Read(&count, sizeof count) != sizeof count) {
    return std::nullopt;
  }
  // Every entry takes at least its length: the count is checked against the size before use.
  if (count < 0 || count > (size - stream->GetPosition()) / 4) return std::nullopt;
  TJournal journal;
  for (int32_t i = 0; i < count; ++i) {
    std::optional<std::string> path = ReadString(*stream, size);
    if (!path) return std::nullopt;
    journal.paths.push_back(std::move(*path));
  }
  if (stream->GetPosition() < size) {
    std::optional<std::string> catalog = ReadString(*stream, size);
    if (!catalog) return std::nullopt;
    journal.catalog = std::move(*catalog);
  }
  return journal;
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

// The copy of the catalog file a restore keeps (the catalog's own ".Old" is its backup of the last
// rewrite, which the commit of the restored catalog replaces).
std::string CatalogCopyOf(const std::string& path) { return path + std::string(kCatalogCopyExtension); }

// Reads the whole file `name`.
std::vector<uint8_t> ReadWhole(TKDBFileManager& files, const std::string& name) {
  std::unique_ptr<TKDBFileStream> stream = files.OpenFile(name, false, false, true);
  const int64_t size = stream->GetSize();
  if (size > INT32_MAX) RaiseError(emRestore, {"catalog", name, "Error reading the file " + name});
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  stream->SetPosition(0);
  if (size > 0 && stream->Read(bytes.data(), static_cast<int32_t>(size)) != size) {
    RaiseError(emRestore, {"catalog", name, "Error reading the file " + name});
  }
  return bytes;
}

// The catalog file's copy, made before the journal names it.
void KeepCatalogCopy(TKDBFileManager& files, const std::string& path) {
  const std::vector<uint8_t> bytes = ReadWhole(files, path);
  std::unique_ptr<TKDBFileStream> target = files.CreateFile(CatalogCopyOf(path), false, false, false);
  target->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  target->Flush();
}

// Writes the catalog's copy back into the catalog file when the restored catalog was committed (the
// file differs from the copy), then deletes the copy. The header is zeroed first and written last, as
// in every rewrite of the catalog: a catalog read meanwhile (or after a kill) takes the catalog's own
// backup instead, which the commit of the restored catalog made of the same old content.
void PutBackCatalog(TKDBFileManager& files, const std::string& path) {
  const std::string copy = CatalogCopyOf(path);
  if (!files.FileExists(copy)) return;
  const std::vector<uint8_t> old_content = ReadWhole(files, copy);
  if (ReadWhole(files, path) != old_content) {
    const size_t header = std::min<size_t>(old_content.size(), TKDBConfigFileHeader::kSize);
    const std::vector<uint8_t> zero(header, 0);
    std::unique_ptr<TKDBFileStream> target = files.OpenFile(path, false, false, false);
    target->SetSize(0);
    target->SetPosition(0);
    target->Write(zero.data(), static_cast<int32_t>(header));
    target->Write(old_content.data() + header, static_cast<int32_t>(old_content.size() - header));
    target->Flush();
    target->SetPosition(0);
    target->Write(old_content.data(), static_cast<int32_t>(header));
    target->Flush();
  }
  files.DeleteFile(copy);
}

struct TRestoreRequest {
  std::string database;
  std::string backup;
  std::string store;
  std::vector<std::string> tables;  // empty: every table the backup holds
  bool include_catalog = false;
  bool catalog_only = false;
};

struct TRestoredTable {
  TKDBTableDescription description;
  int64_t offset = 0;
  bool made = false;  // the database had no files for the table: they were made for the restore
};

// Replaces the catalog in memory by the backup's (the update commits it to the file). The catalog is
// marked modified first, so that cancelling the update reads the file again even when the backup's
// catalog could not be read whole.
void LoadBackupCatalog(TKDBDatabaseCatalog& catalog, const std::vector<uint8_t>& bytes) {
  catalog.Catalog().MarkModified();
  TKDBMemoryStream stream;
  stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
  catalog.Catalog().ReadFromStream(stream);
  catalog.Catalog().Validate();
  catalog.Catalog().MarkModified();
}

// Deletes the files made for tables the database did not have.
void DeleteMadeFiles(std::vector<TRestoredTable>& restored) {
  for (TRestoredTable& table : restored) {
    if (!table.made) continue;
    TKDBTableStorage& storage = table.description.storage;
    for (auto& file : BackupTableFiles(storage)) {
      if (storage.files->FileExists(file->FileName())) storage.files->DeleteFile(file->FileName());
    }
  }
}

}  // namespace

std::string RestoreJournalName(const std::string& folder, const TKDBEngineManagerSettings& settings) {
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  return base + settings.CatalogName() + std::string(kJournalExtension);
}

void RecoverRestore(TKDBFileManager& files, const std::string& journal) {
  if (!files.FileExists(journal)) return;
  if (const auto content = ReadJournal(files, journal)) {
    PutBackOldCopies(files, content->paths);
    if (!content->catalog.empty()) PutBackCatalog(files, content->catalog);
  }
  files.DeleteFile(journal);
}

void RestoreDatabaseStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement) {
  TRestoreRequest request;
  request.database = sqlconfig::ValueText(statement.Child(kBackupDatabase));
  request.backup = sqlconfig::ValueText(statement.Child(kBackupName));
  request.store = sqlconfig::ValueText(statement.Child(kBackupStore));
  request.tables = sqlconfig::Names(statement.Child(kBackupTables));
  const TKDBExprToken* options = statement.Child(kBackupOptions);
  request.catalog_only = sqlconfig::HasOption(options, "INCLUDE CATALOG ONLY");
  request.include_catalog = request.catalog_only || sqlconfig::HasOption(options, "INCLUDE CATALOG");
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

  const std::string folder = LocalStoreFolder(session, request.store, operation);
  const TKDBEngineManagerSettings& settings = session.EngineManager().Settings();
  TKDBFileManager& store_files = session.EngineManager().StoreFileManager();
  const std::string backup_path = folder + request.backup + settings.BackupExtension();
  if (!store_files.FileExists(backup_path)) RaiseError(emNotExistsIn, {"file", request.backup, "store", request.store});
  std::unique_ptr<TKDBFileStream> source = store_files.OpenFile(backup_path, false, false, true);
  TKDBBackupHeader header;
  if (!header.Read(*source)) RaiseRestore(name, "Error reading the header from the backup");
  if (!(header.signature == settings.SignatureDigest())) RaiseRestore(name, "Invalid backup header signature");
  if (request.include_catalog && !header.includes_catalog) {
    RaiseRestore(name, "Cannot restore the catalog, the backup does not contain a catalog");
  }

  // The catalog's update lock, held to the end, keeps a session that opens the database from
  // recovering the journal of this running restore, and carries the restored catalog.
  TKDBDatabaseCatalog& catalog = database.DatabaseCatalog();
  TKDBFileManager& files = database.Files();
  const std::string journal = RestoreJournalName(database.DatabaseFolder(), settings);
  TJournal kept;
  std::vector<TRestoredTable> restored;
  bool updating = true;
  bool journaled = false;
  catalog.BeginUpdate();
  try {
    if (request.include_catalog) LoadBackupCatalog(catalog, header.catalog);
    // Which tables come back, each checked against the (restored) catalog before any file changes.
    database.ReadCatalog(operation, [&](TKDBSchema& schema) {
      for (const std::string& wanted : request.tables) schema.FindTable(wanted, session.CurrentUser(), true);
      for (const TKDBBackupTableEntry& entry : header.tables) {
        if (request.catalog_only) break;
        const TKDBBaseTable* table = schema.FindTable(entry.name);
        if (table == nullptr || table->Temporary()) continue;
        if (!request.tables.empty()) {
          bool named = false;
          for (const std::string& wanted : request.tables) named = named || SameText(wanted, table->Name());
          if (!named) continue;
        }
        TRestoredTable item{database.TableManagers().Describe(table->Name()), entry.offset};
        // The files may still have the structure the restored catalog replaces.
        item.description.storage.repairing = request.include_catalog;
        if (static_cast<int32_t>(item.description.storage.layout.structure_number) != entry.structure_number) {
          RaiseRestore(name, "The table " + table->Name() +
                                 " version in the backup does not match the version in the database catalog");
        }
        restored.push_back(std::move(item));
      }
    });
    // A table of the restored catalog that the database lacks gets empty files to restore into. The
    // backup holds a BLOB file's data exactly when the restored structure has LOB columns: files of
    // another structure without (or with) a BLOB file cannot take it.
    for (TRestoredTable& table : restored) {
      TKDBTableStorage& storage = table.description.storage;
      if (!files.FileExists(storage.FileName(tfRows))) {
        table.made = true;
        TKDBTableManager::CreateFiles(storage);
      } else if (TKDBTableManager::LayoutHasLobColumns(storage.layout) != files.FileExists(storage.FileName(tfBlobs))) {
        RaiseRestore(name, "The files of the table " + storage.layout.table_name +
                               " do not match its structure in the backup");
      }
    }

    TKDBStatementProgress reporter(session);
    TKDBCompressionManager compression;
    TKDBBackupProgress progress;
    for (const TKDBBackupTableEntry& entry : header.tables) progress.total += entry.size;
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
          kept.paths.push_back(file->FileName());
        }
      }
      if (request.include_catalog) {
        KeepCatalogCopy(files, catalog.Manager().FileName());
        kept.catalog = catalog.Manager().FileName();
      }
      WriteJournal(files, journal, kept);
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
      // The catalog goes in last, still inside the journal: a kill before the journal is deleted puts
      // the old catalog back with the old tables.
      if (request.include_catalog) {
        catalog.CommitUpdate();
        updating = false;
      }
    };
    hold(0);
    if (!complete) RaiseRestore(name, "The restore was stopped");
    // The restore is complete once its journal is gone.
    files.DeleteFile(journal);
  } catch (...) {
    try {
      PutBackOldCopies(files, kept.paths);
      if (!kept.catalog.empty()) PutBackCatalog(files, kept.catalog);
      if (journaled) files.DeleteFile(journal);
      DeleteMadeFiles(restored);
    } catch (...) {
      // The journal stays: the next open puts the copies back.
    }
    try {
      if (updating) {
        catalog.CancelUpdate();
      } else {
        // Committed, then put back: the catalog is read from its file again.
        catalog.Refresh();
      }
    } catch (...) {
      // The restore's own failure is the one to report.
    }
    throw;
  }
  if (updating) catalog.CancelUpdate();
  // The session's table managers were made from the catalog as it was.
  if (request.include_catalog) database.TableManagers().Renew();
  DeleteOldCopies(files, kept.paths);
  if (!kept.catalog.empty()) files.DeleteFile(CatalogCopyOf(kept.catalog));
}

}  // namespace kdb
