/*
 * Specialises the expression evaluator for running a query. Column references bind through a
 * lookup callback, "?" parameters bind by position, and "*" binds to a fixed integer 1. A column
 * inside a nested query below home_ binds to the outer row only when correlated. Subqueries get a
 * lazily built, cached TKDBQueryManagerValue sharing the lookup and parameters, aggregates read
 * from groups_ when set, and anything else falls back to the base evaluator.
 */
#include "query/kdbqueryeval.h"

#include <utility>

#include "frame/kdbstring.h"
#include "query/kdbquerygroup.h"
#include "query/kdbquerysubquery.h"
#include "sql/kdbexprtyper.h"
#include "sql/kdbexprcodes.h"
#include "sql/kdbparser.h"
#include "types/kdbrefvalue.h"

namespace kdb {

namespace {

using P = TKDBExprParser;

// Whether one of the FROM sources of `query` goes by `correlation`.
bool HasSource(const TKDBExprToken& query, const std::string& correlation) {
  // The first FROM entry is the source itself; each later entry is a join whose source sits under
  // kJoinSource. A correlation name wins over the table name, compared without letter case.
  const TKDBExprToken* from = query.Child(P::kQueryFrom);
  for (size_t i = 0; from != nullptr && i < from->ChildCount(); ++i) {
    const TKDBExprToken* entry = from->Child(i);
    if (entry == nullptr) continue;
    const TKDBExprToken* source = i == 0 ? entry : entry->Child(kJoinSource);
    if (source == nullptr) continue;
    const std::string& name = source->Correlation().empty() ? source->Name() : source->Correlation();
    if (SameText(name, correlation)) return true;
  }
  return false;
}

}  // namespace

bool IsWildcardColumn(const TKDBExprToken& node) { return node.Kind() == nkColumn && node.Name() == "*"; }

const TKDBExprToken* NestedQueryOf(const TKDBExprToken& node, const TKDBExprToken* home) {
  const TKDBExprToken* nested = nullptr;
  // Each query specification met on the way up overwrites nested, so the outermost one below home
  // wins: a column in B inside A inside home gives A. Null means the node belongs to home's own
  // query.
  for (const TKDBExprToken* up = &node; up != nullptr && up != home; up = up->Owner()) {
    if (up->Kind() == nkQuerySpecification) nested = up;
  }
  return nested;
}

bool IsOuterReference(const TKDBExprToken& column, const TKDBExprToken& nested) {
  // The innermost query whose FROM names the column's correlation owns it, so a match at or below
  // nested makes the column local; nested's own FROM is checked before the loop stops there.
  for (const TKDBExprToken* up = column.Owner(); up != nullptr; up = up->Owner()) {
    if (up->Kind() == nkQuerySpecification && HasSource(*up, column.Correlation())) return false;
    if (up == &nested) return true;
  }
  return true;
}

TKDBQueryEvaluator::TKDBQueryEvaluator(TColumnLookup lookup, std::vector<TKDBValue*> params,
                                       const TKDBQueryContext* context, const TKDBExprToken* home)
    : TKDBExprEvaluator(true), lookup_(std::move(lookup)), params_(std::move(params)), context_(context), home_(home) {
  // Every "*" column refers to this integer 1, so each row yields a non-null value there.
  TKDBTypeDescriptor type;
  type.SetDataType(TypeInteger);
  counted_ = std::make_unique<TKDBContainedValue>(type);
  counted_->SetInteger(1);
}

TKDBQueryEvaluator::~TKDBQueryEvaluator() = default;

std::unique_ptr<TKDBValue> TKDBQueryEvaluator::BindReference(TKDBExprToken& node) {
  if (node.Kind() == nkColumn) {
    if (IsWildcardColumn(node)) return std::make_unique<TKDBReferenceValue>(counted_.get());
    if (const TKDBExprToken* nested = NestedQueryOf(node, home_)) {
      // The nested run binds its own copy; only a correlated reference reads this query's row, which
      // the lookup also marks as read.
      TKDBValue* value = IsOuterReference(node, *nested) ? lookup_(node) : nullptr;
      if (value != nullptr) return std::make_unique<TKDBReferenceValue>(value);
      // A local column of a nested query, or a correlated one the lookup cannot resolve, gets an
      // unattached value of its type.
      return std::make_unique<TKDBContainedValue>(NodeTypeDescriptor(node));
    }
    if (TKDBValue* value = lookup_(node)) return std::make_unique<TKDBReferenceValue>(value);
  }
  if (node.Kind() == nkDynamicParam) {
    const int32_t place = node.ObjectKind();
    // ObjectKind holds the 1-based position: place 2 binds params_[1]; 0 or a place past the list
    // falls to the base binding.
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
  // With groups set, the aggregate's value is written from its group's accumulated result.
  groups_->Result(node, *node.Value());
}

TKDBQueryManagerValue* TKDBQueryEvaluator::Subquery(TKDBExprToken& query) {
  if (context_ == nullptr || query.Kind() != nkQuerySpecification) return nullptr;
  // Cached by token address, the manager is built on first use and reused each time this subquery
  // runs again, such as once per outer row.
  std::unique_ptr<TKDBQueryManagerValue>& held = subqueries_[&query];
  if (held == nullptr) {
    held = std::make_unique<TKDBQueryManagerValue>(*context_, query, lookup_, params_);
  }
  return held.get();
}

void TKDBQueryEvaluator::EvaluateSubquery(TKDBExprToken& node) {
  TKDBQueryManagerValue* subquery = Subquery(node);
  // Without a manager or a target value, the base evaluator handles the node.
  if (subquery == nullptr || node.Value() == nullptr) {
    TKDBExprEvaluator::EvaluateSubquery(node);
    return;
  }
  subquery->Scalar(*node.Value());
}

bool TKDBQueryEvaluator::EvaluateExists(TKDBExprToken& query) {
  TKDBQueryManagerValue* subquery = Subquery(query);
  return subquery != nullptr ? subquery->Exists() : TKDBExprEvaluator::EvaluateExists(query);
}

std::optional<bool> TKDBQueryEvaluator::EvaluateInSubquery(const TKDBValue& left, TKDBExprToken& query) {
  TKDBQueryManagerValue* subquery = Subquery(query);
  return subquery != nullptr ? subquery->In(left) : TKDBExprEvaluator::EvaluateInSubquery(left, query);
}

}  // namespace kdb
