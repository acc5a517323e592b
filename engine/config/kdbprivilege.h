// Privileges and the objects that carry them.
//
// A privileged object (a database, a store, and in catalogs the schema objects) names its creator and
// holds the privileges granted on it. The effective privilege bits of one user are cached in the object
// and dropped whenever a privilege is added or removed. Authorizations (users and roles) are the
// grantees.
//
// Records (after the common prefix):
//   privileged object: Creator string (trees stored before 2.00 hold the creator's int32 user ID, turned
//                      into the name on reading); then the privilege collection.
//   privilege:         int32 kind (0..11); grantee name string; grantor user name string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/kdbobjmgr.h"

namespace kdb {

// Privilege kinds as stored. pkAll is only a statement word for every kind an object supports.
enum TKDBPrivilegeKind : int32_t {
  pkSelect = 0,
  pkInsert = 1,
  pkUpdate = 2,
  pkDelete = 3,
  pkCreate = 4,
  pkAlter = 5,
  pkDrop = 6,
  pkMaintain = 7,
  pkBackup = 8,
  pkRestore = 9,
  pkExecute = 10,
  pkAll = 11,
};

// "Select" .. "All"; empty for a number outside 0..11.
std::string_view PrivilegeKindName(int32_t kind);

class TKDBPrivilege : public TKDBConfigObject {
 public:
  using TKDBConfigObject::TKDBConfigObject;

  bool IsNamed() const override { return false; }
  std::string KindName() const override { return "privilege"; }
  // The kind's word.
  std::string GetName() const override { return std::string(PrivilegeKindName(kind_)); }

  int32_t Kind() const { return kind_; }
  void SetKind(int32_t kind);
  const std::string& Grantee() const { return grantee_; }
  void SetGrantee(const std::string& grantee);
  const std::string& Grantor() const { return grantor_; }
  void SetGrantor(const std::string& grantor);

  void Assign(const TKDBConfigObject& source) override;
  void RegisterWithReferences() override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  int32_t kind_ = pkSelect;
  std::string grantee_;
  std::string grantor_;
};

class TKDBPrivilegedConfigObject;

// Two privileges are duplicates when they grant the same kind to the same grantee.
class TKDBPrivileges : public TKDBConfigObjectsOf<TKDBPrivilege> {
 public:
  using TKDBConfigObjectsOf::TKDBConfigObjectsOf;
  std::string KindName() const override { return "privilege"; }
  bool AreDuplicates(const TKDBConfigObject& a, const TKDBConfigObject& b) const override;
  // Clears the holder's privilege cache.
  void MembersChanged() override;
  // The privilege of `kind` granted to `grantee`, or null.
  TKDBPrivilege* Find(int32_t kind, std::string_view grantee) const;
};

class TKDBLockableConfigObject;

class TKDBPrivilegedConfigObject : public TKDBLockableConfigObject {
 public:
  TKDBPrivilegedConfigObject(TKDBConfigTree* tree, TKDBConfigObject* parent);

  bool AttributesStreamed() const override { return true; }

  const std::string& Creator() const { return creator_; }
  void SetCreator(const std::string& creator);
  TKDBPrivileges& Privileges() { return privileges_; }
  const TKDBPrivileges& Privileges() const { return privileges_; }

  // The per-user cache of effective privilege bits (bit k for kind k).
  bool CachedPrivileges(int32_t user_id, uint32_t& bits) const;
  void CachePrivileges(int32_t user_id, uint32_t bits);
  void ClearPrivilegeCache() { cache_valid_ = false; }

  void SetSystemObject(bool value) override;
  void Assign(const TKDBConfigObject& source) override;
  void Validate() const override;
  void ResetAfterLoad() override;
  void ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  std::string creator_;
  TKDBPrivileges privileges_;
  int32_t cache_user_id_ = 0;
  bool cache_valid_ = false;
  uint32_t cache_bits_ = 0;
};

// Users and roles.
class TKDBAuthorization : public TKDBLockableConfigObject {
 public:
  using TKDBLockableConfigObject::TKDBLockableConfigObject;
  bool AttributesStreamed() const override { return true; }
};

}  // namespace kdb
