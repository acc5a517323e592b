// TKDBQueryFilter: a query's WHERE condition as a filter of a cursor on its source table.
//
// The filter owns a compiled copy of the query's tree (a cursor may outlive the statement that made
// it) and copies of the statement's parameter values as they were when the query ran. Its column
// references read the row the access path reads each candidate into; its rows are found through the
// access paths of the table's indexes (with costs, as for every WHERE clause). A filter that
// constrains its cursor admits only rows that satisfy the condition.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cursors/kdbcursorfilters.h"
#include "types/kdbvalue.h"

namespace kdb {

class TKDBExprToken;
class TKDBQueryEvaluator;

class TKDBQueryFilter : public TKDBLocalFilter {
 public:
  // `tree` holds `condition`; `params` are copied.
  TKDBQueryFilter(int32_t handle, std::unique_ptr<TKDBExprToken> tree, TKDBExprToken& condition,
                  const std::vector<TKDBValue*>& params, bool constrains);
  ~TKDBQueryFilter() override;

  void Prepare(TKDBTableManager& table) override;
  void Evaluate(TKDBTableManager& table) override;
  void Recheck(TKDBTableManager& table, int32_t row) override;
  std::vector<std::string> Plan(bool show_costs) const override;
  bool Admits(const TKDBRowsetRowValues& values) override;

 private:
  std::unique_ptr<TKDBExprToken> tree_;
  TKDBExprToken& condition_;
  std::vector<std::unique_ptr<TKDBContainedValue>> params_;
  bool constrains_;
  std::unique_ptr<TKDBRowsetRowValues> row_;
  std::unique_ptr<TKDBQueryEvaluator> evaluator_;
  std::unique_ptr<TKDBAccessPath> path_;
};

}  // namespace kdb
