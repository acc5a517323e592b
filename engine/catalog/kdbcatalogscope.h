// TKDBCatalogScope: the catalog's answers to the compiler's name lookups.
//
// A statement compiled against a database resolves its table, view and routine names here: tables and
// views with their visible columns (the hidden "__RowID" is left out; the compiler gives every table
// source that identifier itself), procedures and functions with their parameters and result. Names
// compare ignoring case. Only the Default schema holds user objects; "Information" names the
// information schema. A database qualifier must name this catalog's database.
//
// Visibility: with a user, an object the user holds neither Select nor Execute on is not found, exactly
// as if it did not exist. Without a user (the engine compiling the catalog's own texts) every object
// is visible.
//
// The texts a catalog object keeps (view definitions, column expressions, checks, trigger and routine
// bodies) compile in a scope set up for their context: the row of a table (a computed column or a
// check sees the table's columns and "__RowID"), the rows OLDROW and NEWROW of a trigger's table, or
// the parameters of a routine.
//
// The scope refers to catalog objects that must outlive it; it keeps nothing between lookups. Not
// thread-safe (one session's catalog).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sql/kdbexprscope.h"
#include "types/kdbtypes.h"

namespace kdb {

class TKDBCatalog;
class TKDBColumn;
class TKDBRoutine;
class TKDBRoutineParam;
class TKDBUser;
class TKDBVirtualTable;

// A table or view with its visible columns, in column order.
TKDBScopeTable ScopeTableOf(const TKDBVirtualTable& table);

class TKDBCatalogScope : public TKDBExprScope {
 public:
  // requires: `catalog` (and `user`, when given) outlive the scope.
  explicit TKDBCatalogScope(TKDBCatalog& catalog, const TKDBUser* user = nullptr);

  // The table whose row a text without FROM runs against (null: none).
  void SetRowTable(const TKDBVirtualTable* table) { row_table_ = table; }
  // The table whose rows OLDROW and NEWROW stand for (null: the text is no trigger's).
  void SetTriggerTable(const TKDBVirtualTable* table) { trigger_table_ = table; }
  // The routine whose parameters a body sees (null: none).
  void SetRoutine(const TKDBRoutine* routine) { routine_ = routine; }
  // How many "?" the caller supplies; -1 (the default) accepts any number.
  void SetDynamicParameterCount(int32_t count) { dynamic_parameters_ = count; }

  std::optional<TKDBScopeTable> FindTable(const std::string& database, const std::string& schema,
                                          const std::string& name) const override;
  std::optional<TKDBScopeColumn> FindColumn(const std::string& name) const override;
  std::optional<TKDBScopeParameter> FindParameter(const std::string& name) const override;
  std::optional<TKDBScopeRoutine> FindRoutine(const std::string& name, bool is_function) const override;
  std::optional<TKDBTypeDescriptor> RowIdentifier() const override;
  std::optional<TKDBScopeTable> TriggerTable() const override;
  int32_t DynamicParameterCount() const override { return dynamic_parameters_; }

 private:
  TKDBCatalog& catalog_;
  const TKDBUser* user_;
  const TKDBVirtualTable* row_table_ = nullptr;
  const TKDBVirtualTable* trigger_table_ = nullptr;
  const TKDBRoutine* routine_ = nullptr;
  int32_t dynamic_parameters_ = -1;
};

}  // namespace kdb
