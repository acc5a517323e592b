// The members of the configuration tree and their collections.
//
// Records, after the common prefix (see config/kdbobjmgr.h) and, for privileged objects, the creator and
// privileges (config/kdbprivilege.h). "From 2.04" fields are read only from trees stored at 2.04 or
// later and keep their defaults otherwise:
//   user:           Password string; PasswordLastChanged int64 (from 2.04); LoginDisabled bool;
//                   UserNumber int32; UserReserved int32; granted roles.
//   role:           nothing further.
//   granted role:   (unnamed prefix) int32 role ID; grantor user name string.
//   database:       Path string; InMemory bool; EncryptedCatalog bool (stored above 1.06);
//                   DatabaseReserved int32; DefaultCollation int32 (from 2.04).
//   store:          StoreType, Path, StoreFlag, Address, Host, Port, Service, Signature, Encrypted,
//                   EncryptionPassword, Compression, Timeout, Ping, PingInterval, UserName, Password,
//                   RemoteStore, StoreNumber (int32 / string / bool as declared below).
//   job:            Version int64 (from 2.04); RunAsUser, Category strings; ScheduleType, StartDate,
//                   EndDate, StartTime, EndTime, Interval int32; 7 weekday bools (Monday first);
//                   DayOfMonth, DayOrdinal, DayOfWeek int32; 12 month bools; body (SQL text string);
//                   LastRun int64; ChangedAtVersion int64 (from 2.04); JobNumber int32.
//   module:         FilePath string; ModuleNumber int32 (from 2.04; numbers still 0 are assigned
//                   before the tree is written).
//   text filter:    FilterType string; ModuleName string.
//   word generator: ModuleName string.
//   migrator:       ModuleName string.
// Users, roles, databases, stores and jobs stream Attributes in the prefix (from 2.04); modules do not.
//
// Passwords are kept as given; they are only ever stored inside the enciphered configuration file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/kdbobjmgr.h"
#include "config/kdbprivilege.h"

namespace kdb {

// Members that reserve a 4,096 default and carry it unchanged.
inline constexpr int32_t kDefaultReserved = 4096;
// At most this many users, roles, databases and stores (and the numbers of users, jobs, stores and
// modules stay inside the lock layout).
inline constexpr int32_t kMaxConfigMembers = 4096;

class TKDBUserRole : public TKDBConfigObject {
 public:
  using TKDBConfigObject::TKDBConfigObject;
  bool IsNamed() const override { return false; }
  std::string KindName() const override { return "granted role"; }
  // The granted role's name (empty when the role is gone).
  std::string GetName() const override;

  int32_t RoleID() const { return role_id_; }
  void SetRoleID(int32_t id);
  const std::string& Grantor() const { return grantor_; }
  void SetGrantor(const std::string& grantor);

  void Assign(const TKDBConfigObject& source) override;
  void RegisterWithReferences() override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  int32_t role_id_ = 0;
  std::string grantor_;
};

// A role is granted once per user.
class TKDBUserRoles : public TKDBConfigObjectsOf<TKDBUserRole> {
 public:
  using TKDBConfigObjectsOf::TKDBConfigObjectsOf;
  std::string KindName() const override { return "granted role"; }
  bool AreDuplicates(const TKDBConfigObject& a, const TKDBConfigObject& b) const override;
  TKDBUserRole* FindRole(int32_t role_id) const;
};

class TKDBUser : public TKDBAuthorization {
 public:
  TKDBUser(TKDBConfigTree* tree, TKDBConfigObject* parent);
  std::string KindName() const override { return "user"; }
  TKDBLockRegions LockRegions() const override;

  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& password);
  int64_t PasswordLastChanged() const { return password_last_changed_; }
  void SetPasswordLastChanged(int64_t timestamp);
  bool LoginDisabled() const { return login_disabled_; }
  void SetLoginDisabled(bool value);
  int32_t UserNumber() const { return user_number_; }
  void SetUserNumber(int32_t number);
  int32_t UserReserved() const { return user_reserved_; }
  TKDBUserRoles& Roles() { return roles_; }
  const TKDBUserRoles& Roles() const { return roles_; }

  void SetSystemObject(bool value) override;
  void Assign(const TKDBConfigObject& source) override;
  void Validate() const override;
  void ResetAfterLoad() override;
  void ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  std::string password_;
  int64_t password_last_changed_ = 0;
  bool login_disabled_ = false;
  int32_t user_number_ = 0;
  int32_t user_reserved_ = kDefaultReserved;
  TKDBUserRoles roles_;
};

// The privilege bits (bit k for kind k) `user` holds on `object`: the union of those granted to the user
// and to every role the user holds. Cached in the object for the last user asked; the cache is dropped
// whenever a privilege of the object is added or removed.
uint32_t EffectivePrivileges(TKDBPrivilegedConfigObject& object, const TKDBUser& user);
// The user holds Select or Execute on the object; otherwise the object is not shown to the user at all.
bool VisibleTo(TKDBPrivilegedConfigObject& object, const TKDBUser& user);

class TKDBRole : public TKDBAuthorization {
 public:
  using TKDBAuthorization::TKDBAuthorization;
  std::string KindName() const override { return "role"; }
};

class TKDBDatabaseContainer : public TKDBPrivilegedConfigObject {
 public:
  using TKDBPrivilegedConfigObject::TKDBPrivilegedConfigObject;
  std::string KindName() const override { return "database"; }
  TKDBLockRegions LockRegions() const override;

  const std::string& Path() const { return path_; }
  void SetPath(const std::string& path);
  bool InMemory() const { return in_memory_; }
  void SetInMemory(bool value);
  bool EncryptedCatalog() const { return encrypted_catalog_; }
  void SetEncryptedCatalog(bool value);
  int32_t DatabaseReserved() const { return database_reserved_; }
  int32_t DefaultCollation() const { return default_collation_; }
  void SetDefaultCollation(int32_t collation_id);
  // The catalog is built in memory by the engine (the built-in databases).
  bool BuiltInCatalog() const { return built_in_catalog_; }
  void SetBuiltInCatalog(bool value) { built_in_catalog_ = value; }

  void Assign(const TKDBConfigObject& source) override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  std::string path_;
  bool in_memory_ = false;
  bool encrypted_catalog_ = false;
  int32_t database_reserved_ = kDefaultReserved;
  int32_t default_collation_ = 0;
  bool built_in_catalog_ = false;
};

enum TKDBStoreType : int32_t { stLocalStore = 1, stRemoteStore = 2 };

// Every field of a store record, in stored order.
struct TKDBStoreSettings {
  int32_t store_type = stLocalStore;
  std::string path;
  bool store_flag = false;
  std::string address = "127.0.0.1";
  std::string host;
  int32_t port = 12010;
  std::string service;
  std::string signature;
  bool encrypted = false;
  std::string encryption_password;
  int32_t compression = 6;
  int32_t timeout = 180;
  bool ping = true;
  int32_t ping_interval = 60;
  std::string user_name;
  std::string password;
  std::string remote_store;
  int32_t store_number = 0;
};

class TKDBStore : public TKDBPrivilegedConfigObject {
 public:
  // The signature and encryption password default to the engine's defaults.
  TKDBStore(TKDBConfigTree* tree, TKDBConfigObject* parent);
  std::string KindName() const override { return "store"; }
  TKDBLockRegions LockRegions() const override;

  const TKDBStoreSettings& Settings() const { return settings_; }
  void SetSettings(const TKDBStoreSettings& settings);
  int32_t StoreNumber() const { return settings_.store_number; }

  void Assign(const TKDBConfigObject& source) override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  TKDBStoreSettings settings_;
};

// Every stored field of a job after the prefix.
struct TKDBJobSchedule {
  int64_t version = 10000;
  std::string run_as_user;
  std::string category;
  int32_t schedule_type = 0;
  int32_t start_date = 0;
  int32_t end_date = 0;
  int32_t start_time = 0;
  int32_t end_time = 0;
  int32_t interval = 0;
  std::array<bool, 7> weekdays{};  // Monday first
  int32_t day_of_month = 0;
  int32_t day_ordinal = 0;
  int32_t day_of_week = 0;
  std::array<bool, 12> months{};
  std::string body;  // the SQL block, compiled again after reading
  int64_t last_run = 0;
  int64_t changed_at_version = 0;
  int32_t job_number = 0;
};

class TKDBJob : public TKDBLockableConfigObject {
 public:
  using TKDBLockableConfigObject::TKDBLockableConfigObject;
  std::string KindName() const override { return "job"; }
  bool AttributesStreamed() const override { return true; }
  TKDBLockRegions LockRegions() const override;

  const TKDBJobSchedule& Schedule() const { return schedule_; }
  void SetSchedule(const TKDBJobSchedule& schedule);
  int32_t JobNumber() const { return schedule_.job_number; }

  void Assign(const TKDBConfigObject& source) override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  TKDBJobSchedule schedule_;
};

class TKDBModule : public TKDBLockableConfigObject {
 public:
  using TKDBLockableConfigObject::TKDBLockableConfigObject;
  std::string KindName() const override { return "module"; }
  TKDBLockRegions LockRegions() const override;

  const std::string& FilePath() const { return file_path_; }
  void SetFilePath(const std::string& path);
  int32_t ModuleNumber() const { return module_number_; }
  void SetModuleNumber(int32_t number);

  void Assign(const TKDBConfigObject& source) override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  std::string file_path_;
  int32_t module_number_ = 0;
};

// A named object that names the module providing it.
class TKDBModuleObject : public TKDBConfigObject {
 public:
  using TKDBConfigObject::TKDBConfigObject;
  const std::string& ModuleName() const { return module_name_; }
  void SetModuleName(const std::string& name);
  void Assign(const TKDBConfigObject& source) override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  std::string module_name_;
};

class TKDBTextFilter : public TKDBConfigObject {
 public:
  using TKDBConfigObject::TKDBConfigObject;
  std::string KindName() const override { return "text filter"; }
  const std::string& FilterType() const { return filter_type_; }
  void SetFilterType(const std::string& type);
  const std::string& ModuleName() const { return module_name_; }
  void SetModuleName(const std::string& name);
  void Assign(const TKDBConfigObject& source) override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  std::string filter_type_;
  std::string module_name_;
};

class TKDBWordGenerator : public TKDBModuleObject {
 public:
  using TKDBModuleObject::TKDBModuleObject;
  std::string KindName() const override { return "word generator"; }
};

class TKDBMigrator : public TKDBModuleObject {
 public:
  using TKDBModuleObject::TKDBModuleObject;
  std::string KindName() const override { return "migrator"; }
};

// Collections of the configuration.
template <typename T, int32_t kMaximum = INT32_MAX>
class TKDBConfigMembers : public TKDBConfigObjectsOf<T> {
 public:
  using TKDBConfigObjectsOf<T>::TKDBConfigObjectsOf;
  int32_t MaximumCount() const override { return kMaximum; }
};

// Collections of privileged objects also find on behalf of a user: an object the user may not see is
// reported as not existing (null, or error 401 with `raise`).
template <typename T>
class TKDBPrivilegedMembers : public TKDBConfigMembers<T, kMaxConfigMembers> {
 public:
  using TKDBConfigMembers<T, kMaxConfigMembers>::TKDBConfigMembers;
  T* FindForUser(std::string_view name, const TKDBUser& user, bool raise = false) const {
    T* found = this->Find(name);
    if (found && VisibleTo(*found, user)) return found;
    if (raise) this->RaiseDoesNotExist(std::string(name));
    return nullptr;
  }
  T* FindIDForUser(int32_t id, const TKDBUser& user, bool raise = false) const {
    T* found = this->FindID(id);
    if (found && VisibleTo(*found, user)) return found;
    if (raise) this->RaiseDoesNotExist(id);
    return nullptr;
  }
};

class TKDBUsers : public TKDBConfigMembers<TKDBUser, kMaxConfigMembers> {
 public:
  using TKDBConfigMembers::TKDBConfigMembers;
  std::string KindName() const override { return "user"; }
  TKDBUser* FindNumber(int32_t number) const;
};
class TKDBRoles : public TKDBConfigMembers<TKDBRole, kMaxConfigMembers> {
 public:
  using TKDBConfigMembers::TKDBConfigMembers;
  std::string KindName() const override { return "role"; }
};
class TKDBDatabaseContainers : public TKDBPrivilegedMembers<TKDBDatabaseContainer> {
 public:
  using TKDBPrivilegedMembers::TKDBPrivilegedMembers;
  std::string KindName() const override { return "database"; }
};
class TKDBStores : public TKDBPrivilegedMembers<TKDBStore> {
 public:
  using TKDBPrivilegedMembers::TKDBPrivilegedMembers;
  std::string KindName() const override { return "store"; }
};
class TKDBJobs : public TKDBConfigMembers<TKDBJob> {
 public:
  using TKDBConfigMembers::TKDBConfigMembers;
  std::string KindName() const override { return "job"; }
};
class TKDBModules : public TKDBConfigMembers<TKDBModule> {
 public:
  using TKDBConfigMembers::TKDBConfigMembers;
  std::string KindName() const override { return "module"; }
  // Gives every module numbered 0 the lowest free positive number.
  void AssignMissingNumbers();
};
class TKDBTextFilters : public TKDBConfigMembers<TKDBTextFilter> {
 public:
  using TKDBConfigMembers::TKDBConfigMembers;
  std::string KindName() const override { return "text filter"; }
};
class TKDBWordGenerators : public TKDBConfigMembers<TKDBWordGenerator> {
 public:
  using TKDBConfigMembers::TKDBConfigMembers;
  std::string KindName() const override { return "word generator"; }
};
class TKDBMigrators : public TKDBConfigMembers<TKDBMigrator> {
 public:
  using TKDBConfigMembers::TKDBConfigMembers;
  std::string KindName() const override { return "migrator"; }
};

}  // namespace kdb
