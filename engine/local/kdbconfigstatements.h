// The parameters of the configuration statements, one plain struct per statement, as the SQL front
// end hands them to the configuration operations (local/kdbconfigoperations.h).
//
// Properties are optional: a CREATE statement starts from the defaults of the new object and applies
// the properties given; an ALTER statement changes only the properties given. Names are compared
// ignoring case, as everywhere in the configuration.
//
// Secrets (user passwords, the password and encryption password of a remote store) travel in these
// structs only as far as the configuration object; no message, status text or log record repeats them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kdb {

// The object kinds of the configuration statements, for the statements every kind shares (DROP and
// RENAME).
enum TKDBConfigObjectKind : int32_t {
  ckDatabase,
  ckUser,
  ckRole,
  ckJob,
  ckStore,
  ckModule,
  ckTextFilter,
  ckWordGenerator,
  ckMigrator,
};

// The kind word of messages ("database", "text filter", ...).
const char* ConfigObjectKindName(TKDBConfigObjectKind kind);

// DROP <kind> name. `keep_contents`: DROP DATABASE keeps the database's files.
struct TKDBDropParams {
  TKDBConfigObjectKind kind = ckDatabase;
  std::string name;
  bool keep_contents = false;
};

// RENAME <kind> name TO new_name.
struct TKDBRenameParams {
  TKDBConfigObjectKind kind = ckDatabase;
  std::string name;
  std::string new_name;
};

struct TKDBDatabaseProperties {
  std::optional<std::string> description;
  std::optional<std::string> path;
  std::optional<bool> in_memory;
  std::optional<bool> encrypted_catalog;
  std::optional<int32_t> default_collation;  // a collation value (locale identifier and flags)
};

// CREATE DATABASE and ALTER DATABASE.
struct TKDBDatabaseParams {
  std::string name;
  TKDBDatabaseProperties properties;
};

struct TKDBUserProperties {
  std::optional<std::string> password;  // required on CREATE USER; never blank
  std::optional<std::string> description;
  std::optional<std::string> attributes;
  std::optional<bool> login_disabled;
};

// CREATE USER and ALTER USER.
struct TKDBUserParams {
  std::string name;
  TKDBUserProperties properties;
};

struct TKDBRoleProperties {
  std::optional<std::string> description;
  std::optional<std::string> attributes;
};

// CREATE ROLE and ALTER ROLE.
struct TKDBRoleParams {
  std::string name;
  TKDBRoleProperties properties;
};

// GRANT roles TO users / REVOKE roles FROM users: every role to (from) every user, roles outer.
struct TKDBRoleGrantParams {
  std::vector<std::string> roles;
  std::vector<std::string> users;
};

// The objects privileges are granted on here.
enum TKDBPrivilegeTarget : int32_t { ptDatabase, ptStore };

// GRANT kinds ON DATABASE|STORE object TO grantees / REVOKE kinds ON ... FROM grantees. `kinds` holds
// privilege kinds 0..11 (pkAll stands for every kind the object supports).
struct TKDBPrivilegeGrantParams {
  std::vector<int32_t> kinds;
  TKDBPrivilegeTarget target = ptDatabase;
  std::string object;
  std::vector<std::string> grantees;  // users or roles
};

struct TKDBStoreProperties {
  std::optional<std::string> description;
  std::optional<std::string> attributes;
  std::optional<int32_t> store_type;  // 1 local, 2 remote
  std::optional<std::string> path;
  std::optional<std::string> address;
  std::optional<std::string> host;
  std::optional<int32_t> port;
  std::optional<std::string> service;
  std::optional<std::string> signature;
  std::optional<bool> encrypted;
  std::optional<std::string> encryption_password;
  std::optional<int32_t> compression;
  std::optional<int32_t> timeout;
  std::optional<bool> ping;
  std::optional<int32_t> ping_interval;
  std::optional<std::string> user_name;
  std::optional<std::string> password;
  std::optional<std::string> remote_store;
};

// CREATE STORE and ALTER STORE.
struct TKDBStoreParams {
  std::string name;
  TKDBStoreProperties properties;
};

struct TKDBJobProperties {
  std::optional<std::string> description;
  std::optional<std::string> attributes;
  std::optional<std::string> run_as_user;
  std::optional<std::string> category;
  std::optional<int32_t> schedule_type;  // TKDBJobScheduleType
  std::optional<int32_t> start_date;     // day numbers
  std::optional<int32_t> end_date;
  std::optional<int32_t> start_time;     // milliseconds of the day
  std::optional<int32_t> end_time;
  std::optional<int32_t> interval;
  std::optional<std::array<bool, 7>> weekdays;  // Monday first
  std::optional<int32_t> day_of_month;
  std::optional<int32_t> day_ordinal;    // 0 none, 1..5 First..Last
  std::optional<int32_t> day_of_week;    // 1..7 Mon..Sun
  std::optional<std::array<bool, 12>> months;
  std::optional<std::string> body;       // the job's SQL block
  std::optional<int64_t> version;        // version x 10,000
};

// CREATE JOB and ALTER JOB.
struct TKDBJobParams {
  std::string name;
  TKDBJobProperties properties;
};

// CREATE MODULE and ALTER MODULE.
struct TKDBModuleParams {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> file_path;
};

// CREATE TEXT FILTER and ALTER TEXT FILTER.
struct TKDBTextFilterParams {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> filter_type;
  std::optional<std::string> module_name;
};

// CREATE / ALTER WORD GENERATOR and MIGRATOR (`kind` is ckWordGenerator or ckMigrator).
struct TKDBModuleObjectParams {
  TKDBConfigObjectKind kind = ckWordGenerator;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> module_name;
};

// COPY FILE file IN STORE store TO target_file IN STORE target_store (the target store defaults to the
// source store).
struct TKDBCopyFileParams {
  std::string store;
  std::string file;
  std::string target_store;
  std::string target_file;
};

// RENAME FILE file IN STORE store TO new_name.
struct TKDBRenameFileParams {
  std::string store;
  std::string file;
  std::string new_name;
};

// DELETE FILE file FROM STORE store.
struct TKDBDeleteFileParams {
  std::string store;
  std::string file;
};

}  // namespace kdb
