// TKDBQueryRun: the run of an insensitive query: generates the query's rows from its sources once
// (TKDBQuerySources), groups them when the query asks for it, and writes the result rows into a
// result table, or streams them to a consumer (sub-queries) when no DISTINCT, ORDER BY or RANGE needs
// the table. The run works on a compiled copy of the statement's tree of its own, which it may
// restructure. A sub-query's run binds its correlated references through the enclosing query's lookup.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "query/kdbqueryeval.h"
#include "query/kdbqueryplan.h"
#include "query/kdbqueryresult.h"
#include "types/kdbvalue.h"

namespace kdb {

class TKDBExprToken;
class TKDBLocalCursor;
class TKDBQueryGroups;
class TKDBQuerySources;
struct TKDBTableStorageLayout;

// The layout column a column reference names (by name; the wildcard and other nodes: -1).
int32_t LayoutColumnOf(const TKDBTableStorageLayout& layout, const TKDBExprToken& node);

// Keeps only the positions of the RANGE clause of `query` (if any) in `result`, which holds `rows`
// rows; returns the rows left.
int64_t KeepResultRange(TKDBQueryResultTableManager& result, TKDBExprToken& query, TKDBExprEvaluator& evaluator,
                        int64_t rows);

class TKDBQueryRun {
 public:
  // Takes a result row's values (the select items'); false stops the run.
  using TSink = std::function<bool(const std::vector<TKDBValue*>& row)>;

  // `outer` binds references to enclosing queries (null for a statement's own query).
  // requires: the context and the parameter values outlive the run.
  TKDBQueryRun(const TKDBQueryContext& context, const TKDBCompileQuery& compile, std::vector<TKDBValue*> params,
               TKDBQueryEvaluator::TColumnLookup outer);
  ~TKDBQueryRun();
  TKDBQueryRun(const TKDBQueryRun&) = delete;
  TKDBQueryRun& operator=(const TKDBQueryRun&) = delete;

  // Runs the query as a member of a set operation: the ORDER BY and RANGE of the chain's head belong
  // to the whole chain. requires: before the rows are made.
  void AsMember() { member_ = true; }
  // Fills a new result table; returns its read-only cursor, which owns the table.
  TKDBLocalCursor& Fill();
  // Hands the result rows to `sink` in the result's order until it returns false.
  void Stream(const TSink& sink);
  bool Aborted() const { return aborted_; }
  // The select items' result columns (known once the rows are made).
  const std::vector<TKDBResultColumn>& Columns() const { return columns_; }
  int64_t Rows() const { return rows_; }
  // The sources, filters and joins of the run for the plan.
  void AddPlan(TKDBQueryPlan& plan) const;

  // Whether the query's select list or HAVING holds an aggregate (of its own, not of a sub-query).
  static bool Aggregates(const TKDBExprToken& query);

 private:
  // A result column: an expression, or a source column as it is ("*").
  struct Output {
    TKDBExprToken* expression = nullptr;
    TKDBValue* value = nullptr;                // "*" columns: the source's value
    std::pair<int32_t, int32_t> column{-1, -1};  // the source column it shows, if any
  };

  // Binds the outputs, makes the groups and the result table (when `table`) and generates the rows.
  void Generate(bool table);
  void MakeOutputs(std::vector<TKDBResultColumn>& columns);
  std::vector<TKDBResultOrder> MakeOrder(std::vector<TKDBResultColumn>& columns);
  bool Produce();
  bool Emit();
  void KeepRange();

  const TKDBQueryContext& context_;
  TKDBCompileQuery compile_;
  std::unique_ptr<TKDBExprToken> tree_;
  TKDBExprToken* query_ = nullptr;
  std::vector<TKDBValue*> params_;
  TKDBQueryEvaluator::TColumnLookup outer_;
  std::unique_ptr<TKDBQuerySources> sources_;  // null without FROM
  std::unique_ptr<TKDBQueryEvaluator> evaluator_;
  std::vector<Output> outputs_;
  size_t selected_ = 0;
  std::vector<TKDBResultColumn> columns_;  // the select items'
  bool member_ = false;  // the outputs the select list gives (the rest only order)
  std::unique_ptr<TKDBQueryGroups> groups_;
  std::shared_ptr<TKDBQueryResultTableManager> result_;
  const TSink* sink_ = nullptr;
  bool stopped_ = false;  // the sink asked to stop
  bool aborted_ = false;
  int64_t rows_ = 0;
};

}  // namespace kdb
