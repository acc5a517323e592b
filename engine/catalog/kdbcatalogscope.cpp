/*
 * Answers name lookups from expression compiling against the catalog. It finds tables in the
 * default or information schema, columns of the current row table, parameters of the current
 * routine, routines with their parameter lists, and the trigger table. Internal columns are left
 * out of every answer, and each miss returns an empty optional.
 */
#include "catalog/kdbcatalogscope.h"

#include "catalog/kdbcatalog.h"
#include "frame/kdbstring.h"

namespace kdb {

namespace {

// Unknown and In both map to input; only Out and InOut differ.
TKDBParamKind KindOf(int32_t mode) {
  switch (mode) {
    case rmOut: return pkOutput;
    case rmInOut: return pkInputOutput;
    default: return pkInput;
  }
}

TKDBScopeParameter ScopeParameterOf(const TKDBRoutineParam& parameter) {
  return {parameter.Name(), parameter.Type(), KindOf(parameter.Mode())};
}

}  // namespace

TKDBScopeTable ScopeTableOf(const TKDBVirtualTable& table) {
  TKDBScopeTable scope{table.Name(), {}};
  for (int32_t i = 0; i < table.Columns().Count(); ++i) {
    const TKDBColumn& column = table.Columns().At(i);
    if (!column.Internal()) scope.columns.push_back({column.Name(), column.Type()});
  }
  return scope;
}

TKDBCatalogScope::TKDBCatalogScope(TKDBCatalog& catalog, const TKDBUser* user) : catalog_(catalog), user_(user) {}

std::optional<TKDBScopeTable> TKDBCatalogScope::FindTable(const std::string& database, const std::string& schema,
                                                          const std::string& name) const {
  // A database name must be empty or equal the catalog's name.
  if (!database.empty() && !SameText(database, catalog_.Name())) return std::nullopt;
  const TKDBSchema* found = nullptr;
  // An empty schema name means the default schema. A schema name other than the two known ones
  // leaves found null, so the result is nullopt.
  if (schema.empty() || SameText(schema, TKDBCatalog::kDefaultSchemaName)) {
    found = &catalog_.DefaultSchema();
  } else if (SameText(schema, TKDBCatalog::kInformationSchemaName)) {
    found = &catalog_.InformationSchema();
  }
  const TKDBVirtualTable* table = found ? found->FindTableOrView(name, user_) : nullptr;
  if (table == nullptr) return std::nullopt;
  return ScopeTableOf(*table);
}

std::optional<TKDBScopeColumn> TKDBCatalogScope::FindColumn(const std::string& name) const {
  if (row_table_ == nullptr) return std::nullopt;
  const TKDBColumn* column = row_table_->Columns().Find(name);
  // Internal columns such as the row ID column are treated as absent.
  if (column == nullptr || column->Internal()) return std::nullopt;
  return TKDBScopeColumn{column->Name(), column->Type()};
}

std::optional<TKDBScopeParameter> TKDBCatalogScope::FindParameter(const std::string& name) const {
  if (routine_ == nullptr) return std::nullopt;
  const TKDBRoutineParam* parameter = routine_->Parameters().Find(name);
  if (parameter == nullptr) return std::nullopt;
  return ScopeParameterOf(*parameter);
}

std::optional<TKDBScopeRoutine> TKDBCatalogScope::FindRoutine(const std::string& name, bool is_function) const {
  const TKDBRoutine* routine = catalog_.DefaultSchema().FindRoutine(name, is_function, user_);
  if (routine == nullptr) return std::nullopt;
  TKDBScopeRoutine scope{routine->Name(), {}, is_function, {}};
  for (int32_t i = 0; i < routine->Parameters().Count(); ++i) {
    scope.parameters.push_back(ScopeParameterOf(routine->Parameters().At(i)));
  }
  // Only functions get a result type; procedures leave it empty.
  if (is_function) scope.result = routine->Result().Type();
  return scope;
}

// A row identifier exists only while a row table is set, and it is always an integer, whatever the
// table.
std::optional<TKDBTypeDescriptor> TKDBCatalogScope::RowIdentifier() const {
  if (row_table_ == nullptr) return std::nullopt;
  TKDBTypeDescriptor type;
  type.SetDataType(TypeInteger);
  return type;
}

std::optional<TKDBScopeTable> TKDBCatalogScope::TriggerTable() const {
  if (trigger_table_ == nullptr) return std::nullopt;
  return ScopeTableOf(*trigger_table_);
}

}  // namespace kdb
