#include "query/kdbqueryeval.h"

#include <utility>

#include "frame/kdberror.h"
#include "query/kdbquerygroup.h"
#include "sql/kdbexprcodes.h"
#include "types/kdbrefvalue.h"

namespace kdb {

bool IsWildcardColumn(const TKDBExprToken& node) { return node.Kind() == nkColumn && node.Name() == "*"; }

TKDBQueryEvaluator::TKDBQueryEvaluator(TColumnLookup lookup, std::vector<TKDBValue*> params)
    : TKDBExprEvaluator(true), lookup_(std::move(lookup)), params_(std::move(params)) {
  TKDBTypeDescriptor type;
  type.SetDataType(TypeInteger);
  counted_ = std::make_unique<TKDBContainedValue>(type);
  counted_->SetInteger(1);
}

TKDBQueryEvaluator::~TKDBQueryEvaluator() = default;

std::unique_ptr<TKDBValue> TKDBQueryEvaluator::BindReference(TKDBExprToken& node) {
  if (node.Kind() == nkColumn) {
    if (IsWildcardColumn(node)) return std::make_unique<TKDBReferenceValue>(counted_.get());
    if (TKDBValue* value = lookup_(node)) return std::make_unique<TKDBReferenceValue>(value);
  }
  if (node.Kind() == nkDynamicParam) {
    const int32_t place = node.ObjectKind();
    if (place >= 1 && static_cast<size_t>(place) <= params_.size()) {
      return std::make_unique<TKDBReferenceValue>(params_[static_cast<size_t>(place - 1)]);
    }
  }
  return TKDBExprEvaluator::BindReference(node);
}

void TKDBQueryEvaluator::AggregateResult(TKDBExprToken& node) {
  if (groups_ == nullptr) {
    TKDBExprEvaluator::AggregateResult(node);
    return;
  }
  groups_->Result(node, *node.Value());
}

}  // namespace kdb
