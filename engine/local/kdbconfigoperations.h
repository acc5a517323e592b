// The configuration statements as operations on a local session: free functions that take the
// session whose user, configuration, locks and status texts they work with. The session itself
// (local/kdblocalsession.h) keeps only its own work: connecting, logging in, the checks, the log,
// owning the configuration and the databases and stores it opened.
//
// Each operation runs the checks in this order: a user is logged in (500), the user is an
// administrator (502; ALTER USER of oneself is exempt), the configuration is writable (403). Then it is
// one update of the configuration (local/kdbstatementframe.h): on any failure the configuration, in
// memory and on disk, is left as it was, and the failure passes on. Status texts are sent through the
// session's ProgressStatus. Messages name the statement as "<VERB> <KIND> <name>"; they never carry a
// password.
//
// requires (all): the session is connected.
#pragma once

#include <string>
#include <vector>

#include "local/kdbconfigstatements.h"

namespace kdb {

class TKDBLocalSessionManager;
struct TKDBStoreFile;

// ----- Databases, stores and the privileges on them (kdbdatabasestatements.cpp) -----

// CREATE DATABASE: recorded in the configuration with the current user as creator and the default
// privileges; its catalog is created when the database is first opened.
void CreateDatabase(TKDBLocalSessionManager& session, const TKDBDatabaseParams& params);
// ALTER DATABASE (not system). Moving a database whose catalog already exists (new path or in-memory
// flag) or re-enciphering its catalog needs the database manager: refused with error 202 until then.
void AlterDatabase(TKDBLocalSessionManager& session, const TKDBDatabaseParams& params);
// CREATE / ALTER STORE: the lowest free store number and the default privileges on create; ALTER
// locks the store exclusively.
void CreateStore(TKDBLocalSessionManager& session, const TKDBStoreParams& params);
void AlterStore(TKDBLocalSessionManager& session, const TKDBStoreParams& params);
// GRANT / REVOKE privileges on a database or store (not system) to / from users or roles, all in one
// update. A kind is granted once per grantee; pkAll means every supported kind (granting) or kinds
// 0..10 (revoking).
void GrantPrivileges(TKDBLocalSessionManager& session, const TKDBPrivilegeGrantParams& params);
void RevokePrivileges(TKDBLocalSessionManager& session, const TKDBPrivilegeGrantParams& params);

// ----- Users, roles and granted roles (kdbuserstatements.cpp) -----

// CREATE USER: the lowest free user number; Public granted by the current user. Error 100 for a
// blank password. ALTER USER: an administrator, or the user itself; another user is locked
// exclusively (error 300 while it is logged in anywhere). A password change stamps
// PasswordLastChanged.
void CreateUser(TKDBLocalSessionManager& session, const TKDBUserParams& params);
void AlterUser(TKDBLocalSessionManager& session, const TKDBUserParams& params);
void CreateRole(TKDBLocalSessionManager& session, const TKDBRoleParams& params);
void AlterRole(TKDBLocalSessionManager& session, const TKDBRoleParams& params);
// GRANT / REVOKE roles (every user must not be a system user). A role is granted once; revoking a role
// the user does not hold changes nothing. All pairs are one update: any failure changes nothing.
void GrantRole(TKDBLocalSessionManager& session, const TKDBRoleGrantParams& params);
void RevokeRole(TKDBLocalSessionManager& session, const TKDBRoleGrantParams& params);

// ----- Jobs (kdbjobstatements.cpp) -----

// CREATE / ALTER JOB: the lowest free job number on create; ALTER locks the job exclusively. The
// schedule is validated (local/kdbjobschedule.h).
void CreateJob(TKDBLocalSessionManager& session, const TKDBJobParams& params);
void AlterJob(TKDBLocalSessionManager& session, const TKDBJobParams& params);

// ----- Modules and the objects they provide (kdbmodulestatements.cpp) -----

// CREATE / ALTER of modules and the objects they provide; the module library is loaded and checked
// (local/kdbmodule.h) on create and alter.
void CreateModule(TKDBLocalSessionManager& session, const TKDBModuleParams& params);
void AlterModule(TKDBLocalSessionManager& session, const TKDBModuleParams& params);
void CreateTextFilter(TKDBLocalSessionManager& session, const TKDBTextFilterParams& params);
void AlterTextFilter(TKDBLocalSessionManager& session, const TKDBTextFilterParams& params);
void CreateModuleObject(TKDBLocalSessionManager& session, const TKDBModuleObjectParams& params);
void AlterModuleObject(TKDBLocalSessionManager& session, const TKDBModuleObjectParams& params);

// ----- Every kind (kdbconfigdispatch.cpp) -----

// DROP of every kind: not system, the exclusive lock where the kind takes one (users, jobs, stores),
// references cleared (users) or checked (error 201), then removed. DROP DATABASE needs the database
// manager when the database has files (error 202 until then).
void DropObject(TKDBLocalSessionManager& session, const TKDBDropParams& params);
// RENAME of every kind: not system, the exclusive lock (users, jobs, stores), the new name unique
// (400) and a valid identifier (406); a user's name changes in every grantor, grantee, creator and
// run-as reference, a role's in every grantee reference.
void RenameObject(TKDBLocalSessionManager& session, const TKDBRenameParams& params);

// ----- Store files (kdbstorefiles.cpp) -----

// Store files of a local store (error 1306 for a remote one), under the configuration's read lock.
// File names are plain names inside the store's folder: a name with a folder part, "." or ".." is
// refused (error 1306). Copying needs Select on the source store and Create on the target store,
// renaming Alter, deleting Drop (503).
void CopyStoreFile(TKDBLocalSessionManager& session, const TKDBCopyFileParams& params);
void RenameStoreFile(TKDBLocalSessionManager& session, const TKDBRenameFileParams& params);
void DeleteStoreFile(TKDBLocalSessionManager& session, const TKDBDeleteFileParams& params);
// The files of the local store `store` matching `mask` ('*' and '?', no folder part), with the kinds
// and header fields of backup and update files (storage/kdbstorefile.h); needs Select on the store
// (503). The store's folder is made when missing (401 when it cannot be).
std::vector<TKDBStoreFile> ListStoreFiles(TKDBLocalSessionManager& session, const std::string& store,
                                          const std::string& mask);

}  // namespace kdb
