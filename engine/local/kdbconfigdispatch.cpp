// The statements every kind of configuration object shares: DROP and RENAME.
#include <optional>

#include "config/kdbconfig.h"
#include "frame/kdbstring.h"
#include "local/kdbconfigkinds.h"
#include "local/kdbconfigoperations.h"
#include "local/kdblocalsession.h"
#include "local/kdbmodule.h"
#include "local/kdbstatementframe.h"

namespace kdb {

namespace {

// Maps a DROP or RENAME kind to the configuration collection that holds objects of that kind, so
// RenameObject can look up, check and rename every kind the same way. Each enumerator returns
// inside the switch, so the line after it runs only for a value outside the enumeration.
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

void DropObject(TKDBLocalSessionManager& session, const TKDBDropParams& params) {
  // The statement text checked and named in messages: kind ckTextFilter and name f1 give "DROP
  // TEXT FILTER f1", since the kind word is upper-cased.
  session.CheckConfigurationStatement("DROP " + UpperText(ConfigObjectKindName(params.kind)) + " " + params.name);
  switch (params.kind) {
    case ckDatabase: return DropDatabase(session, params);
    case ckUser: return DropUser(session, params.name);
    case ckRole: return DropRole(session, params.name);
    case ckJob: return DropJob(session, params.name);
    case ckStore: return DropStore(session, params.name);
    case ckModule:
    case ckTextFilter:
    case ckWordGenerator:
    // The four module-family kinds share one drop routine, which receives the kind to tell them
    // apart.
    case ckMigrator: return DropModuleFamily(session, params.kind, params.name);
  }
}

void RenameObject(TKDBLocalSessionManager& session, const TKDBRenameParams& params) {
  session.CheckConfigurationStatement("RENAME " + UpperText(ConfigObjectKindName(params.kind)) + " " + params.name +
                                      " TO " + params.new_name);
  // The update spans every change below, so a failure before Commit leaves the configuration as it
  // was.
  TKDBConfigUpdate update(session);
  TKDBConfig& config = *session.Config();
  TKDBConfigObjects& collection = CollectionOf(config, params.kind);
  TKDBConfigObject& object = *collection.FindByName(params.name, true);
  // The old name is copied before SetName, because the reference renames below still need it once
  // the object carries the new name.
  const std::string old_name = object.Name();
  update.Start(ObjectStatusTexts(kRenameWords, object.KindName(), old_name));
  object.CheckNotSystem();
  // The lock is held only for users, jobs and stores, and it is released when the function leaves,
  // after Commit or on a failure.
  std::optional<TKDBObjectLockGuard> lock;
  if (LockedForChange(params.kind)) {
    lock.emplace(session, dynamic_cast<TKDBLockableConfigObject&>(object), lkExclusive);
  }
  // Uniqueness is checked while the object still has its old name, so a clash fails before
  // anything changes.
  collection.CheckRename(object, params.new_name);
  if (params.kind == ckModule) CheckModuleNotReferenced(config, static_cast<TKDBModule&>(object), "renamed");
  object.SetName(params.new_name);
  // Validation runs after SetName because it checks the name the object now holds.
  object.ValidateName();
  // The references receive the name as the object stores it, not the raw parameter.
  if (params.kind == ckUser) RenameUserReferences(config, old_name, object.Name());
  if (params.kind == ckRole) RenameGranteeReferences(config, old_name, object.Name());
  update.Commit();
}

}  // namespace kdb
