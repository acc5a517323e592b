// OPTIMIZE TABLE, the table held for a rebuild of its files, and the completion of file exchanges
// that killed processes left behind.
#include <memory>
#include <string>

#include "catalog/kdbcatalog.h"
#include "catalog/kdbcatalogstorage.h"
#include "catalog/kdbcatalogfile.h"
#include "config/kdbprivilege.h"
#include "files/kdblockmgr.h"
#include "frame/kdbdatetime.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "local/kdbdatabasetables.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "local/kdbschemaoperations.h"
#include "local/kdbstatementprogress.h"
#include "local/kdbsqlconfig.h"
#include "local/kdbsqlconfigread.h"
#include "manager/kdbsettings.h"
#include "sql/kdbparsedef.h"
#include "tables/kdbtablemanagers.h"
#include "tables/kdbtablerulesof.h"
#include "types/kdbvalueconv.h"

namespace kdb {

namespace {

TKDBTableStorage StoredTable(TKDBLocalDatabaseManager& database, const TKDBBaseTable& table,
                             const std::string& folder) {
  return TableStorageOf(table, database.Session().Settings(), database.Files(), folder);
}

// The position of the index that orders the copy: the one named, else the primary key's (its
// constraint and enforcing index share the name), else none (-1: row order).
int32_t OrderIndex(const TKDBBaseTable& table, const TKDBTableStorageLayout& layout, const std::string& named) {
  std::string name = named;
  if (name.empty() && table.PrimaryKey() != nullptr) name = table.PrimaryKey()->Name();
  for (size_t i = 0; i < layout.indexes.size(); ++i) {
    if (SameText(layout.indexes[i].name, name)) return static_cast<int32_t>(i);
  }
  if (!named.empty()) RaiseError(emNotExists, {"index", named});
  return -1;
}

}  // namespace

TKDBRebuiltTable::TKDBRebuiltTable(TKDBLocalDatabaseManager& database, TKDBTableStorage storage,
                                   const TKDBLockRegions& regions)
    : database_(database) {
  const std::string name = storage.layout.table_name;
  // This session's own manager of the table would hold it shared.
  database.TableManagers().Remove(name);
  held_ = std::make_unique<TKDBNamedLockable>("table", name, regions);
  database.LockManager().LockObject(*held_, lkExclusive);
  try {
    // Held exclusively above: the manager itself takes no locks. It only reads the stored rows, so it
    // needs no rules.
    source_ = std::make_unique<TKDBTableManager>(std::move(storage), TKDBTableRules{}, *held_, nullptr);
    source_->Open(true);
  } catch (...) {
    source_.reset();
    database.LockManager().UnlockObject(*held_, lkExclusive);
    throw;
  }
}

TKDBRebuiltTable::~TKDBRebuiltTable() {
  try {
    source_->Close();
  } catch (...) {
    // The table's files were only read.
  }
  try {
    if (copied_) DiscardCopy(copy_);
  } catch (...) {
    // A copy left behind without its journal is replaced by the next one.
  }
  try {
    database_.LockManager().UnlockObject(*held_, lkExclusive);
  } catch (...) {
  }
}

void TKDBRebuiltTable::Copy(const TKDBTableStorageLayout& layout, TKDBTableRules rules, const TKDBTableCopyPlan& plan,
                            const TKDBCopyReport& report) {
  copy_ = CopyStorageOf(source_->Storage(), layout);
  // The copy reports its steps and progress to the session, which may stop it.
  TKDBStatementProgress progress(database_.Session());
  TKDBTableStorage reported = copy_;
  reported.session = &progress;
  CopyTable(*source_, std::move(reported), std::move(rules), plan, report);
  copied_ = true;
  WriteExchangeJournal(copy_);
}

void TKDBRebuiltTable::Exchange() {
  source_->CloseFiles();
  // The journal now answers for the copy: an exchange that fails half-way is finished by the next
  // open of the table, so the copy must not be deleted here.
  copied_ = false;
  ExchangeFiles(copy_);
}

void TKDBRebuiltTable::Settle(const TKDBTableStorage& stored) {
  // From here on the journal decides, not this object: a copy is never deleted behind its back.
  copied_ = false;
  source_->CloseFiles();
  FinishExchange(stored);
}

void OptimizeTableStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement) {
  using namespace sqlconfig;
  const std::string name = ValueText(statement.Child(kMaintainedTable));
  const std::string operation = "OPTIMIZE TABLE " + name;
  database.CheckDefinition(pkMaintain, operation);
  const TKDBExprToken* using_index = FindOption(statement.Child(kMaintainedOptions), "USING");
  const std::string index = using_index != nullptr ? ValueText(using_index->Child(kOptionValue)) : std::string();
  TKDBLocalSessionManager& session = database.Session();
  database.ReadCatalog(operation, [&](TKDBSchema& schema) {
    const TKDBBaseTable& table = *schema.FindTable(name, session.CurrentUser(), true);
    if (table.Temporary()) RaiseStatementNotSupported(statement);
    const std::string kind = table.KindName();
    const TKDBStatusTexts texts{"Optimization of the " + kind + " " + table.Name() + " started at " +
                                    FormatTimestamp(NowTimestamp()),
                                "The " + kind + " " + table.Name() + " was optimized successfully",
                                "The optimization of the " + kind + " " + table.Name() + " did not complete"};
    RunReported(database, texts, [&] {
      TKDBRebuiltTable rebuilt(database, StoredTable(database, table, database.DatabaseFolder()), table.LockRegions());
      const TKDBTableStorageLayout& layout = rebuilt.Source().Layout();
      TKDBTableCopyPlan plan;
      for (size_t column = 0; column < layout.columns.size(); ++column) {
        plan.sources.push_back(static_cast<int32_t>(column));
      }
      plan.order_index = OrderIndex(table, layout, index);
      plan.noun = "optimization";
      rebuilt.Copy(layout, TableRulesOf(table), plan, nullptr);
      rebuilt.Exchange();
      session.ProgressStatus("Optimization of the " + kind + " " + table.Name() + " ended at " +
                                 FormatTimestamp(NowTimestamp()),
                             false);
    });
  });
}

void FinishTableExchange(const TKDBLocalDatabaseManager& database, const TKDBBaseTable& table,
                         const std::string& folder) {
  if (table.Temporary() || database.ReadOnly()) return;
  const TKDBTableStorage storage = TableStorageOf(table, database.Session().Settings(), database.Files(), folder);
  if (!HasUnfinishedCopy(storage)) return;
  // A session that holds the table is still exchanging its files: it finishes on its own.
  TKDBNamedLockable held("table", table.Name(), table.LockRegions());
  try {
    database.LockManager().LockObject(held, lkExclusive, 0);
  } catch (const EKDBException&) {
    return;
  }
  try {
    FinishExchange(storage);
  } catch (...) {
    database.LockManager().UnlockObject(held, lkExclusive);
    throw;
  }
  database.LockManager().UnlockObject(held, lkExclusive);
}

void FinishTableExchanges(const TKDBLocalDatabaseManager& database, const std::string& folder) {
  const TKDBSchemaMembers<TKDBBaseTable>& tables = database.Catalog().DefaultSchema().BaseTables();
  for (int32_t i = 0; i < tables.Count(); ++i) FinishTableExchange(database, tables.At(i), folder);
}

}  // namespace kdb
