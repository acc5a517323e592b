// TKDBConfig: the root of the configuration tree.
//
// Record (no prefix): int64 format version; int32 last assigned ID; text filters; word generators;
// migrators (stored above 1.02 only); users; roles; databases; jobs; stores (stored at 2.00 or later);
// modules (stored at 2.04 or later). Collections missing from an older layout are left as they are.
//
// The constructor builds the built-in objects, in this order (so their IDs are the same in every
// engine): the Default word generator, the System user (number 1), the Administrators and Public
// roles, the Administrator user (number 2, holding Administrators granted by System), and the
// Configuration and __Cursor__Cache databases. All are system objects except Administrator, which is
// stored and may be altered or dropped like any user; system objects are never written. The built-in
// lists of data types, collations and authorizations (config/kdbconfigbuiltin.h) are never written
// either and take no IDs from the tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/kdbconfigbuiltin.h"
#include "config/kdbconfigobjects.h"
#include "config/kdbobjmgr.h"
#include "manager/kdbsettings.h"

namespace kdb {

class TKDBConfig : public TKDBConfigTree {
 public:
  static constexpr std::string_view kSystemUserName = "System";
  static constexpr std::string_view kAdministratorUserName = "Administrator";
  static constexpr std::string_view kAdministratorsRoleName = "Administrators";
  static constexpr std::string_view kPublicRoleName = "Public";
  static constexpr std::string_view kConfigurationDatabaseName = "Configuration";
  static constexpr std::string_view kCursorCacheDatabaseName = "__Cursor__Cache";
  static constexpr std::string_view kDefaultWordGeneratorName = "Default";

  // `name`: the configuration name (engine setting); `administrator_password`: the password of the
  // built-in Administrator user (engine setting AdministratorPassword). The new tree is not modified.
  explicit TKDBConfig(const std::string& name,
                      const std::string& administrator_password = std::string(kDefaultAdministratorPassword));
  ~TKDBConfig() override;

  std::string KindName() const override { return "configuration"; }
  TKDBLockRegions LockRegions() const override;

  TKDBTextFilters& TextFilters() { return text_filters_; }
  TKDBWordGenerators& WordGenerators() { return word_generators_; }
  TKDBMigrators& Migrators() { return migrators_; }
  TKDBUsers& Users() { return users_; }
  TKDBRoles& Roles() { return roles_; }
  TKDBDatabaseContainers& Databases() { return databases_; }
  TKDBJobs& Jobs() { return jobs_; }
  TKDBStores& Stores() { return stores_; }
  TKDBModules& Modules() { return modules_; }
  // Built-in lists, never stored. The collations are built on first use (the locale list is long).
  TKDBDataTypes& DataTypes() { return data_types_; }
  TKDBCollations& Collations();
  // Users and roles as one list, rebuilt on every call (the members belong to Users() and Roles()).
  TKDBAuthorizations& Authorizations();

  TKDBUser& SystemUser() const { return *system_user_; }
  TKDBRole& AdministratorsRole() const { return *administrators_role_; }
  TKDBRole& PublicRole() const { return *public_role_; }

  std::string UserNameByID(int32_t id) const override;
  TKDBConfigObject* FindAuthorization(std::string_view name) const override;
  TKDBConfigObject* FindRole(int32_t id) const override;

  // Stamps the format version and numbers the modules that have none.
  void BeforeWrite() override;
  void Validate() const override;
  void ResetAfterLoad() override;
  void ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  void CreateBuiltInObjects(const std::string& administrator_password);

  TKDBDataTypes data_types_;
  TKDBCollations collations_;
  TKDBAuthorizations authorizations_;
  TKDBTextFilters text_filters_;
  TKDBWordGenerators word_generators_;
  TKDBMigrators migrators_;
  TKDBUsers users_;
  TKDBRoles roles_;
  TKDBDatabaseContainers databases_;
  TKDBJobs jobs_;
  TKDBStores stores_;
  TKDBModules modules_;
  TKDBUser* system_user_ = nullptr;  // members of users_ and roles_
  TKDBRole* administrators_role_ = nullptr;
  TKDBRole* public_role_ = nullptr;
};

}  // namespace kdb
