// TKDBQueryGroups: the groups of a grouped or aggregating query and the running state of their
// aggregates.
//
// Each source row that passed the WHERE condition is accumulated: its group key (the GROUP BY
// expressions' values) finds or makes its group, which keeps a copy of the row's source values as
// they were for the group's first row (what the select list's grouping columns read when the group is
// written), and every aggregate of the query takes the row's argument: COUNT counts the non-NULL
// arguments (COUNT(*) every row), SUM and AVG keep the sum and the count, MIN and MAX the smallest and
// largest value, STDDEV the count, sum and sum of squares, LIST the joined texts. An aggregate with
// DISTINCT takes each distinct argument value of its group once. NULL arguments are skipped.
//
// A query with aggregates and no GROUP BY has one group even when no row was accumulated. Groups are
// kept in memory, one entry per distinct group key.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "types/kdbvalue.h"

namespace kdb {

class TKDBExprEvaluator;
class TKDBExprToken;

class TKDBQueryGroups {
 public:
  // `keys` are the GROUP BY expressions (none: one group), `aggregates` the aggregate function nodes
  // of the query's output expressions, `row` the values the source columns are read into. Every
  // node is bound by `evaluator`; everything must outlive the groups.
  TKDBQueryGroups(TKDBExprEvaluator& evaluator, std::vector<TKDBExprToken*> keys, std::vector<TKDBExprToken*> aggregates,
                  std::vector<TKDBValue*> row);
  ~TKDBQueryGroups();
  TKDBQueryGroups(const TKDBQueryGroups&) = delete;
  TKDBQueryGroups& operator=(const TKDBQueryGroups&) = delete;

  // Adds the current source row to its group.
  void Accumulate();
  int64_t Count() const { return static_cast<int64_t>(groups_.size()); }
  // Makes group `group` (0-based, in key order) current: the row values hold its first row's values
  // and aggregates answer for it.
  void Select(int64_t group);
  // The value of aggregate `node` for the current group into `result`.
  void Result(const TKDBExprToken& node, TKDBValue& result) const;

  // Whether the tree under `root` holds an aggregate function; adds those found to `found`.
  static bool CollectAggregates(TKDBExprToken& root, std::vector<TKDBExprToken*>* found);

 private:
  using TKey = std::vector<std::unique_ptr<TKDBContainedValue>>;
  struct KeyLess {
    bool operator()(const TKey& a, const TKey& b) const;
  };
  struct ValueLess {
    bool operator()(const std::unique_ptr<TKDBContainedValue>& a, const std::unique_ptr<TKDBContainedValue>& b) const;
  };
  struct State {
    int64_t count = 0;
    int64_t integral_sum = 0;
    double float_sum = 0;
    double squares = 0;
    std::unique_ptr<TKDBContainedValue> extreme;  // MIN, MAX
    std::string list;
    std::set<std::unique_ptr<TKDBContainedValue>, ValueLess> seen;  // DISTINCT arguments
  };
  struct Group {
    std::vector<std::unique_ptr<TKDBContainedValue>> row;
    std::vector<State> states;  // per aggregate
  };

  Group& Find();
  Group& MakeGroup();
  void Take(const TKDBExprToken& aggregate, State& state);

  TKDBExprEvaluator& evaluator_;
  std::vector<TKDBExprToken*> keys_;
  std::vector<TKDBExprToken*> aggregates_;
  std::unordered_map<const TKDBExprToken*, size_t> aggregate_places_;
  std::vector<TKDBValue*> row_;
  std::map<TKey, size_t, KeyLess> index_;
  std::vector<std::unique_ptr<Group>> groups_;  // in the order made
  std::vector<size_t> order_;                   // groups in key order, made by the first Select
  const Group* current_ = nullptr;
};

}  // namespace kdb
