/*
 * Compiles an expression against one table's columns and evaluates it per row. The row scope
 * resolves names to column positions, and the evaluator turns each column reference into a
 * reference value recorded with its column. Each evaluation points those references at the given
 * row's values before running the tree.
 */
#include "tables/kdbrowexpr.h"

#include "frame/kdbstring.h"
#include "sql/kdbevaluator.h"
#include "sql/kdbexpr.h"
#include "sql/kdbexprscope.h"
#include "types/kdbrefvalue.h"

namespace kdb {

namespace {

// Checks and computed columns: no dynamic parameters.
constexpr TKDBParseFlags kRowFlags = cfStatementDefault & ~cfDynamicParams;

}  // namespace

// ----- TKDBRowScope -----

int32_t TKDBRowScope::ColumnIndex(const std::string& name) const {
  // A linear, case-insensitive search; of two names differing only in case, the first in layout
  // order wins.
  for (size_t i = 0; i < layout_.columns.size(); ++i) {
    if (SameText(layout_.columns[i].name, name)) return static_cast<int32_t>(i);
  }
  return -1;
}

std::optional<TKDBScopeColumn> TKDBRowScope::FindColumn(const std::string& name) const {
  const int32_t column = ColumnIndex(name);
  if (column < 0) return std::nullopt;
  const TKDBStoredColumn& found = layout_.columns[static_cast<size_t>(column)];
  return TKDBScopeColumn{found.name, found.type};
}

std::optional<TKDBTypeDescriptor> TKDBRowScope::RowIdentifier() const {
  return layout_.columns.empty() ? std::nullopt : std::optional(layout_.columns.front().type);
}

// ----- TKDBRowExpression -----

// Binds every column reference to a reference value that the expression points at each row's values.
class TKDBRowExpression::Evaluator : public TKDBExprEvaluator {
 public:
  explicit Evaluator(TKDBRowExpression& owner) : TKDBExprEvaluator(true), owner_(owner) {}
  // Names that are not columns of the layout go to the base evaluator's binding.
  std::unique_ptr<TKDBValue> BindReference(TKDBExprToken& node) override {
    const int32_t column = owner_.scope_->ColumnIndex(node.Name());
    if (column < 0) return TKDBExprEvaluator::BindReference(node);
    // The reference first points into bound_row_ and is recorded with its column, so that Evaluate
    // can retarget it to any row.
    auto reference = std::make_unique<TKDBReferenceValue>(&owner_.bound_row_.Value(column));
    owner_.references_.emplace_back(reference.get(), column);
    return reference;
  }

 private:
  TKDBRowExpression& owner_;
};

// layout_ is declared before scope_ and bound_row_, so both are built over the moved member, not
// over the parameter.
TKDBRowExpression::TKDBRowExpression(TKDBTableStorageLayout layout, const std::string& text)
    : layout_(std::move(layout)),
      scope_(std::make_unique<TKDBRowScope>(layout_)),
      compiled_(std::make_unique<TKDBCompiledExpr>(text, xkExpression, kRowFlags)),
      evaluator_(std::make_unique<Evaluator>(*this)),
      bound_row_(layout_) {
  // The scope must be set before compiling so that column names resolve, and binding needs the
  // compiled tree.
  compiled_->SetScope(scope_.get());
  compiled_->Compile();
  evaluator_->Bind(*compiled_->Tree());
}

TKDBRowExpression::~TKDBRowExpression() = default;

const TKDBValue& TKDBRowExpression::Evaluate(TKDBRowsetRowValues& row) {
  for (const auto& [reference, column] : references_) {
    // Targets change only when the row differs, so evaluating the same row again skips the
    // retargeting.
    if (reference->Target() != &row.Value(column)) reference->SetTarget(&row.Value(column));
  }
  evaluator_->Evaluate(*compiled_->Tree());
  return *compiled_->Tree()->Value();
}

bool TKDBRowExpression::Holds(TKDBRowsetRowValues& row) {
  const TKDBValue& result = Evaluate(row);
  // NULL counts as holding, so an unknown condition never rejects a row.
  return result.GetIsNull() || result.GetBoolean();
}

}  // namespace kdb
