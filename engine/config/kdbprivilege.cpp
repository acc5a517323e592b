/*
 * Privileges and the objects that carry them: setters mark the tree modified only when a value
 * really changes, and each record writes its base fields first. A privilege streams its kind,
 * grantee and, in full records only, grantor. A privileged object streams its creator and then its
 * privilege collection. Whenever that collection's members change, it drops the holder's cached
 * per-user bits, and so does a read of the holder.
 */
#include "config/kdbprivilege.h"

#include <array>

#include "frame/kdbstring.h"

namespace kdb {

namespace {

// Indexed by the stored kind number, so the order must match TKDBPrivilegeKind.
constexpr std::array<std::string_view, 12> kPrivilegeKindNames{
    "Select", "Insert", "Update", "Delete", "Create", "Alter",
    "Drop",   "Maintain", "Backup", "Restore", "Execute", "All"};

}  // namespace

std::string_view PrivilegeKindName(int32_t kind) {
  // A kind outside 0..11, such as 12 or -1, gives an empty view instead of reading past the array.
  if (kind < 0 || kind >= static_cast<int32_t>(kPrivilegeKindNames.size())) return {};
  return kPrivilegeKindNames[static_cast<size_t>(kind)];
}

// ----- TKDBPrivilege -----

void TKDBPrivilege::SetKind(int32_t kind) {
  // Returning early on an unchanged value keeps the tree from being marked modified.
  if (kind == kind_) return;
  kind_ = kind;
  SetModified();
}

void TKDBPrivilege::SetGrantee(const std::string& grantee) {
  if (grantee == grantee_) return;
  grantee_ = grantee;
  SetModified();
}

void TKDBPrivilege::SetGrantor(const std::string& grantor) {
  if (grantor == grantor_) return;
  grantor_ = grantor;
  SetModified();
}

void TKDBPrivilege::Assign(const TKDBConfigObject& source) {
  TKDBConfigObject::Assign(source);
  // The cast relies on Assign's rule that `source` is of the same class.
  const auto& other = static_cast<const TKDBPrivilege&>(source);
  kind_ = other.kind_;
  grantee_ = other.grantee_;
  grantor_ = other.grantor_;
}

void TKDBPrivilege::RegisterWithReferences() {
  // The grantee is resolved by name; when no user or role matches, or there is no tree, nothing is
  // registered.
  if (TKDBConfigObject* grantee = Tree() ? Tree()->FindAuthorization(grantee_) : nullptr) {
    grantee->AddDependent(*this);
  }
}

void TKDBPrivilege::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBConfigObject::WriteToStream(stream, short_form);
  stream.WriteInt32(kind_);
  stream.WriteString(grantee_);
  // The short form leaves out the grantor, so Equals and Fingerprint ignore who granted the
  // privilege.
  if (!short_form) stream.WriteString(grantor_);
}

void TKDBPrivilege::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBConfigObject::ReadFromStream(stream);
  kind_ = stream.ReadInt32();
  grantee_ = stream.ReadString();
  grantor_ = stream.ReadString();
}

// ----- TKDBPrivileges -----

bool TKDBPrivileges::AreDuplicates(const TKDBConfigObject& a, const TKDBConfigObject& b) const {
  const auto& left = static_cast<const TKDBPrivilege&>(a);
  const auto& right = static_cast<const TKDBPrivilege&>(b);
  // The grantor plays no part, so the same kind granted to one grantee by two grantors counts as a
  // duplicate.
  return left.Kind() == right.Kind() && SameText(left.Grantee(), right.Grantee());
}

void TKDBPrivileges::MembersChanged() {
  // When the parent is not a privileged object, the cast yields null and nothing is cleared.
  if (auto* holder = dynamic_cast<TKDBPrivilegedConfigObject*>(Parent())) holder->ClearPrivilegeCache();
}

TKDBPrivilege* TKDBPrivileges::Find(int32_t kind, std::string_view grantee) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TKDBPrivilege& privilege = At(i);
    if (privilege.Kind() == kind && SameText(privilege.Grantee(), grantee)) return &privilege;
  }
  return nullptr;
}

// ----- TKDBPrivilegedConfigObject -----

TKDBPrivilegedConfigObject::TKDBPrivilegedConfigObject(TKDBConfigTree* tree, TKDBConfigObject* parent)
    : TKDBLockableConfigObject(tree, parent), privileges_(tree, this) {}

void TKDBPrivilegedConfigObject::SetCreator(const std::string& creator) {
  if (creator == creator_) return;
  creator_ = creator;
  SetModified();
}

bool TKDBPrivilegedConfigObject::CachedPrivileges(int32_t user_id, uint32_t& bits) const {
  // The cache holds one user at a time; for another user it misses and `bits` is left untouched.
  if (!cache_valid_ || cache_user_id_ != user_id) return false;
  bits = cache_bits_;
  return true;
}

void TKDBPrivilegedConfigObject::CachePrivileges(int32_t user_id, uint32_t bits) {
  cache_user_id_ = user_id;
  cache_bits_ = bits;
  cache_valid_ = true;
}

void TKDBPrivilegedConfigObject::SetSystemObject(bool value) {
  TKDBLockableConfigObject::SetSystemObject(value);
  // The collection passes the flag on to its members.
  privileges_.SetSystemObject(value);
}

void TKDBPrivilegedConfigObject::Assign(const TKDBConfigObject& source) {
  TKDBLockableConfigObject::Assign(source);
  const auto& other = static_cast<const TKDBPrivilegedConfigObject&>(source);
  creator_ = other.creator_;
  // Privileges are granted and revoked by their own statements, never copied with the properties.
}

void TKDBPrivilegedConfigObject::Validate() const {
  TKDBLockableConfigObject::Validate();
  privileges_.Validate();
}

void TKDBPrivilegedConfigObject::ResetAfterLoad() {
  TKDBLockableConfigObject::ResetAfterLoad();
  privileges_.ResetAfterLoad();
}

void TKDBPrivilegedConfigObject::ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) {
  visit(privileges_);
}

void TKDBPrivilegedConfigObject::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBLockableConfigObject::WriteToStream(stream, short_form);
  // The creator and the privileges are not part of the short form.
  if (short_form) return;
  stream.WriteString(creator_);
  privileges_.WriteToStream(stream, short_form);
}

void TKDBPrivilegedConfigObject::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBLockableConfigObject::ReadFromStream(stream);
  if (StoredVersion() < kConfigVersion200) {
    // Without a tree, the ID is still consumed so the following fields stay aligned, and the
    // creator becomes empty.
    creator_ = Tree() ? Tree()->UserNameByID(stream.ReadInt32()) : std::string();
  } else {
    creator_ = stream.ReadString();
  }
  privileges_.ReadFromStream(stream);
  // The read may have replaced the privileges, so any cached bits are stale.
  ClearPrivilegeCache();
}

}  // namespace kdb
