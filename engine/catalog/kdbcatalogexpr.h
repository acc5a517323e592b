// TKDBCatalogExpr: an SQL text kept with a catalog object (a view's query, a column's generated,
// computed or default expression, a check, a trigger's condition and body, a routine's body).
//
// The catalog stores the text itself; it is compiled again when needed (a view right after every read
// of the catalog, the others on first use) in a scope set up for its owner (catalog/kdbcatalogscope.h).
// After a successful compile the holder knows the names its text refers to, which is how the owner
// registers itself with the tables, views, columns and routines it depends on.
//
// Not thread-safe; the holder belongs to its owner, which must outlive it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "catalog/kdbcatalogscope.h"
#include "sql/kdbexpr.h"

namespace kdb {

class TKDBConfigObject;
class TKDBVirtualTable;

// The names a compiled text refers to, as written (unqualified names, case kept).
struct TKDBExprReferences {
  std::vector<std::string> tables;  // tables and views the text reads or changes
  // Columns of those tables: (table, column). An empty table stands for any table of `tables` that has
  // the column (targets of INSERT and UPDATE); the column "*" for all of the table's columns.
  std::vector<std::pair<std::string, std::string>> columns;
  std::vector<std::string> row_columns;  // columns of the row the text runs against (and OLDROW/NEWROW)
  std::vector<std::string> functions;
  std::vector<std::string> procedures;
};

class TKDBCatalogExpr : public TKDBCompiledExpr {
 public:
  // `owner` names the holder in messages ("An error was found in the view Totals ...").
  // requires: `catalog` and `owner` outlive the holder.
  TKDBCatalogExpr(TKDBCatalog& catalog, const TKDBConfigObject& owner, TKDBExprTextKind kind, TKDBParseFlags flags);

  std::string Description() const override;
  TKDBCatalogScope& CatalogScope() { return scope_; }

  // Compiles unless compiled; false when the text is empty or does not compile (the error is dropped:
  // callers that must report it call Compile).
  bool TryCompile();
  // After a compile: what the text refers to.
  const TKDBExprReferences& References() const { return references_; }

 protected:
  void Validate() override;

 private:
  const TKDBConfigObject& owner_;
  TKDBCatalogScope scope_;
  TKDBExprReferences references_;
};

// Registers `dependent` with every catalog object the text refers to, compiling the text first (one
// that is empty or does not compile registers nothing). A reference to a column also registers with
// the column's table or view. `row_table`: the table whose row the text runs against, or null.
void RegisterReferences(TKDBCatalogExpr& expression, TKDBConfigObject& dependent, TKDBVirtualTable* row_table);

}  // namespace kdb
