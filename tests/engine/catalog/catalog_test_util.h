// Helpers of the catalog tests: a catalog of its own for each test, a sample table, and one session's
// catalog file on a file manager shared by the test's sessions.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "catalog/kdbcatalogfile.h"
#include "config/kdbconfig.h"
#include "engine/config/config_test_util.h"
#include "engine/test_errors.h"
#include "files/kdblockmgr.h"
#include "manager/kdbsettings.h"
#include "types/kdbtypes.h"

namespace kdb::testing {

// Items(ID Integer, Name VarChar(40), Version BigInt, Price Decimal(19,2)) with the primary key PK_Items
// on ID unless `with_key` is false.
inline TKDBBaseTable& CreateItems(TKDBSchema& schema, bool with_key = true) {
  return schema.CreateTable("Items", [&](TKDBBaseTable& table) {
    table.AddColumn("ID", TypeInteger);
    table.AddColumn("Name", TypeCharacter, SubtypeVarying, 40);
    table.AddColumn("Version", TypeBigInt);
    table.AddColumn("Price", TypeDecimal, 0, 0, 2);
    if (with_key) table.AddKeyConstraint("PK_Items", ctPrimaryKey, {"ID"});
  });
}

class CatalogTest : public ::testing::Test {
 protected:
  TKDBSchema& Schema() { return catalog_.DefaultSchema(); }

  TKDBConfig config_{"KDBConfig"};
  TKDBCatalog catalog_{&config_, "Sales"};
};

// One session's catalog of the database "Sales" in `folder`, with its own database lock manager.
struct CatalogSession {
  CatalogSession(TKDBConfig& config, TKDBFileManager& files, const TKDBEngineManagerSettings& settings,
                 const std::string& folder, bool encrypted = false)
      : database("database", "Sales", LockRegionsOf(ltDatabase)),
        locks(database, files, {folder, "KDBDatabase", ".KDBLck", ""}, nullptr),
        catalog(&config, {"Sales", folder, encrypted, false}, locks, files, settings) {
    locks.Connect();
  }

  TKDBCatalog& Tree() { return catalog.Catalog(); }
  TKDBSchema& Schema() { return catalog.Catalog().DefaultSchema(); }

  TKDBNamedLockable database;
  TKDBDatabaseLockManager locks;
  TKDBDatabaseCatalog catalog;
};

}  // namespace kdb::testing
