// The local database manager: one session's handle on one database of the configuration.
//
// A local session (TKDBLocalSessionManager::OpenDatabase) makes one manager per open request and
// registers it in its Databases() registry, which owns it; TKDBSessionManager::CloseDatabase closes
// and frees it. The manager names its database by configuration ID rather than holding the object:
// the configuration tree is re-read and freed with the session's connection, and another session may
// drop a database that has no files while it is open here.
//
// Open does what needs no catalog: a database kept on disk gets its folder (with its parents) when
// the folder is missing. The catalog steps of opening (the database lock file, the catalog file, the
// shared or exclusive database lock, loading the catalog's objects) come with the catalog layer; until
// then a database carries no tables and its statements are the configuration statements.
//
// Statements prepared through a manager are registered in the session's Statements() registry and
// keep a reference to the manager: closing the manager frees them (unprepared) first.
//
// Not thread-safe: the session's lock serialises its clients.
#pragma once

#include <cstdint>
#include <string>

#include "manager/kdbsessionmgr.h"

namespace kdb {

class TKDBDatabaseContainer;
class TKDBLocalSessionManager;
class TKDBStatementManager;

// The folder of a database's files: its Path, taken relative to `config_path` (the configuration
// folder) unless it is absolute or the database lives in memory; "" for a database whose catalog the
// engine builds in memory.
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

  // DatabaseFolderOf the database with the session's configuration folder ("" when it is gone).
  std::string DatabaseFolder() const;

  // Opens the database for this session (see above) and counts the open. A missing folder that cannot
  // be created fails with error 401 "The path specified for the database <name> does not exist
  // (<folder>)". On failure the open count is unchanged.
  void Open(bool exclusive);
  // Counts one close; the last one frees the statements prepared through this manager. Nothing when
  // the database is not open.
  void Close() override;
  // Compiles `sql` through a new TKDBLocalStatementManager, registered in the session's Statements().
  // Error 402 when the database is not open; the compile error (700, with line and column) leaves
  // nothing registered.
  TKDBStatementManager* PrepareStatement(const std::string& sql) override;

 private:
  // Unprepares and frees every statement of the session's registry that was prepared through this
  // manager.
  void FreeStatements();

  TKDBLocalSessionManager& session_;
  int32_t database_id_;
  std::string name_;        // the name when opened, for messages
  int32_t open_count_ = 0;
  bool exclusive_ = false;  // asked for by the first open
};

}  // namespace kdb
