// The run of an insensitive query (TKDBQueryManager::Run): generates the query's rows from its
// sources once (TKDBQuerySources), groups them when the query asks for it, and writes the result rows
// into the result table. The run works on a compiled copy of the statement's tree of its own, which it
// may restructure. Private to the query manager.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/kdbquerymgr.h"
#include "query/kdbqueryplan.h"
#include "query/kdbqueryresult.h"
#include "types/kdbvalue.h"

namespace kdb {

class TKDBExprToken;
class TKDBQueryEvaluator;
class TKDBQueryGroups;
class TKDBQuerySources;
struct TKDBTableStorageLayout;

// The layout column a column reference names (by name; the wildcard and other nodes: -1).
int32_t LayoutColumnOf(const TKDBTableStorageLayout& layout, const TKDBExprToken& node);

class TKDBQueryManager::Run {
 public:
  Run(TKDBQueryManager& owner, const TKDBParamValues& params);
  ~Run();

  // Fills a new result table; returns its read-only cursor, which owns the table.
  TKDBLocalCursor& Fill();
  bool Aborted() const { return aborted_; }
  int64_t Rows() const { return rows_; }
  // The sources, filters and joins of the run for the plan.
  void AddPlan(TKDBQueryPlan& plan) const;

  // Whether the query's select list or HAVING holds an aggregate.
  static bool Aggregates(const TKDBExprToken& query);

 private:
  // A result column: an expression, or a source column as it is ("*").
  struct Output {
    TKDBExprToken* expression = nullptr;
    TKDBValue* value = nullptr;                // "*" columns: the source's value
    std::pair<int32_t, int32_t> column{-1, -1};  // the source column it shows, if any
  };

  void MakeOutputs(std::vector<TKDBResultColumn>& columns);
  std::vector<TKDBResultOrder> MakeOrder(std::vector<TKDBResultColumn>& columns);
  void Produce();
  void Emit();
  void KeepRange();

  TKDBQueryManager& owner_;
  TKDBExprTokenPtr tree_;
  TKDBExprToken& query_;
  std::vector<TKDBValue*> params_;
  std::unique_ptr<TKDBQuerySources> sources_;  // null without FROM
  std::unique_ptr<TKDBQueryEvaluator> evaluator_;
  std::vector<Output> outputs_;
  std::unique_ptr<TKDBQueryGroups> groups_;
  std::shared_ptr<TKDBQueryResultTableManager> result_;
  bool aborted_ = false;
  int64_t rows_ = 0;
};

}  // namespace kdb
