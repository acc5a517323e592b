// Databases, stores and the privileges on them.
#include <string>
#include <vector>

#include "config/kdbconfig.h"
#include "frame/kdberror.h"
#include "local/kdbconfigkinds.h"
#include "local/kdbconfigoperations.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "local/kdbstatementframe.h"
#include "manager/kdbenginemgr.h"

namespace kdb {

namespace {

// The reason given, with the object's kind and name, when AlterDatabase or DropDatabase meets a
// database whose catalog file exists on disk.
constexpr std::string_view kReasonNeedsDatabaseManager =
    "The database files must be moved, rewritten or dropped, which this engine cannot do yet";
constexpr std::string_view kReasonInvalidStoreType = "The store type must be Local or Remote";

// Only the properties that are given are applied. Absent ones keep the object's current value,
// which on CREATE is the new object's default.
void ApplyDatabaseProperties(TKDBDatabaseContainer& database, const TKDBDatabaseProperties& properties) {
  if (properties.description) database.SetDescription(*properties.description);
  if (properties.path) database.SetPath(*properties.path);
  if (properties.in_memory) database.SetInMemory(*properties.in_memory);
  if (properties.encrypted_catalog) database.SetEncryptedCatalog(*properties.encrypted_catalog);
  if (properties.default_collation) database.SetDefaultCollation(*properties.default_collation);
}

// Description and attributes are set directly. The other settings are copied out, merged,
// validated and written back with a single SetSettings, so an invalid store type raises before the
// settings change. The enclosing update undoes the description and attributes.
void ApplyStoreProperties(TKDBStore& store, const TKDBStoreProperties& p) {
  if (p.description) store.SetDescription(*p.description);
  if (p.attributes) store.SetAttributes(*p.attributes);
  TKDBStoreSettings s = store.Settings();
  // This generic helper assigns a field only when its optional holds a value, which lets one
  // lambda serve every field type.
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
  // The check runs on the merged value, so the type in effect must be local or remote, whether it
  // was given or kept. For example, ALTER with store_type 3 raises.
  if (s.store_type != stLocalStore && s.store_type != stRemoteStore) {
    store.RaiseMetadataError(std::string(kReasonInvalidStoreType));
  }
  store.SetSettings(s);
}

// A '/' is appended unless the path is empty or already ends in one: "data" becomes "data/", and
// "" stays "".
std::string WithDelimiter(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + "/";
}

// The database file that shows that the database has a catalog on disk.
bool CatalogFileExists(TKDBLocalSessionManager& session, const TKDBDatabaseContainer& database) {
  // A database with a built-in catalog has no catalog file, so it never counts as having one on
  // disk.
  if (database.BuiltInCatalog()) return false;
  const TKDBEngineManagerSettings& settings = session.Settings();
  // The path is the database's folder, resolved against the configuration path, with the catalog
  // name and extension appended.
  const std::string file =
      WithDelimiter(DatabaseFolderOf(database, settings.ConfigPath())) + settings.CatalogName() +
      settings.CatalogExtension();
  // The check goes through the file manager that the engine manager gives for this database's name
  // and in-memory flag.
  return session.EngineManager().DatabaseFileManager(database.Name(), database.InMemory()).FileExists(file);
}

}  // namespace

// ----- Databases -----

void CreateDatabase(TKDBLocalSessionManager& session, const TKDBDatabaseParams& params) {
  const std::string operation = "CREATE DATABASE " + params.name;
  session.CheckConfigurationStatement(operation);
  TKDBConfigUpdate update(session);
  TKDBConfig& config = *session.Config();
  TKDBDatabaseContainers& databases = config.Databases();
  // The new member is created outside the collection and joins it only at Add, once its name,
  // properties and creator are set.
  std::unique_ptr<TKDBConfigObject> created = databases.CreateMember();
  auto& database = static_cast<TKDBDatabaseContainer&>(*created);
  database.SetName(params.name);
  // Start runs after SetName so the status texts name the new database.
  update.Start(ObjectStatusTexts(kCreateWords, database.KindName(), params.name));
  ApplyDatabaseProperties(database, params.properties);
  const std::string creator = session.CurrentUser()->Name();
  database.SetCreator(creator);
  // Add takes ownership of the object. Later work uses the reference it returns, since `created`
  // has been moved from.
  auto& added = static_cast<TKDBDatabaseContainer&>(databases.Add(std::move(created)));
  GrantDefaultPrivileges(config, added, creator, false);
  update.Commit();
}

void AlterDatabase(TKDBLocalSessionManager& session, const TKDBDatabaseParams& params) {
  const std::string operation = "ALTER DATABASE " + params.name;
  session.CheckConfigurationStatement(operation);
  TKDBConfigUpdate update(session);
  TKDBConfig& config = *session.Config();
  TKDBDatabaseContainer& database = *config.Databases().Find(params.name, true);
  update.Start(ObjectStatusTexts(kAlterWords, database.KindName(), database.Name()));
  database.CheckNotSystem();
  const TKDBDatabaseProperties& p = params.properties;
  // A given property counts as a change only when it differs from the current value. A path equal
  // to the present one is not a move.
  const bool moves = (p.path && *p.path != database.Path()) || (p.in_memory && *p.in_memory != database.InMemory());
  const bool reciphers = p.encrypted_catalog && *p.encrypted_catalog != database.EncryptedCatalog();
  // A database that has no catalog on disk yet changes in the configuration only.
  if ((moves || reciphers) && CatalogFileExists(session, database)) {
    // Nothing has been applied yet, because ApplyDatabaseProperties runs only after this check
    // passes.
    RaiseError(emObject, {database.KindName(), database.Name(), kReasonNeedsDatabaseManager});
  }
  ApplyDatabaseProperties(database, p);
  update.Commit();
}

void DropDatabase(TKDBLocalSessionManager& session, const TKDBDropParams& params) {
  TKDBConfigUpdate update(session);
  TKDBConfig& config = *session.Config();
  TKDBDatabaseContainer& database = *config.Databases().Find(params.name, true);
  update.Start(ObjectStatusTexts(kDropWords, database.KindName(), database.Name()));
  // The system user may drop a system database. Every other user is refused.
  if (session.CurrentUser() != &config.SystemUser()) database.CheckNotSystem();
  // Dropping (or keeping) the files of a database that has them needs exclusive access to the database.
  if (CatalogFileExists(session, database)) {
    RaiseError(emObject, {database.KindName(), database.Name(), kReasonNeedsDatabaseManager});
  }
  config.Databases().DeleteAt(database.Position());
  update.Commit();
}

// ----- Stores -----

void CreateStore(TKDBLocalSessionManager& session, const TKDBStoreParams& params) {
  session.CheckConfigurationStatement("CREATE STORE " + params.name);
  TKDBConfigUpdate update(session);
  TKDBConfig& config = *session.Config();
  TKDBStores& stores = config.Stores();
  std::unique_ptr<TKDBConfigObject> created = stores.CreateMember();
  auto& store = static_cast<TKDBStore&>(*created);
  store.SetName(params.name);
  update.Start(ObjectStatusTexts(kCreateWords, store.KindName(), params.name));
  ApplyStoreProperties(store, params.properties);
  TKDBStoreSettings settings = store.Settings();
  // The number is assigned after ApplyStoreProperties, and the settings are read again because
  // ApplyStoreProperties has just rewritten them. The number is the lowest one not taken by an
  // existing store.
  settings.store_number = LowestFreeNumber(stores.Count(), [&](int32_t i) { return stores.At(i).StoreNumber(); });
  store.SetSettings(settings);
  const std::string creator = session.CurrentUser()->Name();
  store.SetCreator(creator);
  auto& added = static_cast<TKDBStore&>(stores.Add(std::move(created)));
  GrantDefaultPrivileges(config, added, creator, true);
  update.Commit();
}

void AlterStore(TKDBLocalSessionManager& session, const TKDBStoreParams& params) {
  session.CheckConfigurationStatement("ALTER STORE " + params.name);
  TKDBConfigUpdate update(session);
  TKDBConfig& config = *session.Config();
  TKDBStore& store = *config.Stores().Find(params.name, true);
  update.Start(ObjectStatusTexts(kAlterWords, store.KindName(), store.Name()));
  store.CheckNotSystem();
  // The lock is taken after the system check and held until the function returns, which covers the
  // settings change and the commit.
  TKDBObjectLockGuard lock(session, store, lkExclusive);
  ApplyStoreProperties(store, params.properties);
  update.Commit();
}

void DropStore(TKDBLocalSessionManager& session, const std::string& name) {
  TKDBConfigUpdate update(session);
  TKDBConfig& config = *session.Config();
  TKDBStore& store = *config.Stores().Find(name, true);
  update.Start(ObjectStatusTexts(kDropWords, store.KindName(), store.Name()));
  store.CheckNotSystem();
  TKDBObjectLockGuard lock(session, store, lkExclusive);
  lock.Release();
  config.Stores().DeleteAt(store.Position());
  update.Commit();
}

// ----- Privileges -----

namespace {

// Every kind is resolved to its name before any session check, so an unknown kind (one with an
// empty name) raises emNotExists first. The message then names only known kinds.
void ChangePrivileges(TKDBLocalSessionManager& session, const TKDBPrivilegeGrantParams& params, bool grant) {
  const bool store = params.target == ptStore;
  const char* target_kind = store ? "store" : "database";
  std::vector<std::string> kind_names;
  for (int32_t kind : params.kinds) {
    if (PrivilegeKindName(kind).empty()) RaiseError(emNotExists, {"privilege", std::to_string(kind)});
    kind_names.emplace_back(PrivilegeKindName(kind));
  }
  const std::string words = JoinedNames(kind_names);
  // The statement text for checks and messages, for example GRANT <kinds> ON STORE s1 TO
  // <grantees>.
  const std::string operation = std::string(grant ? "GRANT " : "REVOKE ") + words + " ON " +
                                (store ? "STORE " : "DATABASE ") + params.object + (grant ? " TO " : " FROM ") +
                                JoinedNames(params.grantees);
  session.CheckConfigurationStatement(operation);
  TKDBConfigUpdate update(session);
  TKDBConfig& config = *session.Config();
  TKDBPrivilegedConfigObject* object = nullptr;
  if (store) {
    object = config.Stores().Find(params.object, true);
  } else {
    object = config.Databases().Find(params.object, true);
  }
  // pkAll expands in place. Granting uses the kinds the target supports (store or database), and
  // revoking uses the database list for both targets. An explicit kind that pkAll also covers may
  // therefore appear twice.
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
  const std::string grantor = session.CurrentUser()->Name();
  // Each grantee is looked up among users and roles. An unknown one raises, and the update undoes
  // the changes already made for earlier grantees.
  for (const std::string& grantee_name : params.grantees) {
    TKDBConfigObject* grantee = config.FindAuthorization(grantee_name);
    if (grantee == nullptr) RaiseError(emNotExists, {"user or role", grantee_name});
    update.Start(GrantStatusTexts(grant ? kGrantWords : kRevokeWords, "privilege", words, target_kind,
                                  object->Name()));
    object->CheckNotSystem();
    for (int32_t kind : kinds) {
      // A grant adds only a missing (kind, grantee) pair, and a revoke deletes only a present one.
      // A duplicate kind, or a repeated statement, finds the pair already in place and changes
      // nothing.
      TKDBPrivilege* present = privileges.Find(kind, grantee->Name());
      if (grant && present == nullptr) {
        // The new privilege is filled in through the callback, with the current user as grantor.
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

}  // namespace

void GrantPrivileges(TKDBLocalSessionManager& session, const TKDBPrivilegeGrantParams& params) {
  ChangePrivileges(session, params, true);
}

void RevokePrivileges(TKDBLocalSessionManager& session, const TKDBPrivilegeGrantParams& params) {
  ChangePrivileges(session, params, false);
}

}  // namespace kdb
