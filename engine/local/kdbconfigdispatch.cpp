// The statements every kind of configuration object shares: DROP and RENAME.
#include <optional>

#include "config/kdbconfig.h"
#include "frame/kdbstring.h"
#include "local/kdblocalsession.h"
#include "local/kdbmodule.h"
#include "local/kdbstatementframe.h"

namespace kdb {

namespace {

TKDBConfigObjects& CollectionOf(TKDBConfig& config, TKDBConfigObjectKind kind) {
  switch (kind) {
    case okDatabase: return config.Databases();
    case okUser: return config.Users();
    case okRole: return config.Roles();
    case okJob: return config.Jobs();
    case okStore: return config.Stores();
    case okModule: return config.Modules();
    case okTextFilter: return config.TextFilters();
    case okWordGenerator: return config.WordGenerators();
    case okMigrator: return config.Migrators();
  }
  return config.Databases();
}

// Users, jobs and stores are locked exclusively while they are renamed or dropped.
bool LockedForChange(TKDBConfigObjectKind kind) { return kind == okUser || kind == okJob || kind == okStore; }

}  // namespace

void TKDBLocalSessionManager::DropObject(const TKDBDropParams& params) {
  const std::string operation = "DROP " + UpperText(ConfigObjectKindName(params.kind)) + " " + params.name;
  CheckConfigurationStatement(operation);
  switch (params.kind) {
    case okDatabase: return DropDatabase(params, operation);
    case okUser: return DropUser(params.name, operation);
    case okRole: return DropRole(params.name, operation);
    case okJob: return DropJob(params.name, operation);
    case okStore: return DropStore(params.name, operation);
    case okModule:
    case okTextFilter:
    case okWordGenerator:
    case okMigrator: return DropModuleFamily(params.kind, params.name, operation);
  }
}

void TKDBLocalSessionManager::RenameObject(const TKDBRenameParams& params) {
  const std::string operation = "RENAME " + UpperText(ConfigObjectKindName(params.kind)) + " " + params.name +
                                " TO " + params.new_name;
  CheckConfigurationStatement(operation);
  TKDBConfigUpdate update(*this);
  TKDBConfigObjects& collection = CollectionOf(*config_, params.kind);
  TKDBConfigObject& object = *collection.FindByName(params.name, true);
  const std::string old_name = object.Name();
  update.Start(ObjectStatusTexts(kRenameWords, object.KindName(), old_name));
  object.CheckNotSystem();
  std::optional<TKDBObjectLockGuard> lock;
  if (LockedForChange(params.kind)) lock.emplace(*this, dynamic_cast<TKDBLockableConfigObject&>(object), lkExclusive);
  collection.CheckRename(object, params.new_name);
  if (params.kind == okModule) CheckModuleNotReferenced(*config_, static_cast<TKDBModule&>(object), "renamed");
  object.SetName(params.new_name);
  object.ValidateName();
  if (params.kind == okUser) RenameUserReferences(old_name, object.Name());
  if (params.kind == okRole) RenameGranteeReferences(old_name, object.Name());
  update.Commit();
}

}  // namespace kdb
