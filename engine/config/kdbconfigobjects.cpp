/*
 * Implements the configuration object types: their setters, copying, validation, serialization and
 * lookups. Setters go through Change or compare serialized snapshots, so the tree is marked
 * modified only when a value actually differs. Each WriteToStream and ReadFromStream first handles
 * the base class's fields and then its own, in one fixed order that both sides must share.
 * ReadFromStream checks StoredVersion to skip fields that older files lack, and those fields keep
 * their in-memory values. Privilege bits are computed from a user's name and roles and then cached
 * on the object.
 */
#include "config/kdbconfigobjects.h"

#include <set>
#include <string>
#include <vector>

#include "files/kdblocklayout.h"
#include "frame/kdbstring.h"
#include "manager/kdbsettings.h"

namespace kdb {

namespace {

// Writes a changed value and marks the tree modified.
template <typename T>
void Change(TKDBConfigObject& object, T& field, const T& value) {
  // Assigning an equal value returns here, so the tree is not marked modified and a commit has
  // nothing to write.
  if (field == value) return;
  field = value;
  object.SetModified();
}

}  // namespace

// ----- TKDBUserRole -----

std::string TKDBUserRole::GetName() const {
  // The role is looked up by ID on every call, so a role that was renamed shows its new name. A
  // missing tree or an unknown role ID gives an empty name.
  const TKDBConfigObject* role = Tree() ? Tree()->FindRole(role_id_) : nullptr;
  return role ? role->GetName() : std::string();
}

void TKDBUserRole::SetRoleID(int32_t id) { Change(*this, role_id_, id); }
void TKDBUserRole::SetGrantor(const std::string& grantor) { Change(*this, grantor_, grantor); }

void TKDBUserRole::Assign(const TKDBConfigObject& source) {
  // The base part is copied first, then this type's fields; the static_cast requires `source` to
  // be a TKDBUserRole.
  TKDBConfigObject::Assign(source);
  const auto& other = static_cast<const TKDBUserRole&>(source);
  role_id_ = other.role_id_;
  grantor_ = other.grantor_;
}

void TKDBUserRole::RegisterWithReferences() {
  // The grant becomes a dependent of the role it names; an unknown role ID registers nothing.
  if (TKDBConfigObject* role = Tree() ? Tree()->FindRole(role_id_) : nullptr) role->AddDependent(*this);
}

void TKDBUserRole::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBConfigObject::WriteToStream(stream, short_form);
  stream.WriteInt32(role_id_);
  // The short form stops after the role ID and leaves out the grantor; ReadFromStream always reads
  // both fields.
  if (!short_form) stream.WriteString(grantor_);
}

void TKDBUserRole::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBConfigObject::ReadFromStream(stream);
  role_id_ = stream.ReadInt32();
  grantor_ = stream.ReadString();
}

bool TKDBUserRoles::AreDuplicates(const TKDBConfigObject& a, const TKDBConfigObject& b) const {
  // Two grants of the same role count as duplicates even when their grantors differ.
  return static_cast<const TKDBUserRole&>(a).RoleID() == static_cast<const TKDBUserRole&>(b).RoleID();
}

// A linear scan that returns the first grant with this role ID, or nullptr when there is none.
TKDBUserRole* TKDBUserRoles::FindRole(int32_t role_id) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (At(i).RoleID() == role_id) return &At(i);
  }
  return nullptr;
}

// ----- TKDBUser -----

TKDBUser::TKDBUser(TKDBConfigTree* tree, TKDBConfigObject* parent)
    : TKDBAuthorization(tree, parent), roles_(tree, this) {}

// Locks are keyed by the user number.
TKDBLockRegions TKDBUser::LockRegions() const { return LockRegionsOf(ltUser, user_number_); }

void TKDBUser::SetPassword(const std::string& password) { Change(*this, password_, password); }
void TKDBUser::SetPasswordLastChanged(int64_t timestamp) { Change(*this, password_last_changed_, timestamp); }
void TKDBUser::SetLoginDisabled(bool value) { Change(*this, login_disabled_, value); }
void TKDBUser::SetUserNumber(int32_t number) { Change(*this, user_number_, number); }

void TKDBUser::SetSystemObject(bool value) {
  // The system-object flag is passed on to the role grants, so they follow their user.
  TKDBAuthorization::SetSystemObject(value);
  roles_.SetSystemObject(value);
}

void TKDBUser::Assign(const TKDBConfigObject& source) {
  TKDBAuthorization::Assign(source);
  const auto& other = static_cast<const TKDBUser&>(source);
  password_ = other.password_;
  password_last_changed_ = other.password_last_changed_;
  login_disabled_ = other.login_disabled_;
  user_reserved_ = other.user_reserved_;
}

// Validation and post-load reset both recurse into the roles collection, the only child that
// ForEachChild visits.
void TKDBUser::Validate() const {
  TKDBAuthorization::Validate();
  roles_.Validate();
}

void TKDBUser::ResetAfterLoad() {
  TKDBAuthorization::ResetAfterLoad();
  roles_.ResetAfterLoad();
}

void TKDBUser::ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) { visit(roles_); }

void TKDBUser::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBAuthorization::WriteToStream(stream, short_form);
  if (short_form) return;
  stream.WriteString(password_);
  stream.WriteInt64(password_last_changed_);
  stream.WriteBoolean(login_disabled_);
  stream.WriteInt32(user_number_);
  stream.WriteInt32(user_reserved_);
  roles_.WriteToStream(stream, short_form);
}

void TKDBUser::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBAuthorization::ReadFromStream(stream);
  password_ = stream.ReadString();
  // Files older than kConfigVersion204 have no password-change time, so the current value stays as
  // it is.
  if (StoredVersion() >= kConfigVersion204) password_last_changed_ = stream.ReadInt64();
  login_disabled_ = stream.ReadBoolean();
  user_number_ = stream.ReadInt32();
  user_reserved_ = stream.ReadInt32();
  roles_.ReadFromStream(stream);
}

// Returns a bit set with bit k set for each privilege kind k that is granted to the user by name
// or through any of the user's roles. For example, a grant of kind 2 sets bit 4. A cached value
// for this user ID is returned without scanning.
uint32_t EffectivePrivileges(TKDBPrivilegedConfigObject& object, const TKDBUser& user) {
  uint32_t bits = 0;
  if (object.CachedPrivileges(user.ID(), bits)) return bits;
  // The user's own name comes first; role names follow, and a role that cannot be found adds an
  // empty name.
  std::vector<std::string> grantees{user.Name()};
  const TKDBUserRoles& roles = user.Roles();
  for (int32_t i = 0; i < roles.Count(); ++i) grantees.push_back(roles.At(i).GetName());
  const TKDBPrivileges& privileges = object.Privileges();
  for (int32_t i = 0; i < privileges.Count(); ++i) {
    const TKDBPrivilege& privilege = privileges.At(i);
    // Kinds outside [0, pkAll) are skipped, so the shift always stays within the 32-bit word.
    if (privilege.Kind() < 0 || privilege.Kind() >= pkAll) continue;
    for (const std::string& grantee : grantees) {
      // Empty grantees are skipped, so a missing role can never match a grant. Names are compared
      // with SameText. Repeated grants only set bits that are already set.
      if (!grantee.empty() && SameText(grantee, privilege.Grantee())) bits |= 1u << privilege.Kind();
    }
  }
  // The result is stored under the user's ID, and later calls for the same user return it without
  // scanning.
  object.CachePrivileges(user.ID(), bits);
  return bits;
}

bool VisibleTo(TKDBPrivilegedConfigObject& object, const TKDBUser& user) {
  const uint32_t bits = EffectivePrivileges(object, user);
  // The object is visible when the user holds either the select or the execute privilege.
  return (bits & ((1u << pkSelect) | (1u << pkExecute))) != 0;
}

// Returns the first user with this number, or nullptr.
TKDBUser* TKDBUsers::FindNumber(int32_t number) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (At(i).UserNumber() == number) return &At(i);
  }
  return nullptr;
}

// ----- TKDBDatabaseContainer -----

TKDBLockRegions TKDBDatabaseContainer::LockRegions() const { return LockRegionsOf(ltDatabase); }

void TKDBDatabaseContainer::SetPath(const std::string& path) { Change(*this, path_, path); }
void TKDBDatabaseContainer::SetInMemory(bool value) { Change(*this, in_memory_, value); }
void TKDBDatabaseContainer::SetEncryptedCatalog(bool value) { Change(*this, encrypted_catalog_, value); }
void TKDBDatabaseContainer::SetDefaultCollation(int32_t collation_id) {
  Change(*this, default_collation_, collation_id);
}

void TKDBDatabaseContainer::Assign(const TKDBConfigObject& source) {
  TKDBPrivilegedConfigObject::Assign(source);
  const auto& other = static_cast<const TKDBDatabaseContainer&>(source);
  path_ = other.path_;
  in_memory_ = other.in_memory_;
  encrypted_catalog_ = other.encrypted_catalog_;
  database_reserved_ = other.database_reserved_;
  default_collation_ = other.default_collation_;
}

void TKDBDatabaseContainer::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBPrivilegedConfigObject::WriteToStream(stream, short_form);
  if (short_form) return;
  stream.WriteString(path_);
  stream.WriteBoolean(in_memory_);
  stream.WriteBoolean(encrypted_catalog_);
  stream.WriteInt32(database_reserved_);
  stream.WriteInt32(default_collation_);
}

void TKDBDatabaseContainer::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBPrivilegedConfigObject::ReadFromStream(stream);
  path_ = stream.ReadString();
  in_memory_ = stream.ReadBoolean();
  // The encrypted-catalog flag exists only in versions after kConfigVersion106, and the default
  // collation only from kConfigVersion204; older files leave these fields unchanged.
  if (StoredVersion() > kConfigVersion106) encrypted_catalog_ = stream.ReadBoolean();
  database_reserved_ = stream.ReadInt32();
  if (StoredVersion() >= kConfigVersion204) default_collation_ = stream.ReadInt32();
}

// ----- TKDBStore -----

TKDBStore::TKDBStore(TKDBConfigTree* tree, TKDBConfigObject* parent) : TKDBPrivilegedConfigObject(tree, parent) {
  // A new store starts with the engine's default signature and encryption password until settings
  // are assigned or read.
  settings_.signature = std::string(kDefaultSignature);
  settings_.encryption_password = std::string(kDefaultEncryptionPassword);
}

TKDBLockRegions TKDBStore::LockRegions() const { return LockRegionsOf(ltStore, settings_.store_number); }

void TKDBStore::SetSettings(const TKDBStoreSettings& settings) {
  // Every field is compared at once: the full serialization before and after the change is
  // compared by size and checksum, and the object is marked modified only when either differs.
  TKDBMemoryStream before;
  TKDBMemoryStream after;
  WriteToStream(before, false);
  settings_ = settings;
  WriteToStream(after, false);
  if (before.GetSize() != after.GetSize() || before.Checksum() != after.Checksum()) SetModified();
}

void TKDBStore::Assign(const TKDBConfigObject& source) {
  TKDBPrivilegedConfigObject::Assign(source);
  settings_ = static_cast<const TKDBStore&>(source).settings_;
}

void TKDBStore::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBPrivilegedConfigObject::WriteToStream(stream, short_form);
  if (short_form) return;
  const TKDBStoreSettings& s = settings_;
  // Eighteen settings are written in this fixed order, which ReadFromStream repeats exactly.
  stream.WriteInt32(s.store_type);
  stream.WriteString(s.path);
  stream.WriteBoolean(s.store_flag);
  stream.WriteString(s.address);
  stream.WriteString(s.host);
  stream.WriteInt32(s.port);
  stream.WriteString(s.service);
  stream.WriteString(s.signature);
  stream.WriteBoolean(s.encrypted);
  stream.WriteString(s.encryption_password);
  stream.WriteInt32(s.compression);
  stream.WriteInt32(s.timeout);
  stream.WriteBoolean(s.ping);
  stream.WriteInt32(s.ping_interval);
  stream.WriteString(s.user_name);
  stream.WriteString(s.password);
  stream.WriteString(s.remote_store);
  stream.WriteInt32(s.store_number);
}

void TKDBStore::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBPrivilegedConfigObject::ReadFromStream(stream);
  TKDBStoreSettings& s = settings_;
  s.store_type = stream.ReadInt32();
  s.path = stream.ReadString();
  s.store_flag = stream.ReadBoolean();
  s.address = stream.ReadString();
  s.host = stream.ReadString();
  s.port = stream.ReadInt32();
  s.service = stream.ReadString();
  s.signature = stream.ReadString();
  s.encrypted = stream.ReadBoolean();
  s.encryption_password = stream.ReadString();
  s.compression = stream.ReadInt32();
  s.timeout = stream.ReadInt32();
  s.ping = stream.ReadBoolean();
  s.ping_interval = stream.ReadInt32();
  s.user_name = stream.ReadString();
  s.password = stream.ReadString();
  s.remote_store = stream.ReadString();
  s.store_number = stream.ReadInt32();
}

// ----- TKDBJob -----

TKDBLockRegions TKDBJob::LockRegions() const { return LockRegionsOf(ltJob, schedule_.job_number); }

// Uses the same comparison of serialized snapshots as TKDBStore::SetSettings, so a schedule
// identical to the current one leaves the tree unmodified.
void TKDBJob::SetSchedule(const TKDBJobSchedule& schedule) {
  TKDBMemoryStream before;
  TKDBMemoryStream after;
  WriteToStream(before, false);
  schedule_ = schedule;
  WriteToStream(after, false);
  if (before.GetSize() != after.GetSize() || before.Checksum() != after.Checksum()) SetModified();
}

void TKDBJob::Assign(const TKDBConfigObject& source) {
  TKDBLockableConfigObject::Assign(source);
  schedule_ = static_cast<const TKDBJob&>(source).schedule_;
}

void TKDBJob::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBLockableConfigObject::WriteToStream(stream, short_form);
  if (short_form) return;
  const TKDBJobSchedule& j = schedule_;
  stream.WriteInt64(j.version);
  stream.WriteString(j.run_as_user);
  stream.WriteString(j.category);
  // These six values are written in this order, and ReadFromStream fills them through pointers in
  // the same order.
  for (int32_t value : {j.schedule_type, j.start_date, j.end_date, j.start_time, j.end_time, j.interval}) {
    stream.WriteInt32(value);
  }
  for (bool day : j.weekdays) stream.WriteBoolean(day);
  stream.WriteInt32(j.day_of_month);
  stream.WriteInt32(j.day_ordinal);
  stream.WriteInt32(j.day_of_week);
  for (bool month : j.months) stream.WriteBoolean(month);
  stream.WriteString(j.body);
  stream.WriteInt64(j.last_run);
  stream.WriteInt64(j.changed_at_version);
  stream.WriteInt32(j.job_number);
}

void TKDBJob::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBLockableConfigObject::ReadFromStream(stream);
  TKDBJobSchedule& j = schedule_;
  // The schedule version and changed_at_version exist only from kConfigVersion204; for older files
  // both keep their current values.
  const bool from_204 = StoredVersion() >= kConfigVersion204;
  if (from_204) j.version = stream.ReadInt64();
  j.run_as_user = stream.ReadString();
  j.category = stream.ReadString();
  for (int32_t* value : {&j.schedule_type, &j.start_date, &j.end_date, &j.start_time, &j.end_time, &j.interval}) {
    *value = stream.ReadInt32();
  }
  for (bool& day : j.weekdays) day = stream.ReadBoolean();
  j.day_of_month = stream.ReadInt32();
  j.day_ordinal = stream.ReadInt32();
  j.day_of_week = stream.ReadInt32();
  for (bool& month : j.months) month = stream.ReadBoolean();
  j.body = stream.ReadString();
  j.last_run = stream.ReadInt64();
  if (from_204) j.changed_at_version = stream.ReadInt64();
  j.job_number = stream.ReadInt32();
}

// ----- TKDBModule -----

TKDBLockRegions TKDBModule::LockRegions() const { return LockRegionsOf(ltModule, module_number_); }

void TKDBModule::SetFilePath(const std::string& path) { Change(*this, file_path_, path); }
void TKDBModule::SetModuleNumber(int32_t number) { Change(*this, module_number_, number); }

void TKDBModule::Assign(const TKDBConfigObject& source) {
  TKDBLockableConfigObject::Assign(source);
  file_path_ = static_cast<const TKDBModule&>(source).file_path_;
}

void TKDBModule::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBLockableConfigObject::WriteToStream(stream, short_form);
  if (short_form) return;
  stream.WriteString(file_path_);
  stream.WriteInt32(module_number_);
}

void TKDBModule::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBLockableConfigObject::ReadFromStream(stream);
  file_path_ = stream.ReadString();
  // Files older than kConfigVersion204 store no module number, so it becomes 0 (meaning none),
  // which AssignMissingNumbers later replaces.
  module_number_ = StoredVersion() >= kConfigVersion204 ? stream.ReadInt32() : 0;
}

// Gives every module numbered 0 the lowest positive number that is not yet taken. For example, the
// numbers {0, 1, 3, 0} become {2, 1, 3, 4}.
void TKDBModules::AssignMissingNumbers() {
  std::set<int32_t> used;
  for (int32_t i = 0; i < Count(); ++i) used.insert(At(i).ModuleNumber());
  // Candidates start at 1, so 0 is never handed out even though it is in the used set; each number
  // given out is added to that set, so no number is used twice.
  int32_t candidate = 1;
  for (int32_t i = 0; i < Count(); ++i) {
    if (At(i).ModuleNumber() != 0) continue;
    while (used.count(candidate) != 0) ++candidate;
    // This goes through Change, so each number assigned marks the tree modified.
    At(i).SetModuleNumber(candidate);
    used.insert(candidate);
  }
}

// ----- Module objects and text filters -----

void TKDBModuleObject::SetModuleName(const std::string& name) { Change(*this, module_name_, name); }

void TKDBModuleObject::Assign(const TKDBConfigObject& source) {
  TKDBConfigObject::Assign(source);
  module_name_ = static_cast<const TKDBModuleObject&>(source).module_name_;
}

void TKDBModuleObject::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBConfigObject::WriteToStream(stream, short_form);
  // The short form leaves out the module name, but ReadFromStream always reads it.
  if (!short_form) stream.WriteString(module_name_);
}

void TKDBModuleObject::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBConfigObject::ReadFromStream(stream);
  module_name_ = stream.ReadString();
}

void TKDBTextFilter::SetFilterType(const std::string& type) { Change(*this, filter_type_, type); }
void TKDBTextFilter::SetModuleName(const std::string& name) { Change(*this, module_name_, name); }

void TKDBTextFilter::Assign(const TKDBConfigObject& source) {
  TKDBConfigObject::Assign(source);
  const auto& other = static_cast<const TKDBTextFilter&>(source);
  filter_type_ = other.filter_type_;
  module_name_ = other.module_name_;
}

void TKDBTextFilter::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBConfigObject::WriteToStream(stream, short_form);
  // The short form stops after the base fields; the filter type and module name are written only
  // in the full form.
  if (short_form) return;
  stream.WriteString(filter_type_);
  stream.WriteString(module_name_);
}

void TKDBTextFilter::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBConfigObject::ReadFromStream(stream);
  filter_type_ = stream.ReadString();
  module_name_ = stream.ReadString();
}

}  // namespace kdb
