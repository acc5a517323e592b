// TKDBQueryEvaluator: the evaluator of a query's expressions.
//
// Column references of the query's sources are bound through a lookup the owner supplies (the value
// the column's table row is read into); "?" parameters to the statement's parameter values (by
// their 1-based place); the argument "*" of COUNT(*) to a non-NULL constant. Aggregate functions
// answer from the group the owner made current (TKDBQueryGroups); without groups they give the
// evaluator's neutral answers. Not thread-safe: one query run at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sql/kdbevaluator.h"

namespace kdb {

class TKDBQueryGroups;

class TKDBQueryEvaluator : public TKDBExprEvaluator {
 public:
  // The value the column reference `column` reads; null when no source has the column.
  using TColumnLookup = std::function<TKDBValue*(const TKDBExprToken& column)>;

  // requires: the values `lookup` returns and `params` outlive the bound trees.
  TKDBQueryEvaluator(TColumnLookup lookup, std::vector<TKDBValue*> params);
  ~TKDBQueryEvaluator() override;

  // Aggregates answer from `groups` (null: no groups).
  void SetGroups(TKDBQueryGroups* groups) { groups_ = groups; }

  std::unique_ptr<TKDBValue> BindReference(TKDBExprToken& node) override;
  void AggregateResult(TKDBExprToken& node) override;

 private:
  TColumnLookup lookup_;
  std::vector<TKDBValue*> params_;
  std::unique_ptr<TKDBValue> counted_;  // what COUNT(*) reads for every row
  TKDBQueryGroups* groups_ = nullptr;
};

// Whether `node` is the argument "*" of COUNT(*) (or a select list's wildcard).
bool IsWildcardColumn(const TKDBExprToken& node);

}  // namespace kdb
