// Tables and indexes created and dropped through the database manager, and the files that go with
// them.
#include "local/kdbdatabasetables.h"

#include <unistd.h>

#include <algorithm>

#include "catalog/kdbcatalogfile.h"
#include "catalog/kdbcatalogstorage.h"
#include "config/kdbconfig.h"
#include "config/kdbprivilege.h"
#include "files/kdbfilemgr.h"
#include "files/kdblockmgr.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "local/kdbstatementframe.h"
#include "manager/kdbenginemgr.h"
#include "manager/kdbsettings.h"

namespace kdb {

namespace {

constexpr TKDBTableFileKind kFileKinds[] = {tfRows, tfIndexes, tfBlobs, tfPublishedUpdates};

std::string WithDelimiter(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

}  // namespace

TKDBTableStorage TableStorageOf(const TKDBBaseTable& table, const TKDBEngineManagerSettings& settings,
                                TKDBFileManager& files, const std::string& folder) {
  TKDBTableStorage storage;
  storage.layout = StorageLayoutOf(table);
  storage.settings = StorageSettingsOf(settings);
  storage.files = &files;
  storage.folder = WithDelimiter(folder);
  return storage;
}

void DeleteTableFiles(TKDBTableStorage& storage) {
  for (TKDBTableFileKind kind : kFileKinds) {
    const std::string name = storage.FileName(kind);
    if (storage.files->FileExists(name)) storage.files->DeleteFile(name);
  }
}

void CreateTableFiles(TKDBTableStorage& storage) {
  // Files of this name belong to no table of the catalog: a creation or a drop that stopped half-way.
  DeleteTableFiles(storage);
  TKDBRowsetManager rows(storage);
  rows.CreateFile();
  rows.Close();
}

TKDBTemporaryTableFiles::TKDBTemporaryTableFiles(TKDBTableStorage table_storage)
    : storage(std::move(table_storage)), rows(std::make_unique<TKDBRowsetManager>(storage)) {}

TKDBTemporaryTableFiles::~TKDBTemporaryTableFiles() {
  try {
    rows->Close();
  } catch (...) {
    // A temporary file that cannot be closed cleanly is deleted with its stream all the same.
  }
}

// ----- The database manager's table operations -----

TKDBSchema& TKDBLocalDatabaseManager::OpenSchema(const std::string& operation) const {
  if (!IsOpen()) RaiseError(emMustBeOpen, {"database", name_, operation});
  return Catalog().DefaultSchema();
}

void TKDBLocalDatabaseManager::CheckCatalogChange(int32_t privilege, const std::string& operation) {
  if (read_only_) RaiseError(emReadOnly, {"database", name_, operation});
  session_.ReadingConfiguration([&] {
    TKDBDatabaseContainer* database = Database();
    if (database == nullptr) RaiseError(emNotExists, {"database", name_});
    session_.CheckPrivilege(*database, privilege, operation);
  });
}

void TKDBLocalDatabaseManager::UpdateCatalog(const std::function<void()>& change, const std::function<void()>& undo) {
  catalog_->BeginUpdate();
  try {
    change();
    catalog_->CommitUpdate();
  } catch (...) {
    // The first failure is the one to report: the file is read again by the next update.
    try {
      if (undo) undo();
    } catch (...) {
    }
    try {
      catalog_->CancelUpdate();
    } catch (...) {
    }
    throw;
  }
}

std::string TKDBLocalDatabaseManager::TemporaryFolder() const {
  const std::string base = session_.Settings().TempTablesPath();
  return WithDelimiter(base) + "KDBTemp" + std::to_string(getpid()) + "_" + std::to_string(session_.SessionID()) +
         "_" + std::to_string(Handle()) + "/";
}

TKDBBaseTable& TKDBLocalDatabaseManager::CreateTable(const std::string& name,
                                                     const std::function<void(TKDBBaseTable&)>& prepare,
                                                     bool temporary) {
  const std::string operation = (temporary ? "CREATE TEMPORARY TABLE " : "CREATE TABLE ") + name;
  TKDBSchema& schema = OpenSchema(operation);
  // The current user creates the table and holds the default privileges on it (and so sees it).
  const auto create = [&] {
    const std::string creator = session_.CheckedCurrentUser(operation).Name();
    TKDBBaseTable& table = schema.CreateTable(
        name,
        [&](TKDBBaseTable& created) {
          if (prepare) prepare(created);
          created.SetCreator(creator);
        },
        temporary);
    GrantDefaultPrivileges(*session_.Config(), table, creator, false);
    return &table;
  };
  if (temporary) {
    TKDBBaseTable* table = create();
    try {
      const std::string folder = TemporaryFolder();
      if (!files_->CreateDirectory(folder)) RaiseError(emPathNotExists, {"database", name_, folder});
      auto files =
          std::make_unique<TKDBTemporaryTableFiles>(TableStorageOf(*table, session_.Settings(), *files_, folder));
      files->rows->CreateFile();
      temporary_files_.push_back(std::move(files));
    } catch (...) {
      schema.DropTableOrView(name);
      throw;
    }
    return *table;
  }
  CheckCatalogChange(pkCreate, operation);
  TKDBTableStorage storage;
  bool files_made = false;
  UpdateCatalog(
      [&] {
        storage = TableStorageOf(*create(), session_.Settings(), *files_, folder_);
        CreateTableFiles(storage);
        files_made = true;
      },
      [&] {
        if (files_made) DeleteTableFiles(storage);
      });
  return *schema.FindTable(name);
}

void TKDBLocalDatabaseManager::DropTable(const std::string& name) {
  const std::string operation = "DROP TABLE " + name;
  TKDBSchema& schema = OpenSchema(operation);
  if (TKDBBaseTable* table = schema.FindTable(name); table != nullptr && table->Temporary()) {
    schema.DropTableOrView(name);
    auto files = std::find_if(temporary_files_.begin(), temporary_files_.end(),
                              [&](const auto& held) { return SameText(held->storage.layout.table_name, name); });
    if (files != temporary_files_.end()) temporary_files_.erase(files);
    return;
  }
  CheckCatalogChange(pkDrop, operation);
  TKDBTableStorage storage;
  // The table's place in the lock file, held exclusively (no other session has the table open) until
  // its files are gone; a stand-in holds it, since the catalog object goes with the drop.
  std::unique_ptr<TKDBNamedLockable> held;
  const auto release = [&] {
    if (held != nullptr && held->HoldsOwn(lkExclusive)) lock_manager_->UnlockObject(*held, lkExclusive);
  };
  UpdateCatalog(
      [&] {
        TKDBBaseTable* table = schema.FindTable(name, session_.CurrentUser(), true);
        storage = TableStorageOf(*table, session_.Settings(), *files_, folder_);
        held = std::make_unique<TKDBNamedLockable>("table", table->Name(), table->LockRegions(), lockable_.get());
        lock_manager_->LockObject(*held, lkExclusive);
        schema.DropTableOrView(name);
      },
      release);
  // The catalog no longer knows the table: files that a failure here leaves behind are replaced by the
  // next table of that name.
  try {
    DeleteTableFiles(storage);
  } catch (...) {
    release();
    throw;
  }
  release();
}

TKDBIndex& TKDBLocalDatabaseManager::CreateIndex(const std::string& table, const std::string& name,
                                                 const std::vector<std::string>& columns,
                                                 const std::function<void(TKDBIndex&)>& prepare) {
  const std::string operation = "CREATE INDEX " + name + " ON " + table;
  TKDBSchema& schema = OpenSchema(operation);
  const auto add = [&](TKDBBaseTable& owner) -> TKDBIndex& {
    TKDBIndex& index = owner.AddIndex(name, columns);
    if (prepare) prepare(index);
    return index;
  };
  if (TKDBBaseTable* temporary = schema.FindTable(table); temporary != nullptr && temporary->Temporary()) {
    return add(*temporary);
  }
  CheckCatalogChange(pkCreate, operation);
  UpdateCatalog([&] { add(*schema.FindTable(table, session_.CurrentUser(), true)); });
  return *schema.FindTable(table)->Indexes().Find(name);
}

void TKDBLocalDatabaseManager::DropIndex(const std::string& table, const std::string& name) {
  const std::string operation = "DROP INDEX " + name + " FROM " + table;
  TKDBSchema& schema = OpenSchema(operation);
  if (TKDBBaseTable* temporary = schema.FindTable(table); temporary != nullptr && temporary->Temporary()) {
    temporary->DropIndex(name);
    return;
  }
  CheckCatalogChange(pkDrop, operation);
  UpdateCatalog([&] { schema.FindTable(table, session_.CurrentUser(), true)->DropIndex(name); });
}

void TKDBLocalDatabaseManager::DropTemporaryObjects() noexcept {
  temporary_files_.clear();
  if (catalog_ == nullptr) return;
  TKDBSchema& schema = Catalog().DefaultSchema();
  schema.TemporaryViews().Clear();
  schema.TemporaryTables().Clear();
  if (files_ != nullptr) {
    try {
      files_->RemoveDirectory(TemporaryFolder());
    } catch (...) {
      // An empty folder left in the temporary folder harms nobody.
    }
  }
}

}  // namespace kdb
