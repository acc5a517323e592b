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
#include "local/kdbschemaoperations.h"
#include "local/kdbstatementframe.h"
#include "manager/kdbenginemgr.h"
#include "manager/kdbsettings.h"
#include "tables/kdbtablemanagers.h"
#include "tables/kdbtablerulesof.h"

namespace kdb {

namespace {

// A '/' is appended unless the folder is empty or already ends in one.
std::string WithDelimiter(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

}  // namespace

// The storage keeps a pointer to `files`, so the file manager must outlive every use of the
// returned value. The folder always ends in '/' unless it is empty.
TKDBTableStorage TableStorageOf(const TKDBBaseTable& table, const TKDBEngineManagerSettings& settings,
                                TKDBFileManager& files, const std::string& folder) {
  TKDBTableStorage storage;
  storage.layout = StorageLayoutOf(table);
  storage.settings = StorageSettingsOf(settings);
  storage.files = &files;
  storage.folder = WithDelimiter(folder);
  return storage;
}

// The session's privilege on the table for each row operation. The table's triggers act here too
// once they run.
class TKDBSessionTableHooks : public TKDBTableHooks {
 public:
  // The hooks keep a reference to the database manager, which creates them and must outlive them.
  explicit TKDBSessionTableHooks(TKDBLocalDatabaseManager& database) : database_(database) {}

  // kPrivileges is indexed by the operation's value, so the row operations must keep the order
  // insert, update, delete. The table is looked up by name in the default schema on each row
  // operation. A missing table raises emNotExists with the layout's kind text.
  void CheckPrivilege(TKDBTableManager& table, TKDBRowOperation operation) override {
    constexpr int32_t kPrivileges[] = {pkInsert, pkUpdate, pkDelete};
    TKDBBaseTable* object = database_.Catalog().DefaultSchema().FindTable(table.Name());
    if (object == nullptr) RaiseError(emNotExists, {table.Layout().kind_text, table.Name()});
    database_.Session().CheckPrivilege(*object, kPrivileges[operation], std::string(RowOperationName(operation)));
  }
  // Every row proceeds, and the handlers after a change do nothing.
  bool Before(TKDBTableManager&, TKDBRowOperation, TKDBRowsetRowValues&) override { return true; }
  void After(TKDBTableManager&, TKDBRowOperation, TKDBRowsetRowValues&) override {}
  // Every row failure is raised; it is never skipped or retried here.
  TKDBRowErrorAction Error(TKDBTableManager&, TKDBRowOperation, TKDBRowsetRowValues&, const EKDBException&) override {
    return eaRaise;
  }
  void RecordChange(TKDBTableManager&, TKDBRowOperation, const TKDBRowsetRowValues&) override {}

 private:
  TKDBLocalDatabaseManager& database_;
};

// ----- The database manager's table operations -----

TKDBTableDescription TKDBLocalDatabaseManager::DescribeTable(const std::string& name) const {
  // A temporary table's files are described inside the session's temporary folder, and every other
  // table's files inside the database folder.
  TKDBBaseTable* table = Catalog().DefaultSchema().FindTable(name);
  if (table == nullptr) RaiseError(emNotExists, {"table", name});
  FinishTableExchange(*this, *table, folder_);
  return TKDBTableDescription{
      TableStorageOf(*table, session_.Settings(), *files_, table->Temporary() ? TemporaryFolder() : folder_),
      TableRulesOf(*table), table->LockRegions()};
}

// The session's options are applied on every call. The hooks object is made once per database
// manager and shared by all its table managers.
void TKDBLocalDatabaseManager::PrepareTableManager(TKDBTableManager& manager) {
  const TKDBSessionOptions& options = session_.Options();
  manager.SetForceFlush(options.ForceBufferFlush);
  manager.SetChangeDetection(options.RecordChangeDetection);
  manager.SetRowLockRetry(options.RecordLockRetryCount, options.RecordLockWaitTime);
  if (table_hooks_ == nullptr) table_hooks_ = std::make_unique<TKDBSessionTableHooks>(*this);
  manager.SetHooks(table_hooks_.get());
}

TKDBSchema& TKDBLocalDatabaseManager::OpenSchema(const std::string& operation) const {
  if (!IsOpen()) RaiseError(emMustBeOpen, {"database", name_, operation});
  return Catalog().DefaultSchema();
}

// The checks run in a fixed order: read-only first, then no open transaction, then the privilege
// on the database's configuration entry, read under the configuration's read access. A database
// missing from the configuration raises emNotExists.
void TKDBLocalDatabaseManager::CheckCatalogChange(int32_t privilege, const std::string& operation) {
  if (read_only_) RaiseError(emReadOnly, {"database", name_, operation});
  CheckNoTransaction(operation);
  session_.ReadingConfiguration([&] {
    TKDBDatabaseContainer* database = Database();
    if (database == nullptr) RaiseError(emNotExists, {"database", name_});
    session_.CheckPrivilege(*database, privilege, operation);
  });
}

// The change runs between BeginUpdate and CommitUpdate. On a failure, undo runs first and
// CancelUpdate second, each with its own errors swallowed, and the original exception is rethrown.
// Renew runs only after a commit succeeds.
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
  // The session's table managers work from the catalog's rules as they were.
  tables_->Renew();
}

// The folder is unique per process, session and handle. For example, base "/tmp", pid 4321,
// session 7 and handle 2 give "/tmp/KDBTemp4321_7_2/".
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
  // A temporary table needs no privilege check and no catalog update. If its folder cannot be
  // made, or its manager cannot open, the table leaves the schema again.
  if (temporary) {
    create();
    try {
      const std::string folder = TemporaryFolder();
      if (!files_->CreateDirectory(folder)) RaiseError(emPathNotExists, {"database", name_, folder});
      tables_->Open(name);
    } catch (...) {
      schema.DropTableOrView(name);
      throw;
    }
    return *schema.FindTable(name);
  }
  // The catalog entry and the files are made inside one catalog update. files_made turns true only
  // after CreateFiles returns, so undo deletes the files only when the failure comes after they
  // exist, for instance at commit.
  CheckCatalogChange(pkCreate, operation);
  TKDBTableStorage storage;
  bool files_made = false;
  UpdateCatalog(
      [&] {
        storage = TableStorageOf(*create(), session_.Settings(), *files_, folder_);
        TKDBTableManager::CreateFiles(storage);
        files_made = true;
      },
      [&] {
        if (files_made) TKDBTableManager::DeleteFiles(storage);
      });
  return *schema.FindTable(name);
}

void TKDBLocalDatabaseManager::DropTable(const std::string& name) {
  const std::string operation = "DROP TABLE " + name;
  TKDBSchema& schema = OpenSchema(operation);
  // A temporary table is dropped from the schema and from this session's managers, with no
  // privilege check and no catalog update.
  if (TKDBBaseTable* table = schema.FindTable(name); table != nullptr && table->Temporary()) {
    schema.DropTableOrView(name);
    tables_->Remove(name);
    return;
  }
  CheckCatalogChange(pkDrop, operation);
  // This session's manager would hold the table shared.
  tables_->Remove(name);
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
    // The lock is released on both paths, after the files are gone or have failed to go.
    TKDBTableManager::DeleteFiles(storage);
  } catch (...) {
    release();
    throw;
  }
  release();
}

namespace {

// The position of the index `name` in a table's storage layout.
int32_t IndexPosition(const TKDBTableStorageLayout& layout, const std::string& name) {
  // Names are compared with SameText. A missing index throws logic_error, because callers ask only
  // for an index the catalog has just described.
  for (size_t i = 0; i < layout.indexes.size(); ++i) {
    if (SameText(layout.indexes[i].name, name)) return static_cast<int32_t>(i);
  }
  throw std::logic_error("The layout of " + layout.table_name + " has no index " + name);
}

}  // namespace

void TKDBLocalDatabaseManager::ChangeIndexFiles(const std::string& table, const std::string& index,
                                                const std::function<void()>& change, bool adding) {
  const std::string operation = (adding ? "CREATE INDEX " + index + " ON " : "DROP INDEX " + index + " FROM ") + table;
  TKDBSchema& schema = OpenSchema(operation);
  TKDBBaseTable* found = schema.FindTable(table);
  if (found != nullptr && found->Temporary()) {
    // The temporary table's manager holds its files exclusively.
    TKDBTableManager& files = tables_->Open(found->Name());
    // For a drop, the position is read before the change removes the index. For an add, it is read
    // from the layout after the change.
    const int32_t position = adding ? -1 : IndexPosition(files.Layout(), index);
    change();
    try {
      if (adding) {
        const TKDBTableStorageLayout after = StorageLayoutOf(*found);
        const int32_t added = IndexPosition(after, index);
        files.AddIndex(after.indexes[static_cast<size_t>(added)], added);
      } else {
        files.DropIndex(position);
      }
    } catch (...) {
      // An index the files could not take leaves the catalog again.
      if (adding) found->DropIndex(index);
      throw;
    }
    return;
  }
  CheckCatalogChange(adding ? pkCreate : pkDrop, operation);
  TKDBTableDescription before;
  TKDBStoredIndex stored;
  int32_t position = -1;
  bool files_changed = false;
  UpdateCatalog(
      [&] {
        TKDBBaseTable* changed = schema.FindTable(table, session_.CurrentUser(), true);
        // The description is taken before the change. It gives the old index position and
        // describes the files as they are now to the exclusive table manager.
        before = DescribeTable(changed->Name());
        if (!adding) position = IndexPosition(before.storage.layout, index);
        change();
        const TKDBTableStorageLayout after = StorageLayoutOf(*changed);
        if (adding) {
          position = IndexPosition(after, index);
          stored = after.indexes[static_cast<size_t>(position)];
        } else {
          stored = before.storage.layout.indexes[static_cast<size_t>(position)];
        }
        tables_->WithExclusive(before, [&](TKDBTableManager& files) {
          if (adding) {
            files.AddIndex(stored, position);
          } else {
            files.DropIndex(position);
          }
        });
        // This is set only once the files have changed, so undo reverses the files only in that
        // case.
        files_changed = true;
      },
      [&] {
        // The catalog kept its old structure: so do the files.
        if (!files_changed) return;
        // Undo rebuilds the files' current structure from `before` and then reverses the step. An
        // index added at position 2 is inserted at 2 into the old list, and then DropIndex(2)
        // runs.
        TKDBTableDescription changed = before;
        if (adding) changed.storage.layout.indexes.insert(changed.storage.layout.indexes.begin() + position, stored);
        if (!adding) changed.storage.layout.indexes.erase(changed.storage.layout.indexes.begin() + position);
        tables_->WithExclusive(changed, [&](TKDBTableManager& files) {
          if (adding) {
            files.DropIndex(position);
          } else {
            files.AddIndex(stored, position);
          }
        });
      });
}

TKDBIndex& TKDBLocalDatabaseManager::CreateIndex(const std::string& table, const std::string& name,
                                                 const std::vector<std::string>& columns,
                                                 const std::function<void(TKDBIndex&)>& prepare) {
  TKDBSchema& schema = OpenSchema("CREATE INDEX " + name + " ON " + table);
  ChangeIndexFiles(
      table, name,
      [&] {
        // The index is added to the catalog from within ChangeIndexFiles, which then changes the
        // files to match.
        TKDBIndex& index = schema.FindTable(table, session_.CurrentUser(), true)->AddIndex(name, columns);
        if (prepare) prepare(index);
      },
      true);
  // The index is looked up again after the update, from the table as the catalog now holds it.
  return *schema.FindTable(table)->Indexes().Find(name);
}

void TKDBLocalDatabaseManager::DropIndex(const std::string& table, const std::string& name) {
  TKDBSchema& schema = OpenSchema("DROP INDEX " + name + " FROM " + table);
  ChangeIndexFiles(
      table, name, [&] { schema.FindTable(table, session_.CurrentUser(), true)->DropIndex(name); }, false);
}

void TKDBLocalDatabaseManager::DropTemporaryObjects() noexcept {
  // Every manager closes (a temporary table's files go with it) before the lock manager disconnects.
  if (tables_ != nullptr) tables_->Clear();
  // Without a catalog there are no temporary tables or views to clear.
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
