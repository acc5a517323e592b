// TKDBQueryEvaluator: the evaluator of a query's expressions.
//
// Column references of the query's sources are bound through a lookup the owner supplies (the value
// the column's table row is read into); "?" parameters to the statement's parameter values (by
// their 1-based place); the argument "*" of COUNT(*) to a non-NULL constant. Aggregate functions
// answer from the group the owner made current (TKDBQueryGroups); without groups they give the
// evaluator's neutral answers.
//
// Sub-queries (scalar, IN and EXISTS) run through a TKDBQueryManagerValue each, made at their first
// evaluation. The evaluator's own query is its "home": a column reference inside a nested query is
// bound here only when it names a source outside that nested query (a correlated reference, bound
// through the lookup like the home query's own columns); the nested query's own references get a
// placeholder, since the nested run binds a copy of its own. Not thread-safe: one query run at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sql/kdbevaluator.h"

namespace kdb {

class TKDBLocalDatabaseManager;
class TKDBQueryGroups;
class TKDBQueryManagerValue;

// A compiled copy of the statement and the query of it that runs.
struct TKDBCompiledQuery {
  std::unique_ptr<TKDBExprToken> tree;
  TKDBExprToken* query = nullptr;
};
using TKDBCompileQuery = std::function<TKDBCompiledQuery()>;

// What a query needs to run the sub-queries of its statement.
struct TKDBQueryContext {
  TKDBLocalDatabaseManager* database = nullptr;
  std::string sql;  // the statement's text
  std::function<std::unique_ptr<TKDBExprToken>()> compile;  // compiles the statement again
  int32_t view_depth = 0;  // how deep the views the statement is the query of are nested
};

class TKDBQueryEvaluator : public TKDBExprEvaluator {
 public:
  // The value the column reference `column` reads; null when no source has the column.
  using TColumnLookup = std::function<TKDBValue*(const TKDBExprToken& column)>;

  // requires: the values `lookup` returns, `params`, `home` and the context (when given) outlive the
  // bound trees. Without a context, sub-queries give the neutral answers.
  TKDBQueryEvaluator(TColumnLookup lookup, std::vector<TKDBValue*> params,
                     const TKDBQueryContext* context = nullptr, const TKDBExprToken* home = nullptr);
  ~TKDBQueryEvaluator() override;

  // Aggregates answer from `groups` (null: no groups).
  void SetGroups(TKDBQueryGroups* groups) { groups_ = groups; }

  std::unique_ptr<TKDBValue> BindReference(TKDBExprToken& node) override;
  void AggregateResult(TKDBExprToken& node) override;
  void EvaluateSubquery(TKDBExprToken& node) override;
  bool EvaluateExists(TKDBExprToken& query) override;
  std::optional<bool> EvaluateInSubquery(const TKDBValue& left, TKDBExprToken& query) override;

 private:
  TKDBQueryManagerValue* Subquery(TKDBExprToken& query);

  TColumnLookup lookup_;
  std::vector<TKDBValue*> params_;
  const TKDBQueryContext* context_;
  const TKDBExprToken* home_;
  std::unique_ptr<TKDBValue> counted_;  // what COUNT(*) reads for every row
  TKDBQueryGroups* groups_ = nullptr;
  std::map<const TKDBExprToken*, std::unique_ptr<TKDBQueryManagerValue>> subqueries_;
};

// Whether `node` is the argument "*" of COUNT(*) (or a select list's wildcard).
bool IsWildcardColumn(const TKDBExprToken& node);

// The nearest query (SELECT block) that holds `node`, below `home`; null when `node` belongs to
// `home` itself (or to no query).
const TKDBExprToken* NestedQueryOf(const TKDBExprToken& node, const TKDBExprToken* home);

// Whether the column reference `column` inside `nested` names a source of a query enclosing
// `nested` (a correlated reference) rather than one of `nested` or of a query inside it.
bool IsOuterReference(const TKDBExprToken& column, const TKDBExprToken& nested);

}  // namespace kdb
