// TKDBExprScope: the names a compiled text can refer to beyond what it declares itself.
//
// The validator (sql/kdbvalidater.h) resolves every name of a tree in two steps: first against what
// the text itself introduces (the sources of its FROM clauses, the parameters and declarations of a
// routine body or script), then through the scope supplied by the text's owner: the catalog of the
// current database for tables and routines, a routine's parameter list, the variables of a running
// script, the prepared statements of a statement's session, the columns of a cursor a filter runs
// over. Every lookup returns a small self-contained description by value, so the scope need not keep
// anything alive after the call.
//
// This base class is the empty scope: nothing resolves, and a dynamic parameter "?" of any index is
// accepted. Owners override only the lookups they can answer. Names compare ignoring case.
// Lookups must not raise for a name that does not exist (return nothing; the validator reports it
// with its own message and position); they may raise for a failure of their own (a catalog that
// cannot be read).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/kdbparams.h"
#include "types/kdbtypes.h"

namespace kdb {

// A column of a table, view, derived table or cursor.
struct TKDBScopeColumn {
  std::string name;
  TKDBTypeDescriptor type;
};

// A table or view as far as names and types are concerned.
struct TKDBScopeTable {
  std::string name;
  std::vector<TKDBScopeColumn> columns;
};

// A parameter of a routine or script, or of a routine that is called.
struct TKDBScopeParameter {
  std::string name;
  TKDBTypeDescriptor type;
  TKDBParamKind kind = pkInput;  // pkInput, pkOutput or pkInputOutput
};

// A variable visible from outside the text (a running script's variables, for example).
struct TKDBScopeVariable {
  std::string name;
  TKDBTypeDescriptor type;
  int32_t cardinality = 0;  // > 0: an array with that many elements
};

// A user-defined procedure or function.
struct TKDBScopeRoutine {
  std::string name;
  std::vector<TKDBScopeParameter> parameters;
  bool is_function = false;
  TKDBTypeDescriptor result;  // functions only
};

class TKDBExprScope {
 public:
  virtual ~TKDBExprScope() = default;

  // A table or view by its qualified name (database and schema may be empty).
  virtual std::optional<TKDBScopeTable> FindTable(const std::string& database, const std::string& schema,
                                                  const std::string& name) const;
  // An unqualified column of the row the text is evaluated against when it has no FROM clause of its
  // own (a filter over a cursor, a table's check constraint or computed column).
  virtual std::optional<TKDBScopeColumn> FindColumn(const std::string& name) const;
  // A parameter of the routine whose body is compiled (when the body's text does not declare them).
  virtual std::optional<TKDBScopeParameter> FindParameter(const std::string& name) const;
  virtual std::optional<TKDBScopeVariable> FindVariable(const std::string& name) const;
  virtual bool FindCursor(const std::string& name) const;
  virtual bool FindStatement(const std::string& name) const;
  // A user-defined procedure (is_function false) or function.
  virtual std::optional<TKDBScopeRoutine> FindRoutine(const std::string& name, bool is_function) const;
  // The type of the current row identifier (__RowID) of the row the text is evaluated against; none
  // when the text has no such row.
  virtual std::optional<TKDBTypeDescriptor> RowIdentifier() const;
  // The table whose rows OLDROW and NEWROW stand for when the text is a trigger's body or WHEN
  // condition; none for every other text.
  virtual std::optional<TKDBScopeTable> TriggerTable() const;
  // How many dynamic parameters the caller supplies; -1 when any number is accepted.
  virtual int32_t DynamicParameterCount() const;
};

}  // namespace kdb
