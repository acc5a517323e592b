// REPAIR TABLE and VERIFY TABLE: the statement's checks, the table opened as each needs it, and the
// verification's texts and progress sent through the session.
#include <string>

#include "catalog/kdbcatalog.h"
#include "config/kdbprivilege.h"
#include "frame/kdberror.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "local/kdbschemaoperations.h"
#include "local/kdbstatementprogress.h"
#include "local/kdbsqlconfigread.h"
#include "sql/kdbexprcodes.h"
#include "sql/kdbparsedef.h"
#include "tables/kdbtablemanagers.h"
#include "tables/kdbtableverify.h"

namespace kdb {

// Returns true when REPAIR fixed something or VERIFY found something, judged from the result
// VerifyTable leaves; any statement code other than scRepairTable runs as VERIFY.
bool MaintainTableStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement) {
  const bool repair = statement.Code() == scRepairTable;
  const std::string name = sqlconfig::ValueText(statement.Child(kMaintainedTable));
  const std::string operation = (repair ? "REPAIR TABLE " : "VERIFY TABLE ") + name;
  const bool structure_only = sqlconfig::HasOption(statement.Child(kMaintainedOptions), "STRUCTURE ONLY");
  // The privilege check comes before the catalog is read and before any table is opened.
  database.CheckDefinition(pkMaintain, operation);
  TKDBTableManagers& tables = database.TableManagers();
  TKDBTableVerifyResult result;
  database.ReadCatalog(operation, [&](TKDBSchema& schema) {
    TKDBLocalSessionManager& session = database.Session();
    const TKDBBaseTable& table = *schema.FindTable(name, session.CurrentUser(), true);
    TKDBStatementProgress progress(session);
    // The progress object lives only in this lambda's scope, so the manager is detached from it on
    // both the normal and the exceptional way out.
    const auto run = [&](TKDBTableManager& manager) {
      manager.SetStorageSession(&progress);
      try {
        result = VerifyTable(manager, repair, structure_only);
      } catch (...) {
        manager.SetStorageSession(nullptr);
        throw;
      }
      manager.SetStorageSession(nullptr);
    };
    // A temporary table is verified through the session's open manager; any other table goes
    // through WithOwn, with a description marked as repairing for REPAIR.
    if (table.Temporary()) {
      // The session's manager holds a temporary table's files, exclusively.
      run(tables.Open(table.Name()));
      return;
    }
    TKDBTableDescription description = tables.Describe(table.Name());
    description.storage.repairing = repair;
    tables.WithOwn(std::move(description), repair, run);
  });
  return repair ? result.fixed > 0 : result.found > 0;
}

}  // namespace kdb
