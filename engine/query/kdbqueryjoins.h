// TKDBJoinOptimizer: the order in which the tables of an inner join are visited.
//
// Each join conjunct is known by the tables it reads. In an order, a conjunct is tested when the last
// of its tables is visited; a visited table is found through an index when one of its conjuncts
// compares a column of it (the first column of an index that is not a text index) with values of the
// tables before it, else by a row scan. The orders compare by their access kind (every joined table
// through an index, better than some, better than none) and, when costs are asked for, by the keys
// they read: the sum over the joined tables of the keys read per visit (1 through an index, every row
// otherwise) multiplied by the rows of the tables before it.
//
// Starting from the written order, the tables after the driver are scanned in order; a table with
// fewer rows than the driver so far is tried as the driver (the others keep their order after it),
// and the new order is kept when its access kind is no worse and (with costs) it reads no more keys.
// A kept change restarts the scan; the optimization ends after a scan without one.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kdb {

struct TKDBJoinTable {
  int64_t rows = 0;
};

struct TKDBJoinConjunct {
  std::vector<int32_t> tables;  // the tables it reads
  // Whether it compares an indexed column of `table` with values of its other tables only.
  std::function<bool(int32_t table)> indexed_for;
};

class TKDBJoinOptimizer {
 public:
  TKDBJoinOptimizer(std::vector<TKDBJoinTable> tables, std::vector<TKDBJoinConjunct> conjuncts, bool use_costs)
      : tables_(std::move(tables)), conjuncts_(std::move(conjuncts)), use_costs_(use_costs) {}

  // The order to visit the tables in (their numbers).
  std::vector<int32_t> Optimize() const;
  // The place in `order` at which conjunct `conjunct` is tested.
  int32_t PlaceOf(const std::vector<int32_t>& order, size_t conjunct) const;

 private:
  // 2: every joined table through an index, 1: some, 0: none.
  int32_t AccessKind(const std::vector<int32_t>& order) const;
  double KeysRead(const std::vector<int32_t>& order) const;
  bool Indexed(const std::vector<int32_t>& order, int32_t place) const;

  std::vector<TKDBJoinTable> tables_;
  std::vector<TKDBJoinConjunct> conjuncts_;
  bool use_costs_;
};

}  // namespace kdb
