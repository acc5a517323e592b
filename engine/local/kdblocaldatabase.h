// The local database manager: one session's handle on one database of the configuration.
//
// A local session (TKDBLocalSessionManager::OpenDatabase) makes one manager per open request and
// registers it in its Databases() registry, which owns it; TKDBSessionManager::CloseDatabase closes
// and frees it. The manager names its database by configuration ID rather than holding the object:
// the configuration tree is re-read and freed with the session's connection, and another session may
// drop a database that has no files while it is open here.
//
// Open connects the database's lock manager (the lock file is the catalog name + the lock extension in
// the database's folder; the session's configuration slot number is taken over when free), opens the
// catalog file (catalog/kdbcatalogfile.h), creating it with its two schemas when it is missing, and
// takes the database's shared or exclusive lock. A database whose lock file cannot be written is
// read-only, and so is its catalog. A database kept in memory keeps its catalog, lock file and table
// files on the engine's memory file manager, in a memory folder named by its Path (by its name when it
// has none); a database whose catalog the engine builds (Configuration) has a temporary catalog and no
// lock file. Close drops the session's temporary tables and views, releases the database lock, closes
// the catalog and disconnects.
//
// Tables and indexes are created and dropped through the manager (local/kdbdatabasetables.cpp): the
// catalog change is committed under the catalog's transaction lock and the table's files follow it.
// Temporary tables stay in this manager's catalog only; their files are exclusive and temporary and
// live in a folder of their own under the TempTablesPath setting until the table is dropped or the
// database closed.
//
// Statements prepared through a manager are registered in the session's Statements() registry and
// keep a reference to the manager: closing the manager frees them (unprepared) first.
//
// Not thread-safe: the session's lock serialises its clients.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manager/kdbsessionmgr.h"

namespace kdb {

class TKDBBaseTable;
class TKDBCatalog;
class TKDBDatabaseCatalog;
class TKDBDatabaseContainer;
class TKDBDatabaseLockManager;
class TKDBFileManager;
class TKDBIndex;
class TKDBLocalSessionManager;
class TKDBNamedLockable;
class TKDBSchema;
class TKDBStatementManager;
class TKDBTableHooks;
class TKDBTableManager;
class TKDBTableManagers;
struct TKDBTableDescription;

// The folder of a database's files: its Path, taken relative to `config_path` (the configuration
// folder) unless it is absolute or the database lives in memory (there an empty Path gives the
// database's name, so that in-memory databases never share files); "" for a database whose catalog
// the engine builds in memory.
std::string DatabaseFolderOf(const TKDBDatabaseContainer& database, const std::string& config_path);

class TKDBLocalDatabaseManager : public TKDBDatabaseManager {
 public:
  // requires: `session` outlives the manager (its registry owns it); `database` is a member of the
  // session's configuration.
  TKDBLocalDatabaseManager(TKDBLocalSessionManager& session, const TKDBDatabaseContainer& database);
  ~TKDBLocalDatabaseManager() override;

  TKDBLocalSessionManager& Session() const { return session_; }
  const std::string& DatabaseName() const { return name_; }
  int32_t DatabaseID() const { return database_id_; }
  // The database's object in the session's configuration; null when the session is disconnected or
  // the database was dropped meanwhile.
  TKDBDatabaseContainer* Database() const;
  bool Exclusive() const { return exclusive_; }
  int32_t OpenCount() const { return open_count_; }
  bool IsOpen() const { return open_count_ > 0; }
  // The catalog or the lock file cannot be written: statements that change the database fail (403).
  bool ReadOnly() const { return read_only_; }

  // DatabaseFolderOf the database with the session's configuration folder ("" when it is gone).
  std::string DatabaseFolder() const;

  // Opens the database for this session (see above) and counts the open; only the first open does the
  // catalog steps. A missing folder that cannot be created fails with error 401 "The path specified
  // for the database <name> does not exist (<folder>)"; a damaged catalog file with error 100; a
  // database another session holds exclusively (or holds at all, for `exclusive`) with error 300. On
  // failure the open count is unchanged and nothing stays open.
  void Open(bool exclusive);
  // Counts one close; the last one frees the statements prepared through this manager, drops the
  // temporary tables and views, releases the database lock and closes the catalog. Nothing when the
  // database is not open.
  void Close() override;
  // Compiles `sql` through a new TKDBLocalStatementManager, registered in the session's Statements(),
  // after refreshing the catalog. Error 402 when the database is not open; the compile error (700,
  // with line and column: also a table or column that does not exist) leaves nothing registered.
  TKDBStatementManager* PrepareStatement(const std::string& sql) override;
  // A TKDBLocalCursor on the table (TKDBLocalCursor::Open). Error 402 when the database is not open.
  TKDBCursor* OpenTableCursor(const std::string& table, bool read_only) override;

  // The catalog of the open database. requires: open.
  TKDBDatabaseCatalog& DatabaseCatalog() const { return *catalog_; }
  TKDBCatalog& Catalog() const;
  // The database's lock manager. requires: open.
  TKDBDatabaseLockManager& LockManager() const { return *lock_manager_; }
  // The file manager of the database's files. requires: open.
  TKDBFileManager& Files() const { return *files_; }
  // The folder of this manager's temporary table files, with a trailing "/": one per session and
  // manager under the TempTablesPath setting, so that sessions of this and other processes may give
  // temporary tables the same names.
  std::string TemporaryFolder() const;
  // The session's table managers of this database, one per table in use; a committed catalog change
  // of this manager closes those of stored tables (outside a transaction), so that they are made
  // again with the changed rules: a manager is not kept across such changes. requires: open.
  TKDBTableManagers& TableManagers() const { return *tables_; }

  // --- Tables and indexes (local/kdbdatabasetables.cpp) ---
  // Each checks, with the statement text ("CREATE TABLE <name>", ...) as the detail: the database is
  // open (402), not read-only (403), and the current user holds the privilege on the database (503;
  // Create for CREATE, Drop for DROP). A temporary table needs only the open database.
  //
  // Creates the table `name` in the Default schema: `prepare` adds its columns, constraints and
  // settings (as TKDBSchema::CreateTable); the current user becomes its creator with the default
  // privileges. The table is validated and the catalog change committed, then its row file is made in
  // the database's folder (a file left there by a table of that name that never reached the catalog is
  // replaced). When the files cannot be made the catalog change is undone. A temporary table is added
  // to this session's catalog only and its files are made at once, exclusive and temporary.
  TKDBBaseTable& CreateTable(const std::string& name, const std::function<void(TKDBBaseTable&)>& prepare,
                             bool temporary = false);
  // Drops a table (temporary or stored) and deletes its files, holding it exclusively meanwhile: error
  // 401 when it does not exist, 201 while another object refers to it, 300 while another session has
  // it open.
  void DropTable(const std::string& name);
  // Adds an index over `columns` of the table (a stored table: committed to the catalog); `prepare`
  // sets what else the index holds (collations and directions of its columns, description).
  TKDBIndex& CreateIndex(const std::string& table, const std::string& name, const std::vector<std::string>& columns,
                         const std::function<void(TKDBIndex&)>& prepare = nullptr);
  // Drops an index that no constraint owns (error 201 otherwise).
  void DropIndex(const std::string& table, const std::string& name);

  // --- Catalog changes of the definition statements (local/kdbschemadispatch.cpp) ---
  // The privilege argument that asks for an administrator (GRANT and REVOKE) instead of a privilege.
  static constexpr int32_t kAdministratorChange = -1;
  // The checks of a change of the stored catalog by the statement `operation`: 402, 403, then 503 for
  // `privilege` on the database (or 502 for kAdministratorChange).
  void CheckDefinition(int32_t privilege, const std::string& operation);
  // The checks, then `change` on the Default schema as one committed catalog update; when it fails,
  // `undo` puts back what it did outside the catalog and the catalog is left as it was.
  void ChangeCatalog(int32_t privilege, const std::string& operation, const std::function<void(TKDBSchema&)>& change,
                     const std::function<void()>& undo = nullptr);
  // Runs `body` on the Default schema under the catalog's read lock (402 when not open).
  void ReadCatalog(const std::string& operation, const std::function<void(TKDBSchema&)>& body);
  // Renames a stored table in the catalog and its files with it, holding it exclusively meanwhile
  // (error 300 while another session has it open). The two names are kept in a rename journal (the
  // catalog name + ".KDBRen" in the database's folder) from before the files move until the catalog
  // change is committed, so that a rename cut off anywhere is completed or undone by the next open
  // (local/kdbtablerename.cpp).
  void RenameTable(const std::string& name, const std::string& new_name);

  // --- Transactions (local/kdbtransactions.cpp) ---
  // START TRANSACTION: checked as "START TRANSACTION ON <database>" (402, then 404 inside a
  // transaction) under the catalog's read lock; the named tables must exist (401). When the list holds
  // every stored table (or none is named) the database's whole transaction range is locked once;
  // otherwise each table's transaction lock is taken in turn (its manager opened), those taken being
  // released in reverse order when one fails (300). The open managers of the list join the
  // transaction, and so does every manager of the list made later (OpenTable).
  void StartTransaction(const std::vector<std::string>& tables, int32_t timeout) override;
  // COMMIT (flush) and ROLLBACK: 404 "... without an active transaction ..." when none is active. A
  // commit first takes the write locks of every table; when one is refused nothing is written and the
  // transaction stays active (error 300). A commit that fails on one table while writing rolls back the
  // tables not yet committed and ends the transaction.
  void Commit(bool flush) override;
  void Rollback() override;
  bool InTransaction() const { return transaction_ != nullptr; }
  // The active transaction holds the database's whole transaction range.
  bool TransactionLocksDatabase() const;
  // The session's manager of the table `name` (made and opened on first use); inside a transaction
  // that covers the table it joins the transaction. requires: open.
  TKDBTableManager& OpenTable(const std::string& name);
  // Error 404 "This operation cannot be performed while the database <name> has an active transaction
  // (<operation>)" when a transaction is active.
  void CheckNoTransaction(const std::string& operation) const;

 private:
  struct Transaction {
    std::vector<std::string> tables;  // the named tables, as the catalog names them
    bool all_tables = false;          // none named: every table, the session's temporary ones too
    bool locks_database = false;      // the database's transaction range is held
    std::vector<std::string> joined;  // the tables whose managers joined, in the order they did
  };
  // Error 402 unless the database is open, then 404 unless a transaction is active (`operation` the
  // detail of both).
  void RequireTransaction(const std::string& operation) const;
  // Commits (or rolls back) every table of the transaction, releases its locks and forgets it.
  void EndTransaction(bool commit, bool flush);
  // The catalog steps of the first open: lock manager, catalog, database lock, read-only state.
  void OpenCatalog(const TKDBDatabaseContainer& database, bool exclusive);
  // Undoes OpenCatalog (also half-done): temporary tables, the lock, the catalog, the lock manager.
  void CloseCatalog() noexcept;
  // Unprepares and frees every statement of the session's registry that was prepared through this
  // manager.
  void FreeStatements();
  // Frees the cursors of the session's Cursors() registry that read this database.
  void FreeCursors();
  // The Default schema of the open catalog; error 402 (with `operation`) when the database is not open.
  TKDBSchema& OpenSchema(const std::string& operation) const;
  // Checks before a change of the stored catalog (see the table operations): 403, then 503 for
  // `privilege` on the database.
  void CheckCatalogChange(int32_t privilege, const std::string& operation);
  // Runs `change` as one committed catalog update. When the change or the commit fails, `undo` (when
  // given) puts back what the change did outside the catalog, the update is cancelled and the error
  // passes on.
  void UpdateCatalog(const std::function<void()>& change, const std::function<void()>& undo = nullptr);
  // Puts a table rename that a killed process left half-done in order: the files follow the name the
  // catalog holds. Under the catalog's update lock, so never while another rename runs.
  void RecoverTableRename();
  // Closes (and so deletes) the temporary tables' files and removes the temporary tables and views
  // from the catalog.
  void DropTemporaryObjects() noexcept;
  // How a table manager of the table `name` of the Default schema is made (error 401 when none).
  TKDBTableDescription DescribeTable(const std::string& name) const;
  // Runs `change` (adding or dropping the index `index` of `table` in the catalog) with the checks of
  // the table operations, and adds the index to or drops it from the table's index file, the table
  // held exclusively (a stored table's change committed to the catalog, or undone with the files').
  void ChangeIndexFiles(const std::string& table, const std::string& index, const std::function<void()>& change,
                        bool adding);
  // Gives a new table manager the session's options and its privilege checks.
  void PrepareTableManager(TKDBTableManager& manager);

  TKDBLocalSessionManager& session_;
  int32_t database_id_;
  std::string name_;        // the name when opened, for messages
  int32_t open_count_ = 0;
  bool exclusive_ = false;  // asked for by the first open
  bool read_only_ = false;
  std::string folder_;      // the database's folder when opened
  TKDBFileManager* files_ = nullptr;
  std::unique_ptr<TKDBNamedLockable> lockable_;  // the database in its lock file
  std::unique_ptr<TKDBDatabaseLockManager> lock_manager_;
  std::unique_ptr<TKDBDatabaseCatalog> catalog_;
  // The session's open table managers; a temporary table's manager holds its files.
  std::unique_ptr<TKDBTableManagers> tables_;
  std::unique_ptr<TKDBTableHooks> table_hooks_;  // the session's privileges on row operations
  std::unique_ptr<Transaction> transaction_;       // the active transaction, if any
};

}  // namespace kdb
