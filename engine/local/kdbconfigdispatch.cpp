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
    case ckDatabase: return config.Databases();
    case ckUser: return config.Users();
    case ckRole: return config.Roles();
    case ckJob: return config.Jobs();
    case ckStore: return config.Stores();
    case ckModule: return config.Modules();
    case ckTextFilter: return config.TextFilters();
    case ckWordGenerator: return config.WordGenerators();
    case ckMigrator: return config.Migrators();
  }
  return config.Databases();
}

// Users, jobs and stores are locked exclusively while they are renamed or dropped.
bool LockedForChange(TKDBConfigObjectKind kind) { return kind == ckUser || kind == ckJob || kind == ckStore; }

}  // namespace

void TKDBLocalSessionManager::DropObject(const TKDBDropParams& params) {
  const std::string operation = "DROP " + UpperText(ConfigObjectKindName(params.kind)) + " " + params.name;
  CheckConfigurationStatement(operation);
  switch (params.kind) {
    case ckDatabase: return DropDatabase(params, operation);
    case ckUser: return DropUser(params.name, operation);
    case ckRole: return DropRole(params.name, operation);
    case ckJob: return DropJob(params.name, operation);
    case ckStore: return DropStore(params.name, operation);
    case ckModule:
    case ckTextFilter:
    case ckWordGenerator:
    case ckMigrator: return DropModuleFamily(params.kind, params.name, operation);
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
  if (params.kind == ckModule) CheckModuleNotReferenced(*config_, static_cast<TKDBModule&>(object), "renamed");
  object.SetName(params.new_name);
  object.ValidateName();
  if (params.kind == ckUser) RenameUserReferences(old_name, object.Name());
  if (params.kind == ckRole) RenameGranteeReferences(old_name, object.Name());
  update.Commit();
}

}  // namespace kdb
