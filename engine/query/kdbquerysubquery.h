// TKDBQueryManagerValue: a sub-query as it takes part in an expression of the query that holds it:
// as a scalar value, as the list of an IN predicate, or as the operand of EXISTS.
//
// The sub-query runs as an insensitive query of its own (TKDBQueryRun) over a compiled copy of the
// statement, found there by its position in the text; its rows stream to the caller without a result
// table unless DISTINCT, ORDER BY or RANGE need one, and stop as soon as the answer is known (EXISTS
// at the first row, a scalar query at the second). A correlated sub-query (one that reads columns of
// an enclosing query) runs again at each evaluation, with the enclosing row's current values; any
// other runs once per run of its statement and keeps its first column's values in memory.
// Not thread-safe: it belongs to the evaluator of one query run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/kdbqueryeval.h"

namespace kdb {

class TKDBLocalCursor;

// Compiles the statement of `context` again and finds in it the query written at `line`, `column`.
TKDBCompiledQuery CompileQueryAt(const TKDBQueryContext& context, int32_t line, int32_t column);

// Runs the query `compile` gives (a chain of set operations or not) into a result table; returns its
// read-only cursor, which owns the table.
TKDBLocalCursor& FillQuery(const TKDBQueryContext& context, const TKDBCompileQuery& compile,
                           std::vector<TKDBValue*> params, bool* aborted);

class TKDBQueryManagerValue {
 public:
  // `query` is the sub-query's node in the enclosing query's tree; `outer` binds its correlated
  // references. requires: everything outlives the value.
  TKDBQueryManagerValue(const TKDBQueryContext& context, TKDBExprToken& query,
                        TKDBQueryEvaluator::TColumnLookup outer, std::vector<TKDBValue*> params);
  ~TKDBQueryManagerValue();
  TKDBQueryManagerValue(const TKDBQueryManagerValue&) = delete;
  TKDBQueryManagerValue& operator=(const TKDBQueryManagerValue&) = delete;

  // The one value of a scalar sub-query into `into` (NULL without rows); more than one row raises
  // 1011.
  void Scalar(TKDBValue& into);
  // Whether the sub-query has a row.
  bool Exists();
  // `left` IN the sub-query's values: TRUE when one equals it, unknown when none does but one is NULL.
  std::optional<bool> In(const TKDBValue& left);

 private:
  using TTake = std::function<bool(const TKDBValue&)>;

  // Hands the first column of each row to `take` until it returns false.
  void Rows(const TTake& take);

  const TKDBQueryContext& context_;
  int32_t line_;
  int32_t column_;
  std::string name_;  // the sub-query's result column, for its errors
  TKDBQueryEvaluator::TColumnLookup outer_;
  std::vector<TKDBValue*> params_;
  bool correlated_ = false;
  bool set_operation_ = false;  // the sub-query is a chain of UNION, EXCEPT or INTERSECT
  bool kept_ = false;
  std::vector<std::unique_ptr<TKDBValue>> values_;  // a non-correlated sub-query's values
};

}  // namespace kdb
