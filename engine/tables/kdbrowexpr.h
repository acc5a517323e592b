// TKDBRowExpression: a check condition or a computed column's expression over the row of one table,
// compiled against the table's columns (their names and types from the storage layout, "__RowID"
// included) and evaluated for any row of the table.
//
// The text may use the columns and every built-in function; names of tables and user functions do not
// resolve (the compiler's error when the text is compiled). Not thread-safe: one per table manager.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sql/kdbexprscope.h"
#include "storage/kdbrowvalues.h"
#include "storage/kdbtablelayout.h"

namespace kdb {

class TKDBCompiledExpr;
class TKDBExprEvaluator;
class TKDBReferenceValue;
class TKDBValue;

// The columns of one table's row as the scope of an expression: their names and types from the
// storage layout, "__RowID" (the first column) the row identifier.
class TKDBRowScope : public TKDBExprScope {
 public:
  // requires: `layout` outlives the scope.
  explicit TKDBRowScope(const TKDBTableStorageLayout& layout) : layout_(layout) {}
  // The position of the column `name` (any case) in the layout; -1 when there is none.
  int32_t ColumnIndex(const std::string& name) const;
  std::optional<TKDBScopeColumn> FindColumn(const std::string& name) const override;
  std::optional<TKDBTypeDescriptor> RowIdentifier() const override;

 private:
  const TKDBTableStorageLayout& layout_;
};

class TKDBRowExpression {
 public:
  // Compiles and binds `text` against the columns of `layout`; raises the compiler's error. Rows of any
  // layout with those columns can be evaluated.
  TKDBRowExpression(TKDBTableStorageLayout layout, const std::string& text);
  ~TKDBRowExpression();
  TKDBRowExpression(const TKDBRowExpression&) = delete;
  TKDBRowExpression& operator=(const TKDBRowExpression&) = delete;

  // The value for `row` (valid until the next evaluation).
  const TKDBValue& Evaluate(TKDBRowsetRowValues& row);
  // A condition holds unless it is FALSE (NULL holds).
  bool Holds(TKDBRowsetRowValues& row);

 private:
  class Evaluator;

  TKDBTableStorageLayout layout_;
  std::unique_ptr<TKDBRowScope> scope_;
  std::unique_ptr<TKDBCompiledExpr> compiled_;
  std::unique_ptr<Evaluator> evaluator_;
  TKDBRowsetRowValues bound_row_;  // the row the references are bound to until the first evaluation
  // Every column reference of the tree with the column it reads.
  std::vector<std::pair<TKDBReferenceValue*, int32_t>> references_;
};

}  // namespace kdb
