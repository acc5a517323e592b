// Dependencies of the catalog's texts: an object whose text refers to tables, views, columns and
// routines registers itself with each of them, so that they cannot be dropped or renamed under it.
#include "catalog/kdbcatalog.h"
#include "frame/kdbstring.h"

namespace kdb {

namespace {

// The name "*" registers `dependent` with every column of the table except Internal ones. Any
// other name registers with the one column Find returns, and a name the table lacks registers
// nothing.
void RegisterColumn(TKDBVirtualTable& table, const std::string& name, TKDBConfigObject& dependent) {
  if (name == "*") {
    for (int32_t i = 0; i < table.Columns().Count(); ++i) {
      TKDBColumn& column = table.Columns().At(i);
      if (!column.Internal()) column.AddReference(dependent);
    }
    return;
  }
  if (TKDBColumn* column = table.Columns().Find(name)) column->AddReference(dependent);
}

}  // namespace

// Tables are looked up only in the catalog's default schema, and only the ones found are kept.
// Columns are then matched against those tables alone, so a column of an unknown table registers
// nothing. Functions and procedures are told apart by FindRoutine's second argument.
void RegisterReferences(TKDBCatalogExpr& expression, TKDBConfigObject& dependent, TKDBVirtualTable* row_table) {
  if (!expression.TryCompile()) return;
  const TKDBExprReferences& references = expression.References();
  TKDBCatalog& catalog = static_cast<TKDBCatalog&>(*dependent.Tree());
  const TKDBSchema& schema = catalog.DefaultSchema();
  std::vector<TKDBVirtualTable*> tables;
  for (const std::string& name : references.tables) {
    TKDBVirtualTable* table = schema.FindTableOrView(name);
    // A view whose query names itself would otherwise become its own dependent.
    if (table == nullptr || table == &dependent) continue;
    table->AddDependent(dependent);
    tables.push_back(table);
  }
  // An empty table name tries every resolved table. For example, ("", "Qty") with Orders and Items
  // both resolved registers with Qty in each of them that has it.
  for (const auto& [table_name, column] : references.columns) {
    for (TKDBVirtualTable* table : tables) {
      if (table_name.empty() || SameText(table->Name(), table_name)) RegisterColumn(*table, column, dependent);
    }
  }
  if (row_table != nullptr) {
    for (const std::string& column : references.row_columns) RegisterColumn(*row_table, column, dependent);
  }
  for (const std::string& name : references.functions) {
    if (TKDBRoutine* function = schema.FindRoutine(name, true)) function->AddDependent(dependent);
  }
  for (const std::string& name : references.procedures) {
    if (TKDBRoutine* procedure = schema.FindRoutine(name, false)) procedure->AddDependent(dependent);
  }
}

}  // namespace kdb
