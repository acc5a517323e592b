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
// START TRANSACTION, COMMIT and ROLLBACK are not carried out here.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "files/kdblockable.h"
#include "local/kdbstatementframe.h"
#include "sql/kdbexprtoken.h"
#include "tables/kdbtablecopy.h"

namespace kdb {

class TKDBBaseTable;
class TKDBColumn;
class TKDBLocalDatabaseManager;
class TKDBLocalSessionManager;
class TKDBSchema;
class TKDBEngineManagerSettings;
class TKDBFileManager;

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

// ----- Backup and restore (kdbbackup.cpp, kdbrestore.cpp) -----

// The folder of a local store the current user sees, made when missing (error 401 when it cannot
// be); a remote store is refused.
std::string LocalStoreFolder(TKDBLocalSessionManager& session, const std::string& store_name,
                             const std::string& operation);
// BACKUP DATABASE into a local store (error 404 inside a transaction, 503 without Backup, 1300 for
// the backup's own failures). A backup the session stops leaves no file behind.
void BackupDatabaseStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement);
// RESTORE DATABASE from a local store (404, 503 without Restore, 1301 for its own failures): either
// every restored table comes back from the backup or the database stays as it was.
void RestoreDatabaseStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement);
// The restore journal of the database in `folder`; RecoverRestore puts back the files a restore that
// did not finish had replaced, and removes the journal.
std::string RestoreJournalName(const std::string& folder, const TKDBEngineManagerSettings& settings);
void RecoverRestore(TKDBFileManager& files, const std::string& journal);

// ----- Table maintenance (kdbtablemaintain.cpp) -----

// REPAIR TABLE (the table held exclusively and marked as being repaired) and VERIFY TABLE (held
// shared, under its read lock), each [STRUCTURE ONLY]: the checks 402, 403, 404 (the table is in
// this session's transaction) and 503 for Maintain, under the catalog's read lock; the verification's
// texts and progress go through the session. Returns whether a repair fixed or a verification found
// anything.
bool MaintainTableStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement);

// The parts of a table definition that CREATE TABLE and ALTER TABLE share (kdbtablestatements.cpp):
// a column definition (kind 13) added at the end of the table's columns; a constraint (kind 15), a
// column constraint taking `column` when it names none; the table attributes (DESCRIPTION, VERSION,
// READONLY | READWRITE, ENCRYPTED | UNENCRYPTED, the sizes, ATTRIBUTES).
void AddColumnDefinition(TKDBBaseTable& table, const TKDBExprToken& node);
// Gives `column` everything the column definition `node` says (its type, generation, NOT NULL and
// options), as a new definition: what the node does not say is not kept.
void DefineColumn(TKDBColumn& column, const TKDBExprToken& node);
void AddConstraint(TKDBBaseTable& table, TKDBSchema& schema, const TKDBExprToken& node, const std::string& column);
void ApplyTableOptions(TKDBBaseTable& table, const TKDBExprToken* options);

// ----- Tables rebuilt by a copy of their rows (kdbtableoptimize.cpp, kdbtablealter.cpp) -----

// OPTIMIZE TABLE [USING index]: the rows copied in the order of the index (the primary key's unless
// one is named) into fresh files that then replace the table's (tables/kdbtablecopy.h). Checks 402,
// 403 and the Maintain privilege (503); runs under the catalog's read lock with the table held
// exclusively (300 while another session has it open).
void OptimizeTableStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement);
// ALTER TABLE with its actions and table attributes as one catalog change. When the row layout or the
// constraints change, the rows are copied into files of the new structure (values that do not convert
// become NULL and are reported), whose journal is written before the catalog change is committed and
// which replace the table's files after it. A failure before the catalog file is written leaves the
// catalog and the files as they were; one after it (the rest of the catalog commit, the exchange)
// still puts the copy in place, since the stored catalog describes it. A temporary table cannot be
// altered (900).
void AlterTableStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement);
// Completes or undoes the file exchange that a killed process left behind for the stored table
// `table` of the database in `folder`, unless a session holds the table (tables/kdbtablecopy.h);
// nothing in a read-only database. The database's open does it for every table, and so does the
// description of a table for its manager, so that no manager opens half-exchanged files.
void FinishTableExchange(const TKDBLocalDatabaseManager& database, const TKDBBaseTable& table,
                         const std::string& folder);
void FinishTableExchanges(const TKDBLocalDatabaseManager& database, const std::string& folder);

// A stored table held exclusively by this session while its files are rebuilt, read through a table
// manager of its own (the session's manager of the table is closed first). The copy is made by Copy
// and put in the table's place by Exchange; going without Exchange deletes the copy and its journal.
// Error 300 while another session has the table open.
class TKDBRebuiltTable {
 public:
  // `storage`: the table's files as they are (before a change of the catalog's table).
  TKDBRebuiltTable(TKDBLocalDatabaseManager& database, TKDBTableStorage storage, const TKDBLockRegions& regions);
  ~TKDBRebuiltTable();
  TKDBRebuiltTable(const TKDBRebuiltTable&) = delete;
  TKDBRebuiltTable& operator=(const TKDBRebuiltTable&) = delete;

  TKDBTableManager& Source() { return *source_; }
  // Copies the rows into files of `layout` with `rules` (tables/kdbtablecopy.h: CopyTable) and writes
  // the exchange journal.
  void Copy(const TKDBTableStorageLayout& layout, TKDBTableRules rules, const TKDBTableCopyPlan& plan,
            const TKDBCopyReport& report);
  // Closes the table's files and exchanges the copy's for them.
  void Exchange();
  // After a failure once the copy's journal may be written: `stored` is the table as the catalog file
  // now describes it. The table's files are closed and the copy put in their place when the stored
  // structure is the copy's, deleted otherwise, so that files and catalog agree again. When this
  // itself fails the copy and journal stay for the next open of the table to settle.
  void Settle(const TKDBTableStorage& stored);

 private:
  TKDBLocalDatabaseManager& database_;
  std::unique_ptr<TKDBNamedLockable> held_;
  std::unique_ptr<TKDBTableManager> source_;
  TKDBTableStorage copy_;
  bool copied_ = false;
};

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
