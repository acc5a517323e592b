// The definition statements of a database as operations on its local database manager: free
// functions that take the manager whose catalog, files, session and status texts they work with, and
// the statement's tree (layouts in sql/kdbparsedef.h).
//
// Each runs the checks in this order, with the statement text ("CREATE TABLE T", "DROP INDEX I FROM
// T", "RENAME VIEW V TO W", ...) as the detail of each message: the database is open (402), it is not
// read-only (403), the current user holds the statement's privilege on the database (503: Create for
// CREATE, Alter for ALTER, RENAME, ENABLE and DISABLE, Drop for DROP; GRANT and REVOKE instead need an
// administrator, 502). A temporary table needs only the open database. Then the change is one
// committed catalog update (TKDBLocalDatabaseManager::ChangeCatalog): a failure anywhere leaves the
// catalog, in memory and on disk, as it was. Status texts go through the session's ProgressStatus:
// "<Doing> the <kind> <name>...", then "The <kind> <name> was <done> successfully" or "The <noun> of
// the <kind> <name> did not complete".
//
// ALTER TABLE (which rebuilds the table's files) and START TRANSACTION, COMMIT and ROLLBACK are not
// carried out here.
#pragma once

#include <functional>
#include <string>

#include "local/kdbstatementframe.h"
#include "sql/kdbexprtoken.h"

namespace kdb {

class TKDBLocalDatabaseManager;

// True for the statements ExecuteSchemaStatement carries out.
bool IsSchemaStatement(const TKDBExprToken& statement);
// requires: IsSchemaStatement(statement); the statement was validated against the database's catalog.
// Returns the statement's result: for REPAIR and VERIFY TABLE whether anything was fixed or found,
// else false.
bool ExecuteSchemaStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement);

// Runs `body` between the started and the done (or failed) texts (kdbschemadispatch.cpp).
void RunReported(TKDBLocalDatabaseManager& database, const TKDBStatusTexts& texts, const std::function<void()>& body);

// ----- Tables and indexes (kdbtablestatements.cpp) -----

// CREATE [TEMPORARY] TABLE with columns (data types with collations, identity, defaults, generated
// and computed expressions, NOT NULL with its error code), column and table constraints, LIKE with its
// INCLUDING / EXCLUDING options, and the table attributes. AS query and FROM UPDATES are refused with
// error 900 until their layers exist.
void CreateTableStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement);
void DropTableStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement);
// RENAME TABLE: the catalog entry and the table's files (held exclusively meanwhile, error 300 while
// another session has the table open). A temporary table cannot be renamed (error 202).
void RenameTableStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement);
// CREATE INDEX with each column's COLLATE and direction; DROP INDEX ... FROM; RENAME INDEX ... ON.
void CreateIndexStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement);
void DropIndexStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement);
void RenameIndexStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement);

// ----- Table maintenance (kdbtablemaintain.cpp) -----

// REPAIR TABLE (the table held exclusively and marked as being repaired) and VERIFY TABLE (held
// shared, under its read lock), each [STRUCTURE ONLY]: the checks 402, 403, 404 (the table is in
// this session's transaction) and 503 for Maintain, under the catalog's read lock; the verification's
// texts and progress go through the session. Returns whether a repair fixed or a verification found
// anything.
bool MaintainTableStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement);

// ----- Views, triggers and routines (kdbroutinestatements.cpp) -----

// CREATE, ALTER, DROP and RENAME of views, triggers, procedures and functions (ALTER replaces the
// definition, keeping the object's ID, creator and privileges); DROP TRIGGER ... FROM and RENAME
// TRIGGER ... ON name the trigger's table.
void CreateOrAlterView(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement, bool create);
void CreateOrAlterTrigger(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement, bool create);
void CreateOrAlterRoutine(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement, bool create);
void DropSchemaObject(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement);
void RenameSchemaObject(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement);
// ENABLE / DISABLE TRIGGER: session state, under the catalog's read lock.
void SwitchTrigger(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement, bool enable);

// ----- Privileges on tables, views and routines (kdbschemagrants.cpp) -----

// GRANT / REVOKE privileges on a table, view, procedure or function to / from users or roles, all in
// one catalog update. A kind is granted once per grantee; ALL means kinds 0..10.
void GrantOrRevokeOnSchemaObject(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement, bool grant);

}  // namespace kdb
