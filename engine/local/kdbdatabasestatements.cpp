// Databases, stores, the privileges on them, and opening them.
#include <optional>

#include "config/kdbconfig.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "local/kdbstatementframe.h"
#include "manager/kdbenginemgr.h"
#include "types/kdblocales.h"

namespace kdb {

namespace {

constexpr std::string_view kReasonNeedsDatabaseManager =
    "The database files must be moved, rewritten or dropped, which this engine cannot do yet";
constexpr std::string_view kReasonNoOpenLayer = "This engine cannot open it yet";
constexpr std::string_view kReasonRemoteStore = "A remote store cannot be the target of a local operation";
constexpr std::string_view kReasonInvalidStoreType = "The store type must be Local or Remote";

void ApplyDatabaseProperties(TKDBDatabaseContainer& database, const TKDBDatabaseProperties& properties) {
  if (properties.description) database.SetDescription(*properties.description);
  if (properties.path) database.SetPath(*properties.path);
  if (properties.in_memory) database.SetInMemory(*properties.in_memory);
  if (properties.encrypted_catalog) database.SetEncryptedCatalog(*properties.encrypted_catalog);
  if (properties.default_collation) database.SetDefaultCollation(*properties.default_collation);
}

void ApplyStoreProperties(TKDBStore& store, const TKDBStoreProperties& p) {
  if (p.description) store.SetDescription(*p.description);
  if (p.attributes) store.SetAttributes(*p.attributes);
  TKDBStoreSettings s = store.Settings();
  const auto set = [](auto& field, const auto& value) {
    if (value) field = *value;
  };
  set(s.store_type, p.store_type);
  set(s.path, p.path);
  set(s.address, p.address);
  set(s.host, p.host);
  set(s.port, p.port);
  set(s.service, p.service);
  set(s.signature, p.signature);
  set(s.encrypted, p.encrypted);
  set(s.encryption_password, p.encryption_password);
  set(s.compression, p.compression);
  set(s.timeout, p.timeout);
  set(s.ping, p.ping);
  set(s.ping_interval, p.ping_interval);
  set(s.user_name, p.user_name);
  set(s.password, p.password);
  set(s.remote_store, p.remote_store);
  if (s.store_type != stLocalStore && s.store_type != stRemoteStore) {
    store.RaiseMetadataError(std::string(kReasonInvalidStoreType));
  }
  store.SetSettings(s);
}

std::string WithDelimiter(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + "/";
}

}  // namespace

bool TKDBLocalSessionManager::CatalogFileExists(const TKDBDatabaseContainer& database) {
  if (database.BuiltInCatalog()) return false;
  const TKDBEngineManagerSettings& settings = Settings();
  const std::string file =
      WithDelimiter(DatabaseFolderOf(database, settings.ConfigPath())) + settings.CatalogName() +
      settings.CatalogExtension();
  return EngineManager().DatabaseFileManager(database.Name(), database.InMemory()).FileExists(file);
}

// ----- Databases -----

void TKDBLocalSessionManager::CreateDatabase(const TKDBDatabaseParams& params) {
  const std::string operation = "CREATE DATABASE " + params.name;
  CheckConfigurationStatement(operation);
  TKDBConfigUpdate update(*this);
  TKDBDatabaseContainers& databases = config_->Databases();
  std::unique_ptr<TKDBConfigObject> created = databases.CreateMember();
  auto& database = static_cast<TKDBDatabaseContainer&>(*created);
  database.SetName(params.name);
  update.Start(ObjectStatusTexts(kCreateWords, database.KindName(), params.name));
  ApplyDatabaseProperties(database, params.properties);
  const std::string creator = CurrentUser()->Name();
  database.SetCreator(creator);
  auto& added = static_cast<TKDBDatabaseContainer&>(databases.Add(std::move(created)));
  GrantDefaultPrivileges(*config_, added, creator, false);
  update.Commit();
}

void TKDBLocalSessionManager::AlterDatabase(const TKDBDatabaseParams& params) {
  const std::string operation = "ALTER DATABASE " + params.name;
  CheckConfigurationStatement(operation);
  TKDBConfigUpdate update(*this);
  TKDBDatabaseContainer& database = *config_->Databases().Find(params.name, true);
  update.Start(ObjectStatusTexts(kAlterWords, database.KindName(), database.Name()));
  database.CheckNotSystem();
  const TKDBDatabaseProperties& p = params.properties;
  const bool moves = (p.path && *p.path != database.Path()) || (p.in_memory && *p.in_memory != database.InMemory());
  const bool reciphers = p.encrypted_catalog && *p.encrypted_catalog != database.EncryptedCatalog();
  // A database that has no catalog on disk yet changes in the configuration only.
  if ((moves || reciphers) && CatalogFileExists(database)) {
    RaiseError(emObject, {database.KindName(), database.Name(), kReasonNeedsDatabaseManager});
  }
  ApplyDatabaseProperties(database, p);
  update.Commit();
}

void TKDBLocalSessionManager::DropDatabase(const TKDBDropParams& params, const std::string& /*operation*/) {
  TKDBConfigUpdate update(*this);
  TKDBDatabaseContainer& database = *config_->Databases().Find(params.name, true);
  update.Start(ObjectStatusTexts(kDropWords, database.KindName(), database.Name()));
  if (CurrentUser() != &config_->SystemUser()) database.CheckNotSystem();
  // Dropping (or keeping) the files of a database that has them needs exclusive access to the database.
  if (CatalogFileExists(database)) {
    RaiseError(emObject, {database.KindName(), database.Name(), kReasonNeedsDatabaseManager});
  }
  config_->Databases().DeleteAt(database.Position());
  update.Commit();
}

// ----- Stores -----

void TKDBLocalSessionManager::CreateStore(const TKDBStoreParams& params) {
  CheckConfigurationStatement("CREATE STORE " + params.name);
  TKDBConfigUpdate update(*this);
  TKDBStores& stores = config_->Stores();
  std::unique_ptr<TKDBConfigObject> created = stores.CreateMember();
  auto& store = static_cast<TKDBStore&>(*created);
  store.SetName(params.name);
  update.Start(ObjectStatusTexts(kCreateWords, store.KindName(), params.name));
  ApplyStoreProperties(store, params.properties);
  TKDBStoreSettings settings = store.Settings();
  settings.store_number = LowestFreeNumber(stores.Count(), [&](int32_t i) { return stores.At(i).StoreNumber(); });
  store.SetSettings(settings);
  const std::string creator = CurrentUser()->Name();
  store.SetCreator(creator);
  auto& added = static_cast<TKDBStore&>(stores.Add(std::move(created)));
  GrantDefaultPrivileges(*config_, added, creator, true);
  update.Commit();
}

void TKDBLocalSessionManager::AlterStore(const TKDBStoreParams& params) {
  CheckConfigurationStatement("ALTER STORE " + params.name);
  TKDBConfigUpdate update(*this);
  TKDBStore& store = *config_->Stores().Find(params.name, true);
  update.Start(ObjectStatusTexts(kAlterWords, store.KindName(), store.Name()));
  store.CheckNotSystem();
  TKDBObjectLockGuard lock(*this, store, lkExclusive);
  ApplyStoreProperties(store, params.properties);
  update.Commit();
}

void TKDBLocalSessionManager::DropStore(const std::string& name, const std::string& /*operation*/) {
  TKDBConfigUpdate update(*this);
  TKDBStore& store = *config_->Stores().Find(name, true);
  update.Start(ObjectStatusTexts(kDropWords, store.KindName(), store.Name()));
  store.CheckNotSystem();
  TKDBObjectLockGuard lock(*this, store, lkExclusive);
  lock.Release();
  config_->Stores().DeleteAt(store.Position());
  update.Commit();
}

// ----- Privileges -----

void TKDBLocalSessionManager::GrantPrivileges(const TKDBPrivilegeGrantParams& params) { ChangePrivileges(params, true); }

void TKDBLocalSessionManager::RevokePrivileges(const TKDBPrivilegeGrantParams& params) {
  ChangePrivileges(params, false);
}

void TKDBLocalSessionManager::ChangePrivileges(const TKDBPrivilegeGrantParams& params, bool grant) {
  const bool store = params.target == ptStore;
  const char* target_kind = store ? "store" : "database";
  std::vector<std::string> kind_names;
  for (int32_t kind : params.kinds) {
    if (PrivilegeKindName(kind).empty()) RaiseError(emNotExists, {"privilege", std::to_string(kind)});
    kind_names.emplace_back(PrivilegeKindName(kind));
  }
  const std::string words = JoinedNames(kind_names);
  std::string operation = std::string(grant ? "GRANT " : "REVOKE ") + words + " ON " + (store ? "STORE " : "DATABASE ") +
                          params.object + (grant ? " TO " : " FROM ") + JoinedNames(params.grantees);
  CheckConfigurationStatement(operation);
  TKDBConfigUpdate update(*this);
  TKDBPrivilegedConfigObject* object = nullptr;
  if (store) {
    object = config_->Stores().Find(params.object, true);
  } else {
    object = config_->Databases().Find(params.object, true);
  }
  std::vector<int32_t> kinds;
  for (int32_t kind : params.kinds) {
    if (kind != pkAll) {
      kinds.push_back(kind);
      continue;
    }
    const std::vector<int32_t> all = grant ? SupportedPrivilegeKinds(store) : SupportedPrivilegeKinds(false);
    kinds.insert(kinds.end(), all.begin(), all.end());
  }
  TKDBPrivileges& privileges = object->Privileges();
  const std::string grantor = CurrentUser()->Name();
  for (const std::string& grantee_name : params.grantees) {
    TKDBConfigObject* grantee = config_->FindAuthorization(grantee_name);
    if (grantee == nullptr) RaiseError(emNotExists, {"user or role", grantee_name});
    update.Start(GrantStatusTexts(grant ? kGrantWords : kRevokeWords, "privilege", words, target_kind,
                                  object->Name()));
    object->CheckNotSystem();
    for (int32_t kind : kinds) {
      TKDBPrivilege* present = privileges.Find(kind, grantee->Name());
      if (grant && present == nullptr) {
        privileges.Create([&](TKDBPrivilege& privilege) {
          privilege.SetKind(kind);
          privilege.SetGrantee(grantee->Name());
          privilege.SetGrantor(grantor);
        });
      } else if (!grant && present != nullptr) {
        privileges.DeleteAt(present->Position());
      }
    }
  }
  update.Commit();
}

// ----- Opening -----

TKDBDatabaseManager* TKDBLocalSessionManager::OpenDatabase(const std::string& name, bool exclusive) {
  TKDBUser& user = CheckedCurrentUser("OPEN DATABASE " + name);
  TKDBDatabaseManager* opened = nullptr;
  LoggedOpen(kLogFunctionOpenDatabase, "Database " + name + " opened", [&] {
    // The built-in Administrator holds only the Administrators role, and the built-in databases grant
    // their privileges to Public alone: administrators see every database, or they could not open
    // Configuration to run the configuration statements.
    TKDBDatabaseContainers& databases = config_->Databases();
    TKDBDatabaseContainer* database =
        IsAdministrator() ? databases.Find(name, true) : databases.FindForUser(name, user, true);
    opened = OpenDatabaseManager(*database, exclusive);
  });
  return opened;
}

TKDBStoreManager* TKDBLocalSessionManager::OpenStore(const std::string& name, bool exclusive) {
  TKDBUser& user = CheckedCurrentUser("OPEN STORE " + name);
  TKDBStoreManager* opened = nullptr;
  LoggedOpen(kLogFunctionOpenStore, "Store " + name + " opened", [&] {
    TKDBStore& store = *config_->Stores().FindForUser(name, user, true);
    if (store.Settings().store_type == stRemoteStore) StoreError(store.Name(), std::string(kReasonRemoteStore));
    opened = OpenStoreManager(store, exclusive);
  });
  return opened;
}

void TKDBLocalSessionManager::LoggedOpen(int32_t function, const std::string& done_text,
                                         const std::function<void()>& open) {
  try {
    ReadingConfiguration(open);
  } catch (const EKDBException& error) {
    LogEvent(lcError, function, error.ErrorCode(), error.ErrorMessage());
    throw;
  }
  LogEvent(lcInformation, function, 0, done_text);
}

TKDBDatabaseManager* TKDBLocalSessionManager::OpenDatabaseManager(TKDBDatabaseContainer& database, bool exclusive) {
  auto manager = std::make_unique<TKDBLocalDatabaseManager>(*this, database);
  manager->Open(exclusive);
  TKDBLocalDatabaseManager* opened = manager.get();
  Databases().Add(std::move(manager), false);
  return opened;
}

TKDBStoreManager* TKDBLocalSessionManager::OpenStoreManager(TKDBStore& store, bool) {
  RaiseError(emObject, {store.KindName(), store.Name(), kReasonNoOpenLayer});
}

TKDBStore& TKDBLocalSessionManager::StoreForFiles(const std::string& name, int32_t kind,
                                                  const std::string& operation) {
  TKDBUser& user = CheckedCurrentUser(operation);
  TKDBStore& store = *config_->Stores().FindForUser(name, user, true);
  if (store.Settings().store_type == stRemoteStore) StoreError(store.Name(), std::string(kReasonRemoteStore));
  CheckPrivilege(store, kind, operation);
  return store;
}

void TKDBLocalSessionManager::GetCollationName(int32_t collation_id, std::string& name) {
  name = kdb::GetCollationName(collation_id);
}

}  // namespace kdb
