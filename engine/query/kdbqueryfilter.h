// TKDBQueryFilter: a query's WHERE condition as a filter of a cursor on its source table.
//
// The filter owns a compiled copy of the query's tree (a cursor may outlive the statement that made
// it) and copies of the statement's parameter values as they were when the query ran. Its column
// references read the row the access path reads each candidate into; its rows are found through the
// access paths of the table's indexes (with costs, as for every WHERE clause). A filter that
// constrains its cursor admits only rows that satisfy the condition. In a sub-query, references to the
// enclosing queries' sources (other correlation names than the table's) read their current values
// and count as constants for the access paths; sub-queries inside the condition run through the
// setup's context.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cursors/kdbcursorfilters.h"
#include "query/kdbqueryeval.h"
#include "types/kdbvalue.h"

namespace kdb {

class TKDBExprToken;

// Where a filter's condition stands in its query.
struct TKDBQueryFilterSetup {
  std::string correlation;                   // the table's correlation name
  TKDBQueryEvaluator::TColumnLookup outer;   // enclosing queries' columns (null: none)
  const TKDBQueryContext* context = nullptr;  // runs sub-queries (null: neutral answers)
  const TKDBExprToken* home = nullptr;       // the condition's query in `tree`
};

class TKDBQueryFilter : public TKDBLocalFilter {
 public:
  // `tree` holds `condition`; `params` are copied. requires: the setup's outer values and context
  // outlive the filter.
  TKDBQueryFilter(int32_t handle, std::unique_ptr<TKDBExprToken> tree, TKDBExprToken& condition,
                  const std::vector<TKDBValue*>& params, bool constrains, TKDBQueryFilterSetup setup);
  ~TKDBQueryFilter() override;

  void Prepare(TKDBTableManager& table) override;
  void Evaluate(TKDBTableManager& table) override;
  void Recheck(TKDBTableManager& table, int32_t row) override;
  std::vector<std::string> Plan(bool show_costs) const override;
  bool Admits(const TKDBRowsetRowValues& values) override;

 private:
  // Whether the column reference reads the table's row (not an enclosing query's).
  bool Own(const TKDBExprToken& column) const;

  std::unique_ptr<TKDBExprToken> tree_;
  TKDBExprToken& condition_;
  std::vector<std::unique_ptr<TKDBContainedValue>> params_;
  bool constrains_;
  TKDBQueryFilterSetup setup_;
  std::unique_ptr<TKDBRowsetRowValues> row_;
  std::unique_ptr<TKDBQueryEvaluator> evaluator_;
  std::unique_ptr<TKDBAccessPath> path_;
};

}  // namespace kdb
