/*
 * Keeps one database's schemas: the system Information schema and the Default schema, plus a
 * pointer to Default that FindDefaultSchema sets again whenever the schemas change. Tables, views
 * and routines are all looked up in Default. UpdateBuiltIns derives their numbering, built-in
 * members and source constraints, and it runs before every write and after every read. A read
 * loads the base record, then the schemas, creates Default if the read left none, raises the last
 * ID, derives state, recompiles views until they settle, and finally clears the modified flag.
 * Writing uses the same order as reading: base record first, then schemas.
 */
#include "catalog/kdbcatalog.h"

#include <set>

#include "config/kdbconfig.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"

namespace kdb {

namespace {

// The lowest positive number not in `used`.
int32_t LowestFree(const std::set<int32_t>& used) {
  // Counting starts at 1, so zero and negative entries never matter: {0, 1, 2, 4} gives 3, and an
  // empty set gives 1.
  int32_t number = 1;
  while (used.count(number) != 0) ++number;
  return number;
}

}  // namespace

void TKDBSchemas::MembersChanged() {
  // If Parent() is not a catalog, the cast gives null and nothing happens.
  if (auto* catalog = dynamic_cast<TKDBCatalog*>(Parent())) catalog->FindDefaultSchema();
}

TKDBCatalog::TKDBCatalog(TKDBConfig* config, const std::string& database_name)
    : config_(config), schemas_(this, this) {
  SetName(database_name);
  const std::string system(TKDBConfig::kSystemUserName);
  // information_ keeps the system schema, and FindDefaultSchema below picks the other one, the
  // only non-system schema. ClearModified then leaves the new catalog unmodified.
  information_ = &schemas_.Create([&](TKDBSchema& schema) {
    schema.SetSystemObject(true);
    schema.SetName(std::string(kInformationSchemaName));
    schema.SetDescription("Information Schema");
    schema.SetCreator(system);
  });
  schemas_.Create([&](TKDBSchema& schema) {
    schema.SetName(std::string(kDefaultSchemaName));
    schema.SetDescription("Default Schema");
    schema.SetCreator(system);
  });
  FindDefaultSchema();
  ResetAfterLoad();
  ClearModified();
}

TKDBCatalog::~TKDBCatalog() = default;

void TKDBCatalog::FindDefaultSchema() {
  default_ = nullptr;
  for (int32_t i = 0; i < schemas_.Count(); ++i) {
    TKDBSchema& schema = schemas_.At(i);
    if (schema.SystemObject()) continue;
    // Takes the first non-system schema, then switches to any one named Default (compared with
    // SameText). With Information (system), Sales and Default, the result is Default; with only
    // system schemas it stays null.
    if (default_ == nullptr || SameText(schema.Name(), kDefaultSchemaName)) default_ = &schema;
  }
}

TKDBBaseTable* TKDBCatalog::FindTableByID(int32_t id) const {
  if (default_ == nullptr) return nullptr;
  // Walks the Default schema's tables, base tables before temporary ones, and returns the first
  // with the ID.
  for (TKDBBaseTable* table : default_->Tables()) {
    if (table->ID() == id) return table;
  }
  return nullptr;
}

std::string TKDBCatalog::WordGeneratorNameByID(int32_t id) const {
  // A null config gives an empty name, the same result as an unknown ID.
  const TKDBWordGenerator* generator = config_ ? config_->WordGenerators().FindID(id) : nullptr;
  return generator ? generator->Name() : std::string();
}

std::string TKDBCatalog::UserNameByID(int32_t id) const { return config_ ? config_->UserNameByID(id) : std::string(); }

int32_t TKDBCatalog::FreeTableNumber() const {
  std::set<int32_t> used;
  // Table and view numbers share one set, so a table never gets a number a view already holds.
  for (const TKDBVirtualTable* table : default_->TablesAndViews()) used.insert(table->TableNumber());
  return LowestFree(used);
}

int32_t TKDBCatalog::FreeRoutineNumber() const {
  std::set<int32_t> used;
  for (const TKDBRoutine* routine : default_->Routines()) used.insert(routine->RoutineNumber());
  return LowestFree(used);
}

void TKDBCatalog::UpdateBuiltIns() {
  for (TKDBVirtualTable* table : default_->TablesAndViews()) {
    // FreeTableNumber is computed again for each table, so each number assigned here is seen by
    // the next call. With numbers {1, 3} and two tables at 0, the first gets 2 and the second gets
    // 4.
    if (table->TableNumber() <= 0) table->SetTableNumber(FreeTableNumber());
    table->AddRowIDColumn();
  }
  for (TKDBRoutine* routine : default_->Routines()) {
    if (routine->RoutineNumber() <= 0) routine->SetRoutineNumber(FreeRoutineNumber());
    routine->Result().AssignIDIfNone();
  }
  // Collected once and used for both the per-table update and the source constraints.
  const std::vector<TKDBBaseTable*> tables = default_->Tables();
  for (TKDBBaseTable* table : tables) table->UpdateBuiltIns();
  UpdateSourceConstraints(tables);
}

void TKDBCatalog::RefreshViews() {
  std::vector<TKDBView*> views;
  for (TKDBVirtualTable* table : default_->TablesAndViews()) {
    if (table->IsView()) views.push_back(static_cast<TKDBView*>(table));
  }
  // Each pass settles at least one more view of a chain of views over views.
  for (size_t pass = 0; pass <= views.size(); ++pass) {
    // The loop stops at the first pass with no change, after at most views.size() + 1 passes.
    bool changed = false;
    for (TKDBView* view : views) {
      try {
        // RebuildColumns comes first in the `||` so it runs for every view, even after an earlier
        // view changed.
        changed = view->RebuildColumns() || changed;
      } catch (const EKDBException& error) {
        if (view->Temporary()) continue;
        // An error that already has the metadata code is rethrown unchanged; any other error is
        // raised again as a metadata error naming this view.
        if (error.ErrorCode() == ErrorCodeOf(emMetadata)) throw;
        view->RaiseMetadataError(error.ErrorMessage());
      }
    }
    if (!changed) return;
  }
}

void TKDBCatalog::BeforeWrite() {
  TKDBConfigTree::BeforeWrite();
  // The base step runs first, then the derived state, so every write carries current numbers and
  // built-in members.
  UpdateBuiltIns();
}

void TKDBCatalog::Validate() const { schemas_.Validate(); }

void TKDBCatalog::ResetAfterLoad() {
  TKDBConfigTree::ResetAfterLoad();
  schemas_.ResetAfterLoad();
}

void TKDBCatalog::ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) { visit(schemas_); }

void TKDBCatalog::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBConfigTree::WriteToStream(stream, short_form);
  schemas_.WriteToStream(stream, short_form);
}

void TKDBCatalog::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBConfigTree::ReadFromStream(stream);
  schemas_.ReadFromStream(stream);
  if (default_ == nullptr) {
    // If the read left no non-system schema, a new Default is created with the same settings as in
    // the constructor.
    schemas_.Create([&](TKDBSchema& schema) {
      schema.SetName(std::string(kDefaultSchemaName));
      schema.SetDescription("Default Schema");
      schema.SetCreator(std::string(TKDBConfig::kSystemUserName));
    });
  }
  // The order is IDs, then derived state, then views, then ClearModified, so the catalog reads as
  // unmodified once all of these are done.
  RaiseLastIDToHighestID();
  UpdateBuiltIns();
  RefreshViews();
  ClearModified();
}

}  // namespace kdb
