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

int32_t ColumnIndex(const TKDBTableStorageLayout& layout, const std::string& name) {
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    if (SameText(layout.columns[i].name, name)) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace

// The columns of the table's row.
class TKDBRowExpression::Scope : public TKDBExprScope {
 public:
  explicit Scope(const TKDBTableStorageLayout& layout) : layout_(layout) {}
  std::optional<TKDBScopeColumn> FindColumn(const std::string& name) const override {
    const int32_t column = ColumnIndex(layout_, name);
    if (column < 0) return std::nullopt;
    const TKDBStoredColumn& found = layout_.columns[static_cast<size_t>(column)];
    return TKDBScopeColumn{found.name, found.type};
  }
  std::optional<TKDBTypeDescriptor> RowIdentifier() const override {
    return layout_.columns.empty() ? std::nullopt : std::optional(layout_.columns.front().type);
  }

 private:
  const TKDBTableStorageLayout& layout_;
};

// Binds every column reference to a reference value that the expression points at each row's values.
class TKDBRowExpression::Evaluator : public TKDBExprEvaluator {
 public:
  explicit Evaluator(TKDBRowExpression& owner) : TKDBExprEvaluator(true), owner_(owner) {}
  std::unique_ptr<TKDBValue> BindReference(TKDBExprToken& node) override {
    const int32_t column = ColumnIndex(owner_.layout_, node.Name());
    if (column < 0) return TKDBExprEvaluator::BindReference(node);
    auto reference = std::make_unique<TKDBReferenceValue>(&owner_.bound_row_.Value(column));
    owner_.references_.emplace_back(reference.get(), column);
    return reference;
  }

 private:
  TKDBRowExpression& owner_;
};

TKDBRowExpression::TKDBRowExpression(TKDBTableStorageLayout layout, const std::string& text)
    : layout_(std::move(layout)),
      scope_(std::make_unique<Scope>(layout_)),
      compiled_(std::make_unique<TKDBCompiledExpr>(text, xkExpression, kRowFlags)),
      evaluator_(std::make_unique<Evaluator>(*this)),
      bound_row_(layout_) {
  compiled_->SetScope(scope_.get());
  compiled_->Compile();
  evaluator_->Bind(*compiled_->Tree());
}

TKDBRowExpression::~TKDBRowExpression() = default;

const TKDBValue& TKDBRowExpression::Evaluate(TKDBRowsetRowValues& row) {
  for (const auto& [reference, column] : references_) {
    if (reference->Target() != &row.Value(column)) reference->SetTarget(&row.Value(column));
  }
  evaluator_->Evaluate(*compiled_->Tree());
  return *compiled_->Tree()->Value();
}

bool TKDBRowExpression::Holds(TKDBRowsetRowValues& row) {
  const TKDBValue& result = Evaluate(row);
  return result.GetIsNull() || result.GetBoolean();
}

}  // namespace kdb
