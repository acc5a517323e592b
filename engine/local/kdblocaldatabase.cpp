#include "local/kdblocaldatabase.h"

#include <memory>
#include <vector>

#include "config/kdbconfig.h"
#include "frame/kdberror.h"
#include "local/kdblocalsession.h"
#include "local/kdblocalstatement.h"
#include "manager/kdbenginemgr.h"

namespace kdb {

TKDBLocalDatabaseManager::TKDBLocalDatabaseManager(TKDBLocalSessionManager& session,
                                                   const TKDBDatabaseContainer& database)
    : session_(session), database_id_(database.ID()), name_(database.Name()) {}

// The session frees its statements before its databases, so nothing refers to this manager any more.
TKDBLocalDatabaseManager::~TKDBLocalDatabaseManager() = default;

TKDBDatabaseContainer* TKDBLocalDatabaseManager::Database() const {
  TKDBConfig* config = session_.Config();
  if (config == nullptr) return nullptr;
  return static_cast<TKDBDatabaseContainer*>(config->Databases().FindByID(database_id_));
}

std::string DatabaseFolderOf(const TKDBDatabaseContainer& database, const std::string& config_path) {
  if (database.BuiltInCatalog()) return {};
  const std::string& path = database.Path();
  if (path.empty() || path.front() == '/' || database.InMemory() || config_path.empty()) return path;
  return config_path.back() == '/' ? config_path + path : config_path + "/" + path;
}

std::string TKDBLocalDatabaseManager::DatabaseFolder() const {
  const TKDBDatabaseContainer* database = Database();
  return database != nullptr ? DatabaseFolderOf(*database, session_.Settings().ConfigPath()) : std::string();
}

void TKDBLocalDatabaseManager::Open(bool exclusive) {
  const TKDBDatabaseContainer* database = Database();
  if (database == nullptr) RaiseError(emNotExists, {"database", name_});
  name_ = database->Name();
  if (!database->BuiltInCatalog()) {
    const std::string folder = DatabaseFolder();
    TKDBFileManager& files = session_.EngineManager().DatabaseFileManager(name_, database->InMemory());
    if (!folder.empty() && !files.CreateDirectory(folder)) {
      RaiseError(emPathNotExists, {"database", name_, folder});
    }
  }
  if (open_count_ == 0) exclusive_ = exclusive;
  ++open_count_;
}

void TKDBLocalDatabaseManager::Close() {
  if (open_count_ == 0) return;
  if (--open_count_ > 0) return;
  FreeStatements();
}

TKDBStatementManager* TKDBLocalDatabaseManager::PrepareStatement(const std::string& sql) {
  if (!IsOpen()) RaiseError(emMustBeOpen, {"database", name_, "PREPARE STATEMENT " + sql});
  auto statement = std::make_unique<TKDBLocalStatementManager>(session_, *this);
  statement->Prepare(sql);
  TKDBLocalStatementManager* prepared = statement.get();
  session_.Statements().Add(std::move(statement), false);
  return prepared;
}

void TKDBLocalDatabaseManager::FreeStatements() {
  TKDBHandleObjects& statements = session_.Statements();
  std::vector<TKDBStatementManager*> mine;
  for (int32_t handle = statements.NextHandle(0); handle != 0; handle = statements.NextHandle(handle)) {
    auto* statement = dynamic_cast<TKDBLocalStatementManager*>(statements.Find(handle));
    if (statement != nullptr && &statement->Database() == this) mine.push_back(statement);
  }
  // Last prepared first, as every list frees its members.
  for (auto it = mine.rbegin(); it != mine.rend(); ++it) session_.FreeStatement(*it);
}

}  // namespace kdb
