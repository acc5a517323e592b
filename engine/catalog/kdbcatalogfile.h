// The catalog file of a database, and the entry point through which a database manager keeps its
// catalog: open (creating the file when missing), refresh, update and commit.
//
// File: the database's folder (with a trailing "/") + the catalog name + the catalog extension (engine
// settings); backup: the file name + ".Old". The container is the configuration's
// (config/kdbconfigfile.h), with the engine's signature and password digests, enciphered exactly when
// the database keeps an encrypted catalog. A database kept in memory keeps its catalog in the memory
// file manager the caller passes; a catalog the engine builds itself (the built-in databases) is
// temporary and never read or written. Locks are those of the catalog in the database's lock file:
// read while a session uses it, transaction for an update, write while the file is rewritten.
//
// A refresh reads 56 bytes unless another session or process rewrote the file; then the body is read
// again and merged into the objects in memory (their identity survives), after which the views are
// compiled again.
//
// Not thread-safe: one session's catalog.
#pragma once

#include <memory>
#include <string>

#include "catalog/kdbcatalog.h"
#include "config/kdbconfigfile.h"

namespace kdb {

class TKDBConfig;
class TKDBDatabaseContainer;
class TKDBEngineManagerSettings;

// Where a database's catalog lives and how it is kept.
struct TKDBCatalogLocation {
  std::string database_name;
  std::string folder;      // the database's folder ("" for the current one)
  bool encrypted = false;  // the database's EncryptedCatalog
  bool temporary = false;  // built by the engine in memory: never read or written

  // The location of `database`'s catalog in `folder` (the folder the database manager resolved).
  static TKDBCatalogLocation Of(const TKDBDatabaseContainer& database, const std::string& folder);
};

class TKDBCatalogManager : public TKDBConfigObjectManager {
 public:
  // requires: every argument outlives the manager.
  TKDBCatalogManager(TKDBCatalog& catalog, TKDBLockManager& lock_manager, TKDBFileManager& file_manager,
                     const TKDBEngineManagerSettings& settings, TKDBCatalogLocation location);

  const TKDBCatalogLocation& Location() const { return location_; }
  std::string FileName() const override;
  std::string BackupFileName() const override;
  TKDBDigest SignatureDigest() const override;
  bool SignatureMatches(const TKDBDigest& digest) const override;
  bool TreeEncrypted() const override { return location_.encrypted; }
  TKDBDigest EncryptionPasswordDigest() const override;

 private:
  const TKDBEngineManagerSettings& settings_;
  TKDBCatalogLocation location_;
};

// One session's catalog of one database: the tree and the manager of its file.
class TKDBDatabaseCatalog {
 public:
  // requires: `config` (may be null), the managers and the settings outlive the catalog; the lock
  // manager is the database's, connected (unless the catalog is temporary).
  TKDBDatabaseCatalog(TKDBConfig* config, const TKDBCatalogLocation& location, TKDBLockManager& lock_manager,
                      TKDBFileManager& file_manager, const TKDBEngineManagerSettings& settings);

  TKDBCatalog& Catalog() { return catalog_; }
  TKDBCatalogManager& Manager() { return manager_; }

  // Reads the catalog file, creating it (with the two schemas) when it does not exist. Files of
  // another signature, password, encryption state or character set, and damaged files, are refused
  // with error 100 naming the catalog.
  void Open() { manager_.Open(); }
  void Close() { manager_.Close(); }
  // Take and release the catalog's read lock; the first reader refreshes the tree from the file.
  void BeginRead() { manager_.BeginRead(); }
  void EndRead() { manager_.EndRead(); }
  // Brings the tree up to date with the file now (another session or process may have committed).
  void Refresh();
  // One update: the transaction lock, a refresh, and the changes made in memory until Commit or Cancel.
  void BeginUpdate() { manager_.BeginUpdate(); }
  // Updates the derived state, validates the whole tree and writes it when modified. A failure leaves
  // the update open (to be cancelled).
  void CommitUpdate();
  // Discards the changes in memory by reading the file again.
  void CancelUpdate() { manager_.CancelUpdate(); }
  // Closes and deletes the catalog file (a dropped database).
  void DeleteFile() { manager_.DeleteFile(); }

 private:
  TKDBCatalog catalog_;
  TKDBCatalogManager manager_;
};

}  // namespace kdb
