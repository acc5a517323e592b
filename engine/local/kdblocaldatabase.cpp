#include "local/kdblocaldatabase.h"

#include <functional>
#include <memory>
#include <vector>

#include "catalog/kdbcatalogfile.h"
#include "config/kdbconfig.h"
#include "cursors/kdblocalcursor.h"
#include "files/kdblockmgr.h"
#include "frame/kdberror.h"
#include "local/kdbdatabasetables.h"
#include "local/kdblocalsession.h"
#include "local/kdbschemaoperations.h"
#include "local/kdblocalstatement.h"
#include "local/kdbschemaoperations.h"
#include "tables/kdbtablemanagers.h"
#include "manager/kdbcursor.h"
#include "manager/kdbenginemgr.h"

namespace kdb {

TKDBLocalDatabaseManager::TKDBLocalDatabaseManager(TKDBLocalSessionManager& session,
                                                   const TKDBDatabaseContainer& database)
    : session_(session), database_id_(database.ID()), name_(database.Name()) {}

// The session frees its statements before its databases, so nothing refers to this manager any more.
TKDBLocalDatabaseManager::~TKDBLocalDatabaseManager() {
  if (IsOpen()) CloseCatalog();
}

TKDBDatabaseContainer* TKDBLocalDatabaseManager::Database() const {
  TKDBConfig* config = session_.Config();
  if (config == nullptr) return nullptr;
  return static_cast<TKDBDatabaseContainer*>(config->Databases().FindByID(database_id_));
}

std::string DatabaseFolderOf(const TKDBDatabaseContainer& database, const std::string& config_path) {
  if (database.BuiltInCatalog()) return {};
  const std::string& path = database.Path();
  if (database.InMemory()) return path.empty() ? database.Name() : path;
  if (path.empty() || path.front() == '/' || config_path.empty()) return path;
  return config_path.back() == '/' ? config_path + path : config_path + "/" + path;
}

std::string TKDBLocalDatabaseManager::DatabaseFolder() const {
  const TKDBDatabaseContainer* database = Database();
  return database != nullptr ? DatabaseFolderOf(*database, session_.Settings().ConfigPath()) : std::string();
}

TKDBCatalog& TKDBLocalDatabaseManager::Catalog() const { return catalog_->Catalog(); }

void TKDBLocalDatabaseManager::Open(bool exclusive) {
  const TKDBDatabaseContainer* database = Database();
  if (database == nullptr) RaiseError(emNotExists, {"database", name_});
  name_ = database->Name();
  if (open_count_ == 0) {
    const std::string folder = DatabaseFolder();
    TKDBFileManager& files = session_.EngineManager().DatabaseFileManager(name_, database->InMemory());
    if (!database->BuiltInCatalog() && !folder.empty() && !files.CreateDirectory(folder)) {
      RaiseError(emPathNotExists, {"database", name_, folder});
    }
    folder_ = folder;
    files_ = &files;
    OpenCatalog(*database, exclusive);
    exclusive_ = exclusive;
  }
  ++open_count_;
}

void TKDBLocalDatabaseManager::OpenCatalog(const TKDBDatabaseContainer& database, bool exclusive) {
  const TKDBEngineManagerSettings& settings = session_.Settings();
  try {
    lockable_ = std::make_unique<TKDBNamedLockable>("database", name_, LockRegionsOf(ltDatabase));
    // The engine's own catalogs are built in memory: no lock file, no catalog file.
    lockable_->SetTemporary(database.BuiltInCatalog());
    lock_manager_ = std::make_unique<TKDBDatabaseLockManager>(
        *lockable_, *files_, TKDBLockFileLocation{folder_, settings.CatalogName(), settings.LockExtension(), ""},
        session_.ConfigLockManager(), session_.SystemSession());
    lock_manager_->Connect();
    catalog_ = std::make_unique<TKDBDatabaseCatalog>(session_.Config(), TKDBCatalogLocation::Of(database, folder_),
                                                     *lock_manager_, *files_, settings);
    // A lock file that cannot be written makes the database read-only, and with it the catalog, which
    // is then read without locks and never written.
    if (lockable_->IsReadOnly()) catalog_->Catalog().SetReadOnly(true);
    catalog_->Open();
    lock_manager_->LockObject(*lockable_, exclusive ? lkExclusive : lkShared);
    read_only_ = catalog_->Catalog().ReadOnly();
    if (!read_only_) {
      RecoverTableRename();
      // The update lock waits for a restore that is still running; afterwards its journal is gone.
      const std::string journal = RestoreJournalName(folder_, settings);
      if (files_->FileExists(journal)) {
        catalog_->BeginUpdate();
        try {
          RecoverRestore(*files_, journal);
        } catch (...) {
          catalog_->CancelUpdate();
          throw;
        }
        catalog_->CancelUpdate();
      }
      FinishTableExchanges(*this, folder_);
    }
    tables_ = std::make_unique<TKDBTableManagers>(
        *lockable_, *lock_manager_, [this](const std::string& name) { return DescribeTable(name); },
        [this](TKDBTableManager& manager) { PrepareTableManager(manager); });
  } catch (...) {
    CloseCatalog();
    throw;
  }
}

void TKDBLocalDatabaseManager::Close() {
  if (open_count_ == 0) return;
  if (--open_count_ > 0) return;
  FreeCursors();
  FreeStatements();
  CloseCatalog();
}

void TKDBLocalDatabaseManager::CloseCatalog() noexcept {
  if (transaction_ != nullptr) {
    try {
      EndTransaction(false, false);
    } catch (...) {
      // The files keep their committed state; the locks go with the disconnect below.
    }
    transaction_.reset();
  }
  DropTemporaryObjects();
  if (lock_manager_ != nullptr) {
    // Disconnecting unlocks whatever this manager still holds: the database lock and any catalog lock
    // a failed operation left behind.
    try {
      lock_manager_->Disconnect();
    } catch (...) {
      // The descriptors go with the lock manager below, and their locks with them.
    }
  }
  tables_.reset();
  if (catalog_ != nullptr) catalog_->Close();
  catalog_.reset();
  lock_manager_.reset();
  lockable_.reset();
  read_only_ = false;
}

TKDBStatementManager* TKDBLocalDatabaseManager::PrepareStatement(const std::string& sql) {
  if (!IsOpen()) RaiseError(emMustBeOpen, {"database", name_, "PREPARE STATEMENT " + sql});
  // Another session or process may have changed the catalog since it was last read.
  catalog_->Refresh();
  auto statement = std::make_unique<TKDBLocalStatementManager>(session_, *this);
  statement->Prepare(sql);
  TKDBLocalStatementManager* prepared = statement.get();
  session_.Statements().Add(std::move(statement), false);
  return prepared;
}

TKDBCursor* TKDBLocalDatabaseManager::OpenTableCursor(const std::string& table, bool read_only) {
  if (!IsOpen()) RaiseError(emMustBeOpen, {"database", name_, "OPEN TABLE " + table});
  return &TKDBLocalCursor::Open(*this, table, read_only);
}

namespace {

// The objects of `registry` of type T that `mine` picks, in handle order.
template <typename T>
std::vector<T*> Registered(TKDBHandleObjects& registry, const std::function<bool(const T&)>& mine) {
  std::vector<T*> picked;
  for (int32_t handle = registry.NextHandle(0); handle != 0; handle = registry.NextHandle(handle)) {
    auto* object = dynamic_cast<T*>(registry.Find(handle));
    if (object != nullptr && mine(*object)) picked.push_back(object);
  }
  return picked;
}

}  // namespace

void TKDBLocalDatabaseManager::FreeStatements() {
  const std::vector<TKDBLocalStatementManager*> mine = Registered<TKDBLocalStatementManager>(
      session_.Statements(), [this](const TKDBLocalStatementManager& statement) { return &statement.Database() == this; });
  // Last prepared first, as every list frees its members.
  for (auto it = mine.rbegin(); it != mine.rend(); ++it) {
    TKDBStatementManager* statement = *it;
    session_.FreeStatement(statement);
  }
}

void TKDBLocalDatabaseManager::FreeCursors() {
  TKDBHandleObjects& cursors = session_.Cursors();
  const std::vector<TKDBCursor*> mine =
      Registered<TKDBCursor>(cursors, [this](const TKDBCursor& cursor) { return &cursor.Database() == this; });
  // Last opened first; the database is closing, so the table managers give the row locks back with it.
  for (auto it = mine.rbegin(); it != mine.rend(); ++it) cursors.Remove(*it, false);
}

}  // namespace kdb
