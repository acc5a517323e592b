// Dispatch of the definition statements to their families, their status texts, and the catalog
// changes of the database manager they run through.
#include <string>

#include "catalog/kdbcatalog.h"
#include "catalog/kdbcatalogfile.h"
#include "config/kdbprivilege.h"
#include "frame/kdberror.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "local/kdbschemaoperations.h"
#include "sql/kdbparsedef.h"

namespace kdb {

namespace {

// The statements of the kinds a catalog holds.
bool IsSchemaKind(int32_t object_kind) {
  switch (object_kind) {
    case okTable:
    case okIndex:
    case okView:
    case okTrigger:
    case okProcedure:
    case okFunction: return true;
    default: return false;
  }
}

}  // namespace

// Tokens that are not statements are refused. GRANT and REVOKE are accepted only on tables, views,
// procedures and functions. Trigger switches, OPTIMIZE, REPAIR, VERIFY, BACKUP and RESTORE are
// accepted whatever their object kind.
bool IsSchemaStatement(const TKDBExprToken& statement) {
  if (statement.Kind() != nkStatement) return false;
  const int32_t kind = statement.ObjectKind();
  switch (statement.Code()) {
    case scCreate:
    case scDrop:
    case scRename: return IsSchemaKind(kind);
    // ALTER is accepted for every kind a catalog holds except indexes.
    case scAlter: return IsSchemaKind(kind) && kind != okIndex;
    case scOptimizeTable: return true;
    case scGrant:
    case scRevoke: return kind == okTable || kind == okView || kind == okProcedure || kind == okFunction;
    case scEnableTrigger:
    case scDisableTrigger:
    case scRepairTable:
    case scVerifyTable:
    case scBackup:
    case scRestoreDatabase: return true;
    default: return false;
  }
}

namespace {

// Routing is done by statement code first and then by kind. Within CREATE/ALTER, DROP and RENAME,
// any kind that is not matched earlier goes to the routine or schema-object handler. Codes not
// listed do nothing.
void RunDefinition(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement) {
  const int32_t kind = statement.ObjectKind();
  // This is true only for scCreate, so every ALTER reaches its handler with create set to false.
  const bool create = statement.Code() == scCreate;
  switch (statement.Code()) {
    case scCreate:
    case scAlter:
      if (kind == okTable) return create ? CreateTableStatement(database, statement) : AlterTableStatement(database, statement);
      if (kind == okIndex) return CreateIndexStatement(database, statement);
      if (kind == okView) return CreateOrAlterView(database, statement, create);
      if (kind == okTrigger) return CreateOrAlterTrigger(database, statement, create);
      return CreateOrAlterRoutine(database, statement, create);
    case scDrop:
      if (kind == okTable) return DropTableStatement(database, statement);
      if (kind == okIndex) return DropIndexStatement(database, statement);
      return DropSchemaObject(database, statement);
    case scRename:
      if (kind == okTable) return RenameTableStatement(database, statement);
      if (kind == okIndex) return RenameIndexStatement(database, statement);
      return RenameSchemaObject(database, statement);
    case scGrant:
    case scRevoke: return GrantOrRevokeOnSchemaObject(database, statement, statement.Code() == scGrant);
    case scEnableTrigger:
    case scDisableTrigger: return SwitchTrigger(database, statement, statement.Code() == scEnableTrigger);
    case scOptimizeTable: return OptimizeTableStatement(database, statement);
    default: return;
  }
}

}  // namespace

// BACKUP, RESTORE and table maintenance are handled before the definition statements. Only
// MaintainTableStatement's result is passed back; every other path returns false.
bool ExecuteSchemaStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement) {
  if (statement.Code() == scBackup) {
    BackupDatabaseStatement(database, statement);
    return false;
  }
  if (statement.Code() == scRestoreDatabase) {
    RestoreDatabaseStatement(database, statement);
    return false;
  }
  if (statement.Code() == scRepairTable || statement.Code() == scVerifyTable) {
    return MaintainTableStatement(database, statement);
  }
  RunDefinition(database, statement);
  return false;
}

// The started text is sent before the body runs. Any exception sends the failed text and is then
// rethrown unchanged, so callers still see the original error. The done text is sent only after
// the body returns normally.
void RunReported(TKDBLocalDatabaseManager& database, const TKDBStatusTexts& texts, const std::function<void()>& body) {
  TKDBLocalSessionManager& session = database.Session();
  session.ProgressStatus(texts.started, false);
  try {
    body();
  } catch (...) {
    session.ProgressStatus(texts.failed, false);
    throw;
  }
  session.ProgressStatus(texts.done, false);
}

// ----- The database manager's catalog changes -----

void TKDBLocalDatabaseManager::CheckDefinition(int32_t privilege, const std::string& operation) {
  // The schema is opened before any check. Every privilege except kAdministratorChange goes to
  // CheckCatalogChange. Administrator changes are refused on a read-only database and then require
  // the session to be an administrator.
  OpenSchema(operation);
  if (privilege != kAdministratorChange) return CheckCatalogChange(privilege, operation);
  if (read_only_) RaiseError(emReadOnly, {"database", name_, operation});
  session_.CheckAdministrator(operation);
}

void TKDBLocalDatabaseManager::ChangeCatalog(int32_t privilege, const std::string& operation,
                                             const std::function<void(TKDBSchema&)>& change,
                                             const std::function<void()>& undo) {
  // The privilege is checked again here, at the time of the change, even when the caller already
  // called CheckDefinition.
  CheckDefinition(privilege, operation);
  // The update reads the catalog again when another session changed it: the schema is found after.
  UpdateCatalog([&] { change(Catalog().DefaultSchema()); }, undo);
}

void TKDBLocalDatabaseManager::ReadCatalog(const std::string& operation, const std::function<void(TKDBSchema&)>& body) {
  OpenSchema(operation);
  // EndRead runs on both the normal and the exceptional path, so a throwing body does not leave
  // the read open. The exception is rethrown after EndRead.
  catalog_->BeginRead();
  try {
    body(Catalog().DefaultSchema());
  } catch (...) {
    catalog_->EndRead();
    throw;
  }
  catalog_->EndRead();
}

}  // namespace kdb
