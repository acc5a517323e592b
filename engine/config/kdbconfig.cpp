/*
 * Builds and serialises the root of the configuration tree, which owns one collection per kind of
 * configuration object plus three built-in lists. The constructor wires every collection to this
 * tree, fills the data types, creates the built-in objects and leaves the tree unmodified.
 * WriteToStream and ReadFromStream handle the nine stored collections in one fixed order after the
 * tree's own fields, and reading skips the collections an older format version lacks. Validate,
 * ResetAfterLoad and ForEachChild cover the same nine collections, never the data types,
 * collations or authorizations.
 */
#include "config/kdbconfig.h"

#include "files/kdblocklayout.h"

namespace kdb {

// Each collection takes this object both as its tree and as its parent.
TKDBConfig::TKDBConfig(const std::string& name, const std::string& administrator_password)
    : data_types_(this, this),
      collations_(this, this),
      authorizations_(this, this),
      text_filters_(this, this),
      word_generators_(this, this),
      migrators_(this, this),
      users_(this, this),
      roles_(this, this),
      databases_(this, this),
      jobs_(this, this),
      stores_(this, this),
      modules_(this, this) {
  SetName(name);
  data_types_.SetSystemObject(true);
  collations_.SetSystemObject(true);
  // Only the data types are filled here; collations are filled on first use by Collations().
  data_types_.Fill();
  CreateBuiltInObjects(administrator_password);
  // ResetAfterLoad and ClearModified run last so the built-in objects just created count as the
  // loaded state, not as pending changes.
  ResetAfterLoad();
  ClearModified();
}

TKDBConfig::~TKDBConfig() = default;

TKDBLockRegions TKDBConfig::LockRegions() const { return LockRegionsOf(ltConfiguration); }

// The order of the Create calls below is what the header relies on to give built-in objects the
// same IDs in every engine; inserting or reordering a call changes those IDs.
void TKDBConfig::CreateBuiltInObjects(const std::string& administrator_password) {
  const auto mark_system = [](TKDBConfigObject& object, std::string_view name, std::string_view description) {
    object.SetSystemObject(true);
    object.SetName(std::string(name));
    object.SetDescription(std::string(description));
  };
  word_generators_.Create([&](TKDBWordGenerator& generator) {
    mark_system(generator, kDefaultWordGeneratorName, "Default Word Generator");
  });
  system_user_ = &users_.Create([&](TKDBUser& user) {
    mark_system(user, kSystemUserName, "System User");
    user.SetUserNumber(1);
  });
  administrators_role_ = &roles_.Create([&](TKDBRole& role) {
    mark_system(role, kAdministratorsRoleName, "Administrators Role");
  });
  public_role_ = &roles_.Create([&](TKDBRole& role) { mark_system(role, kPublicRoleName, "Public Role"); });
  // Administrator is not passed to mark_system, so it stays an ordinary stored user; only its name
  // and description are set directly.
  TKDBUser& administrator = users_.Create([&](TKDBUser& user) {
    user.SetName(std::string(kAdministratorUserName));
    user.SetDescription("Administrator User");
    user.SetPassword(administrator_password);
    user.SetUserNumber(2);
  });
  // The grant refers to the role by ID, so administrators_role_ must already exist; that is why
  // the roles are created before this user.
  administrator.Roles().Create([&](TKDBUserRole& granted) {
    granted.SetRoleID(administrators_role_->ID());
    granted.SetGrantor(std::string(kSystemUserName));
  });
  // Adds one privilege of the given kind on the database for the Public role, recorded as granted
  // by System.
  const auto grant = [&](TKDBDatabaseContainer& database, int32_t kind) {
    database.Privileges().Create([&](TKDBPrivilege& privilege) {
      privilege.SetKind(kind);
      privilege.SetGrantee(std::string(kPublicRoleName));
      privilege.SetGrantor(std::string(kSystemUserName));
    });
  };
  TKDBDatabaseContainer& configuration = databases_.Create([&](TKDBDatabaseContainer& database) {
    mark_system(database, kConfigurationDatabaseName, "Configuration Database");
    database.SetReadOnly(true);
    database.SetBuiltInCatalog(true);
    database.SetCreator(std::string(kSystemUserName));
  });
  // Public may only select from the read-only Configuration database.
  grant(configuration, pkSelect);
  TKDBDatabaseContainer& cursor_cache = databases_.Create([&](TKDBDatabaseContainer& database) {
    mark_system(database, kCursorCacheDatabaseName, "Cached Cursors Database");
    database.SetBuiltInCatalog(true);
    database.SetCreator(std::string(kSystemUserName));
  });
  // Public gets each kind from pkSelect up to but excluding pkAll on the cursor cache, one
  // privilege object per kind.
  for (int32_t kind = pkSelect; kind < pkAll; ++kind) grant(cursor_cache, kind);
}

TKDBCollations& TKDBConfig::Collations() {
  // Filled lazily; if the locale list yields nothing, Count stays 0 and every call fills again.
  if (collations_.Count() == 0) collations_.Fill();
  return collations_;
}

TKDBAuthorizations& TKDBConfig::Authorizations() {
  // Rebuilt on each call so it reflects users and roles added or dropped since; a reference a
  // caller keeps goes stale once either collection changes.
  authorizations_.Refill(users_, roles_);
  return authorizations_;
}

std::string TKDBConfig::UserNameByID(int32_t id) const {
  const TKDBUser* user = users_.FindID(id);
  return user ? user->Name() : std::string();
}

TKDBConfigObject* TKDBConfig::FindAuthorization(std::string_view name) const {
  // Users are searched first, so when a user and a role share a name the user is returned.
  if (TKDBConfigObject* user = users_.FindByName(name)) return user;
  return roles_.FindByName(name);
}

TKDBConfigObject* TKDBConfig::FindRole(int32_t id) const { return roles_.FindByID(id); }

void TKDBConfig::BeforeWrite() {
  // The base runs first, then modules without a number get one, so those numbers are part of what
  // is written.
  TKDBConfigTree::BeforeWrite();
  modules_.AssignMissingNumbers();
}

void TKDBConfig::Validate() const {
  // Only the nine stored collections are validated; the built-in lists hold engine-made system
  // objects.
  for (const TKDBConfigObjects* collection : std::initializer_list<const TKDBConfigObjects*>{
           &text_filters_, &word_generators_, &migrators_, &users_, &roles_, &databases_, &jobs_, &stores_,
           &modules_}) {
    collection->Validate();
  }
}

void TKDBConfig::ResetAfterLoad() {
  TKDBConfigTree::ResetAfterLoad();
  ForEachChild([](TKDBConfigObject& collection) { collection.ResetAfterLoad(); });
}

void TKDBConfig::ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) {
  for (TKDBConfigObjects* collection : std::initializer_list<TKDBConfigObjects*>{
           &text_filters_, &word_generators_, &migrators_, &users_, &roles_, &databases_, &jobs_, &stores_,
           &modules_}) {
    visit(*collection);
  }
}

void TKDBConfig::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  // The collections follow the tree's own fields in exactly the order ReadFromStream expects; all
  // nine are always written, and changing the order breaks reading of existing files.
  TKDBConfigTree::WriteToStream(stream, short_form);
  text_filters_.WriteToStream(stream, short_form);
  word_generators_.WriteToStream(stream, short_form);
  migrators_.WriteToStream(stream, short_form);
  users_.WriteToStream(stream, short_form);
  roles_.WriteToStream(stream, short_form);
  databases_.WriteToStream(stream, short_form);
  jobs_.WriteToStream(stream, short_form);
  stores_.WriteToStream(stream, short_form);
  modules_.WriteToStream(stream, short_form);
}

void TKDBConfig::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBConfigTree::ReadFromStream(stream);
  // The version comes from the fields the base just read. Example: a file at kConfigVersion200
  // gets its stores read but not its modules, which keep what the constructor made.
  const int64_t version = FormatVersion();
  text_filters_.ReadFromStream(stream);
  word_generators_.ReadFromStream(stream);
  if (version > kConfigVersion102) migrators_.ReadFromStream(stream);
  users_.ReadFromStream(stream);
  roles_.ReadFromStream(stream);
  databases_.ReadFromStream(stream);
  jobs_.ReadFromStream(stream);
  if (version >= kConfigVersion200) stores_.ReadFromStream(stream);
  if (version >= kConfigVersion204) modules_.ReadFromStream(stream);
  // Loaded objects carry IDs from the file; raising the tree's last ID to the highest one keeps
  // objects created later from reusing them.
  RaiseLastIDToHighestID();
  // Reading is not a change, so the freshly loaded tree starts unmodified.
  ClearModified();
}

}  // namespace kdb
