// ALTER TABLE: the actions and table attributes as one catalog change, and the table's rows copied
// into files of the new structure when the row layout or the constraints change.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog/kdbcatalog.h"
#include "catalog/kdbcatalogstorage.h"
#include "config/kdbprivilege.h"
#include "frame/kdbdatetime.h"
#include "frame/kdberror.h"
#include "local/kdbdatabasetables.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "local/kdbschemaoperations.h"
#include "local/kdbsqlconfig.h"
#include "local/kdbsqlconfigread.h"
#include "sql/kdbparsedef.h"
#include "tables/kdbrowexpr.h"
#include "tables/kdbtablemanagers.h"
#include "tables/kdbtablerulesof.h"
#include "types/kdbvalueconv.h"

namespace kdb {

namespace {

using namespace sqlconfig;

// What the actions asked for beyond the catalog.
struct TAlteration {
  bool check_rows = false;            // constraints or column rules that the rows must now meet
  std::map<int32_t, int32_t> restart;  // identity columns by ID: the next value they hand out
};

bool SameColumns(const TKDBStoredColumn& a, const TKDBStoredColumn& b) {
  return a.type == b.type && a.computed == b.computed && a.identity == b.identity &&
         a.identity_seed == b.identity_seed && a.identity_increment == b.identity_increment &&
         a.compression == b.compression;
}

bool SameIndexes(const TKDBStoredIndex& a, const TKDBStoredIndex& b) {
  if (a.unique != b.unique || a.text != b.text || a.word_length != b.word_length) return false;
  if (a.columns.size() != b.columns.size()) return false;
  for (size_t i = 0; i < a.columns.size(); ++i) {
    const TKDBStoredIndexColumn& x = a.columns[i];
    const TKDBStoredIndexColumn& y = b.columns[i];
    if (x.column != y.column || x.descending != y.descending || x.collation != y.collation) return false;
  }
  return true;
}

// Whether files made for `a` serve `b` as they are (names aside, which the files do not hold).
bool SameStorage(const TKDBTableStorageLayout& a, const TKDBTableStorageLayout& b) {
  if (a.encrypted != b.encrypted || a.compact != b.compact || a.index_page_size != b.index_page_size ||
      a.blob_block_size != b.blob_block_size || a.columns.size() != b.columns.size() ||
      a.indexes.size() != b.indexes.size()) {
    return false;
  }
  for (size_t i = 0; i < a.columns.size(); ++i) {
    if (!SameColumns(a.columns[i], b.columns[i])) return false;
  }
  for (size_t i = 0; i < a.indexes.size(); ++i) {
    if (!SameIndexes(a.indexes[i], b.indexes[i])) return false;
  }
  return true;
}

// A user column position of the statement (1 = the first column after the hidden row ID) as a place
// in the table's columns.
int32_t ColumnPlace(const TKDBExprToken& position) { return std::max(1, IntegerValue(position)); }

class TKDBTableAlterer {
 public:
  TKDBTableAlterer(TKDBLocalSessionManager& session, TKDBSchema& schema, TKDBBaseTable& table)
      : session_(session), schema_(schema), table_(table) {}

  void Apply(const TKDBExprToken& action) {
    const std::string& words = action.Name();
    const std::string target = ValueText(action.Child(kActionTarget));
    const TKDBExprToken* payload = action.Child(kActionPayload);
    if (words == "ADD CONSTRAINT") return AddConstraintAction(*payload);
    if (words == "ALTER CONSTRAINT") {
      Report("Altering", "constraint", target);
      table_.DropConstraint(target);
      AddConstraint(table_, schema_, *payload, {});
      state_.check_rows = true;
      return;
    }
    if (words == "ALTER CONSTRAINT DESCRIPTION") {
      return table_.Constraints().Find(target, true)->SetDescription(ValueText(payload));
    }
    if (words == "RENAME CONSTRAINT") return RenameConstraint(target, ValueText(payload));
    if (words == "DROP CONSTRAINT") {
      Report("Dropping", "constraint", target);
      return table_.DropConstraint(target);
    }
    if (words == "ADD COLUMN") return AddColumnAction(*payload);
    if (words == "ALTER COLUMN") return AlterColumn(action, *table_.Columns().Find(target, true));
    if (words == "RENAME COLUMN") return table_.RenameColumn(target, ValueText(payload));
    if (words == "DROP COLUMN") {
      Report("Dropping", "column", target);
      return table_.DropColumn(target);
    }
    RaiseStatementNotSupported(action);
  }

  const TAlteration& State() const { return state_; }

 private:
  void Report(const char* doing, const char* kind, const std::string& name) {
    session_.ProgressStatus(std::string(doing) + " " + kind + " " + name, false);
  }

  void AddConstraintAction(const TKDBExprToken& node) {
    Report("Adding", "constraint", node.Name());
    AddConstraint(table_, schema_, node, {});
    state_.check_rows = true;
  }

  void RenameConstraint(const std::string& name, const std::string& new_name) {
    TKDBConstraint& constraint = *table_.Constraints().Find(name, true);
    constraint.CheckNotSystem();
    table_.Constraints().CheckRename(constraint, new_name);
    // A key's enforcing index carries the constraint's name.
    if (TKDBIndex* index = table_.Indexes().FindID(constraint.EnforcingIndex()); index != nullptr) {
      table_.Indexes().CheckRename(*index, new_name);
      index->SetName(new_name);
    }
    constraint.SetName(new_name);
  }

  void AddColumnAction(const TKDBExprToken& node) {
    Report("Adding", "column", node.Name());
    AddColumnDefinition(table_, node);
    TKDBColumn& column = *table_.Columns().Find(node.Name(), true);
    if (const TKDBExprToken* at = FindOption(node.Child(kColumnOptions), "AT")) {
      table_.Columns().MoveMember(column.Position(), ColumnPlace(*at->Child(kOptionValue)));
    }
    AddColumnConstraints(node);
  }

  void AddColumnConstraints(const TKDBExprToken& node) {
    const TKDBExprToken* constraints = node.Child(kColumnConstraints);
    if (constraints == nullptr) return;
    for (size_t i = 0; i < constraints->ChildCount(); ++i) {
      AddConstraint(table_, schema_, *constraints->Child(i), node.Name());
    }
    state_.check_rows = true;
  }

  void AlterColumn(const TKDBExprToken& action, TKDBColumn& column) {
    if (column.IsRowID()) column.RaiseSystemObjectError();
    const TKDBExprToken* payload = action.Child(kActionPayload);
    TKDBColumnDefinition definition = column.Definition();
    switch (action.Code()) {
      case ccMoveTo:
        table_.Columns().MoveMember(column.Position(), ColumnPlace(*payload));
        return;
      case ccSetDefault:
        definition.has_default = true;
        definition.default_expression = payload->Text();
        return column.SetDefinition(definition);
      case ccDropDefault:
        definition.has_default = false;
        definition.default_expression.clear();
        return column.SetDefinition(definition);
      case ccColumnDescription: return column.SetDescription(ValueText(payload));
      case ccRestartWith:
        if (!definition.identity) {
          RaiseError(emObject, {"column", column.Name(), "The column is not an identity column"});
        }
        state_.restart[column.ID()] = IntegerValue(*payload);
        return;
      default:
        Report("Altering", "column", column.Name());
        DefineColumn(column, *payload);
        AddColumnConstraints(*payload);
        // A NOT NULL or a new type is met by every row, or the alteration stops.
        state_.check_rows = true;
        return;
    }
  }

  TKDBLocalSessionManager& session_;
  TKDBSchema& schema_;
  TKDBBaseTable& table_;
  TAlteration state_;
};

// Which column of the table as it was each column now takes its values from (by column ID).
TKDBTableCopyPlan CopyPlanOf(const TKDBBaseTable& table, const std::vector<int32_t>& ids_before,
                             const TAlteration& state) {
  TKDBTableCopyPlan plan;
  plan.noun = "alteration";
  for (int32_t column = 0; column < table.Columns().Count(); ++column) {
    const int32_t id = table.Columns().At(column).ID();
    int32_t source = -1;
    for (size_t before = 0; before < ids_before.size(); ++before) {
      if (ids_before[before] == id) source = static_cast<int32_t>(before);
    }
    plan.sources.push_back(source);
    const TKDBColumnDefinition& definition = table.Columns().At(column).Definition();
    if (source < 0 && definition.has_default && !definition.default_expression.empty()) {
      // A new column's rows take its default.
      auto expression = std::make_shared<TKDBRowExpression>(StorageLayoutOf(table), definition.default_expression);
      plan.fill[column] = [expression](TKDBRowsetRowValues& row, TKDBValue& value) {
        value.Assign(expression->Evaluate(row));
      };
    }
    if (const auto restart = state.restart.find(id); restart != state.restart.end()) {
      plan.restart[column] = restart->second;
    }
  }
  return plan;
}

// The catalog change of the ALTER, committed; `rebuilt` holds the copy of the rows when the files
// need one, `kind` the table's kind word.
void ChangeTable(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement,
                 std::unique_ptr<TKDBRebuiltTable>& rebuilt, std::string& kind) {
  const std::string name = ValueText(statement.Child(kAlterTableName));
  const std::string operation = "ALTER TABLE " + name;
  TKDBLocalSessionManager& session = database.Session();
  const TKDBExprToken& actions = *statement.Child(kAlterTableActions);
  database.ChangeCatalog(
      pkAlter, operation,
      [&](TKDBSchema& schema) {
        TKDBBaseTable& table = *schema.FindTable(name, session.CurrentUser(), true);
        kind = table.KindName();
        const TKDBTableStorage before =
            TableStorageOf(table, session.Settings(), database.Files(), database.DatabaseFolder());
        std::vector<int32_t> ids_before;
        for (int32_t i = 0; i < table.Columns().Count(); ++i) ids_before.push_back(table.Columns().At(i).ID());
        TKDBTableAlterer alterer(session, schema, table);
        for (size_t i = 0; i < actions.ChildCount(); ++i) alterer.Apply(*actions.Child(i));
        ApplyTableOptions(table, statement.Child(kAlterTableOptions));
        table.UpdateBuiltIns();
        schema.Catalog().UpdateBuiltIns();
        table.Validate();
        const TAlteration& state = alterer.State();
        if (!state.check_rows && state.restart.empty() && SameStorage(before.layout, StorageLayoutOf(table))) {
          return;
        }
        // New files for the new structure: the copy is checked against it row by row.
        table.AdvanceStructureNumber();
        session.ProgressStatus(
            "Alteration of the " + kind + " " + table.Name() + " started at " + FormatTimestamp(NowTimestamp()),
            false);
        rebuilt = std::make_unique<TKDBRebuiltTable>(database, before, table.LockRegions());
        TKDBTableCopyPlan plan = CopyPlanOf(table, ids_before, state);
        plan.resolver = [&database](const std::string& other) -> TKDBTableManager& {
          return database.TableManagers().Open(other);
        };
        session.ProgressStatus("Altering rows", false);
        TKDBTableRules rules = TableRulesOf(table);
        // The table's files, with the indexes that enforce its constraints, stay untouched beside the
        // copy until the exchange: they are what the table goes back to when the copy fails.
        if (std::any_of(rules.constraints.begin(), rules.constraints.end(),
                        [](const TKDBTableConstraint& constraint) { return constraint.index >= 0; })) {
          session.ProgressStatus("Backing up indexes used for constraints", false);
        }
        rebuilt->Copy(
            StorageLayoutOf(table), std::move(rules), plan,
            [&](const std::string& column, int32_t row_id, const std::string& error) {
              session.ProgressStatus("The value for the " + column + " column has been set to NULL for the row " +
                                         std::to_string(row_id) + " due to an error (" + error + ")",
                                     true);
            });
      });
}

// Settles the copy of a failed ALTER by the catalog as stored: whether the failure came before or
// after the catalog file was written is known only from the file.
void SettleByStoredCatalog(TKDBLocalDatabaseManager& database, const std::string& name, TKDBRebuiltTable& rebuilt) {
  try {
    database.ReadCatalog("ALTER TABLE " + name, [&](TKDBSchema& schema) {
      const TKDBBaseTable* table = schema.FindTable(name);
      if (table == nullptr) return;
      rebuilt.Settle(TableStorageOf(*table, database.Session().Settings(), database.Files(), database.DatabaseFolder()));
    });
  } catch (...) {
    // The journal and the copy stay: the next open of the table settles them.
  }
}

}  // namespace

void AlterTableStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement) {
  const std::string name = ValueText(statement.Child(kAlterTableName));
  const std::string operation = "ALTER TABLE " + name;
  database.CheckDefinition(pkAlter, operation);
  if (const TKDBBaseTable* table = database.Catalog().DefaultSchema().FindTable(name);
      table != nullptr && table->Temporary()) {
    RaiseStatementNotSupported(statement);
  }
  TKDBLocalSessionManager& session = database.Session();
  RunReported(database, ObjectStatusTexts(kAlterWords, "table", name), [&] {
    std::unique_ptr<TKDBRebuiltTable> rebuilt;
    std::string kind;
    try {
      ChangeTable(database, statement, rebuilt, kind);
      if (rebuilt == nullptr) return;
      // Committed: the catalog holds the new structure, and the journal makes sure the files follow it.
      rebuilt->Exchange();
    } catch (...) {
      if (rebuilt != nullptr) SettleByStoredCatalog(database, name, *rebuilt);
      throw;
    }
    rebuilt.reset();
    session.ProgressStatus("Alteration of the " + kind + " " + name + " ended at " + FormatTimestamp(NowTimestamp()),
                           false);
  });
}

}  // namespace kdb
