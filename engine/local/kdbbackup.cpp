// BACKUP DATABASE into a local store: the tables' transaction locks hold writers off while the
// tables' files are written, chunk by chunk, into "<backup>.Tmp" in the store's folder; the header is
// written first with offsets 0 and again at the end with the real ones, and the file then takes the
// backup's name (an earlier backup of that name stays whole until then).
#include <memory>
#include <string>
#include <vector>

#include "catalog/kdbcatalog.h"
#include "config/kdbconfig.h"
#include "config/kdbprivilege.h"
#include "files/kdbfilemgr.h"
#include "files/kdblockmgr.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdbcompressmgr.h"
#include "frame/kdbdatetime.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "local/kdbschemaoperations.h"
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

// The backup is written under this name and takes its real name only once it is complete.
constexpr std::string_view kTemporaryExtension = ".Tmp";

// Code 1300, with 'database' and the name filling the template's first two placeholders and text
// as the reason.
[[noreturn]] void RaiseBackup(const std::string& database, const std::string& text) {
  RaiseError(emBackup, {"database", database, text});
}

// Level is 0 when no compression option is given; include_catalog is always true when catalog_only
// is.
struct TBackupRequest {
  std::string database;
  std::string backup;
  std::string store;
  std::vector<std::string> tables;  // empty: every table
  std::string description;
  int32_t level = 0;
  bool include_catalog = false;
  bool catalog_only = false;
};

// Missing options give an empty description and level 0; 'INCLUDE CATALOG ONLY' sets both catalog
// flags by itself.
TBackupRequest RequestOf(const TKDBExprToken& statement) {
  TBackupRequest request;
  request.database = sqlconfig::ValueText(statement.Child(kBackupDatabase));
  request.backup = sqlconfig::ValueText(statement.Child(kBackupName));
  request.store = sqlconfig::ValueText(statement.Child(kBackupStore));
  request.tables = sqlconfig::Names(statement.Child(kBackupTables));
  const TKDBExprToken* options = statement.Child(kBackupOptions);
  request.description = sqlconfig::TextOption(options, kOptionDescription).value_or("");
  request.level = sqlconfig::IntegerOption(options, kOptionCompression).value_or(0);
  request.catalog_only = sqlconfig::HasOption(options, "INCLUDE CATALOG ONLY");
  request.include_catalog = request.catalog_only || sqlconfig::HasOption(options, "INCLUDE CATALOG");
  return request;
}

}  // namespace

// Resolves the store while reading the configuration, requiring a logged-in user and refusing a
// remote store through StoreError, then makes sure the folder exists outside that read, creating
// it if needed. A folder that neither exists nor can be created raises code 401 with the folder as
// the reason.
std::string LocalStoreFolder(TKDBLocalSessionManager& session, const std::string& store_name,
                             const std::string& operation) {
  std::string folder;
  session.ReadingConfiguration([&] {
    TKDBUser& user = session.CheckedCurrentUser(operation);
    TKDBStore& store = *session.Config()->Stores().FindForUser(store_name, user, true);
    if (store.Settings().store_type == stRemoteStore) session.StoreError(store.Name(), std::string(kReasonRemoteStore));
    folder = store.Settings().path;
  });
  // Ends the folder with '/' so file names can be appended: 'backups' becomes 'backups/'. An empty
  // path stays empty.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  TKDBFileManager& files = session.EngineManager().StoreFileManager();
  if (!files.DirectoryExists(folder) && !files.CreateDirectory(folder)) {
    RaiseError(emPathNotExists, {"store", store_name, folder});
  }
  return folder;
}

// Runs its checks before any file is touched, in this order: no open transaction, the backup
// privilege, the statement's database name against the current one, the compression level, the
// store folder. A failure among them leaves no temporary file and no transaction.
void BackupDatabaseStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement) {
  const TBackupRequest request = RequestOf(statement);
  const std::string operation = "BACKUP DATABASE " + request.database;
  TKDBLocalSessionManager& session = database.Session();
  // The statement opens its own transaction below and ends it with Rollback, so it cannot run
  // inside one.
  database.CheckNoTransaction(operation);
  session.ReadingConfiguration([&] { session.CheckPrivilege(*database.Database(), pkBackup, operation); });
  // The statement works on the database it was prepared in; another name would be a silent mistake.
  if (!SameText(request.database, database.DatabaseName())) {
    RaiseBackup(request.database, "The statement must be run in the database " + request.database);
  }
  if (request.level < 0 || request.level > TKDBCompressionManager::kMaxLevel) {
    RaiseBackup(database.DatabaseName(), "Invalid compression level");
  }
  const std::string folder = LocalStoreFolder(session, request.store, operation);
  TKDBFileManager& store_files = session.EngineManager().StoreFileManager();
  const std::string temporary = folder + request.backup + std::string(kTemporaryExtension);
  // With folder 'bk/' and backup 'Mon', the file is written as 'bk/Mon.Tmp' and renamed to
  // 'bk/Mon' followed by the configured backup extension.
  const std::string final_name = folder + request.backup + session.EngineManager().Settings().BackupExtension();

  // The transaction locks of the tables: writers of other sessions wait until the backup ends.
  std::vector<std::string> locked_tables = request.catalog_only ? std::vector<std::string>{} : request.tables;
  // Waits for the locks without a time limit, so a long writer in another session delays the
  // backup rather than failing it.
  database.StartTransaction(locked_tables, TKDBLockManager::kNoTimeout);
  std::unique_ptr<TKDBFileStream> target;
  bool written = false;
  try {
    TKDBBackupHeader header;
    header.signature = session.EngineManager().Settings().SignatureDigest();
    header.description = request.description;
    header.database_name = database.DatabaseName();
    header.database_path = database.DatabaseFolder();
    header.created_on = NowTimestamp();
    header.config_name = session.EngineManager().Settings().ConfigName();
    header.compression_level = request.level;
    header.includes_catalog = request.include_catalog;
    std::vector<std::string> names;
    // The catalog bytes and the table names are taken under one catalog read, so both describe the
    // same schema. Named tables are looked up for the current user, and a temporary one stops the
    // backup with code 1300.
    database.ReadCatalog(operation, [&](TKDBSchema& schema) {
      if (request.include_catalog) {
        TKDBMemoryStream catalog;
        database.Catalog().WriteToStream(catalog, false);
        header.catalog.assign(catalog.Data(), catalog.Data() + catalog.GetSize());
      }
      // Leaves names empty, so the header lists no tables and no table data is written.
      if (request.catalog_only) return;
      if (request.tables.empty()) {
        for (int32_t i = 0; i < schema.BaseTables().Count(); ++i) names.push_back(schema.BaseTables().At(i).Name());
      } else {
        for (const std::string& name : request.tables) {
          const TKDBBaseTable* table = schema.FindTable(name, session.CurrentUser(), true);
          if (table->Temporary()) RaiseBackup(database.DatabaseName(), "Temporary tables cannot be backed up");
          names.push_back(table->Name());
        }
      }
    });
    std::vector<TKDBTableDescription> descriptions;
    TKDBBackupProgress progress;
    // Summing every table's size before any data is written gives the total that the per-file
    // backups report progress against.
    for (const std::string& name : names) {
      descriptions.push_back(database.TableManagers().Describe(name));
      TKDBBackupTableEntry entry;
      entry.name = name;
      entry.structure_number = static_cast<int32_t>(descriptions.back().storage.layout.structure_number);
      entry.size = BackupTableFilesSize(descriptions.back().storage);
      progress.total += entry.size;
      header.tables.push_back(std::move(entry));
    }

    // The header goes first with every table offset still 0 so the data follows it; it is written
    // again at position 0 once the offsets are known.
    target = store_files.CreateFile(temporary, true, false, false);
    if (!header.Write(*target)) RaiseBackup(database.DatabaseName(), "Error writing the header to the backup");
    TKDBStatementProgress reporter(session);
    TKDBCompressionManager compression;
    bool stopped = false;
    for (size_t i = 0; i < descriptions.size() && !stopped; ++i) {
      TKDBTableStorage& storage = descriptions[i].storage;
      storage.session = &reporter;
      // Each table's data starts where the previous table's files ended.
      header.tables[i].offset = target->GetPosition();
      for (std::unique_ptr<TKDBTableFileManager>& file : BackupTableFiles(storage)) {
        file->OpenFile();
        // A false result ends both loops without an exception: the header is not rewritten, the
        // file is not renamed and the temporary file is deleted below, so the statement returns
        // with no backup written.
        const bool done = file->Backup(*target, compression, request.level, progress);
        file->Close();
        if (!done) {
          stopped = true;
          break;
        }
      }
    }
    if (!stopped) {
      target->SetPosition(0);
      if (!header.Write(*target)) RaiseBackup(database.DatabaseName(), "Error writing the header to the backup");
      target->Flush();
      // Closes the file before the delete and rename, leaving nothing for the catch or the end to
      // close.
      target.reset();
      // An earlier backup of the same name is removed only now, after the new file is complete.
      if (store_files.FileExists(final_name)) store_files.DeleteFile(final_name);
      store_files.RenameFile(temporary, final_name);
      written = true;
    }
  } catch (...) {
    // On any failure the file is closed, the temporary file removed and the transaction rolled
    // back; errors from that cleanup are dropped so the original exception is the one rethrown.
    target.reset();
    try {
      if (store_files.FileExists(temporary)) store_files.DeleteFile(temporary);
      database.Rollback();
    } catch (...) {
      // The backup's own failure is the one to report.
    }
    throw;
  }
  target.reset();
  if (!written && store_files.FileExists(temporary)) store_files.DeleteFile(temporary);
  // The backup changes nothing, so Rollback serves only to end the transaction taken on the
  // tables.
  database.Rollback();
}

}  // namespace kdb
