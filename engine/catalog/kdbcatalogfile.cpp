/*
 * Places a database's catalog file and feeds the generic configuration-file manager its names,
 * signature and cipher digests from the engine settings. TKDBDatabaseCatalog owns the tree and its
 * manager together; most of its calls forward to the manager. Refresh and CommitUpdate add the
 * ordering the catalog needs.
 */
#include "catalog/kdbcatalogfile.h"

#include "config/kdbconfigobjects.h"
#include "manager/kdbsettings.h"

namespace kdb {

TKDBCatalogLocation TKDBCatalogLocation::Of(const TKDBDatabaseContainer& database, const std::string& folder) {
  // Aggregate order: name, folder, encrypted, temporary. A built-in catalog is the one marked
  // temporary.
  return {database.Name(), folder, database.EncryptedCatalog(), database.BuiltInCatalog()};
}

TKDBCatalogManager::TKDBCatalogManager(TKDBCatalog& catalog, TKDBLockManager& lock_manager,
                                       TKDBFileManager& file_manager, const TKDBEngineManagerSettings& settings,
                                       TKDBCatalogLocation location)
    : TKDBConfigObjectManager(catalog, lock_manager, file_manager), settings_(settings), location_(std::move(location)) {}

std::string TKDBCatalogManager::FileName() const {
  std::string path = location_.folder;
  // A slash is added only to a non-empty folder that lacks one. "data" gives "data/" + name +
  // extension, while "" gives the bare name in the current folder.
  if (!path.empty() && path.back() != '/') path += '/';
  return path + settings_.CatalogName() + settings_.CatalogExtension();
}

std::string TKDBCatalogManager::BackupFileName() const {
  return FileName() + std::string(settings_.ReplacedFileExtension());
}

TKDBDigest TKDBCatalogManager::SignatureDigest() const { return settings_.SignatureDigest(); }

bool TKDBCatalogManager::SignatureMatches(const TKDBDigest& digest) const { return settings_.AcceptsSignature(digest); }

TKDBDigest TKDBCatalogManager::EncryptionPasswordDigest() const { return settings_.CipherKeyDigest(); }

TKDBDatabaseCatalog::TKDBDatabaseCatalog(TKDBConfig* config, const TKDBCatalogLocation& location,
                                         TKDBLockManager& lock_manager, TKDBFileManager& file_manager,
                                         const TKDBEngineManagerSettings& settings)
    : catalog_(config, location.database_name), manager_(catalog_, lock_manager, file_manager, settings, location) {
  if (location.temporary) catalog_.SetTemporary(true);
}

void TKDBDatabaseCatalog::Refresh() {
  // A session already reading refreshes directly. Otherwise a BeginRead/EndRead pair triggers the
  // first reader's refresh without leaving the lock held.
  if (manager_.ReadUseCount() > 0) {
    manager_.Refresh();
    return;
  }
  manager_.BeginRead();
  manager_.EndRead();
}

void TKDBDatabaseCatalog::CommitUpdate() {
  // Derived state is updated before validation, so Validate checks exactly what will be written.
  // Validation comes before the manager's commit, so the file is never written with a tree that
  // fails validation.
  catalog_.UpdateBuiltIns();
  catalog_.Validate();
  manager_.CommitUpdate();
}

}  // namespace kdb
