/*
 * Chooses the order in which the tables of an inner join are visited. PlaceOf finds where a
 * conjunct is tested in an order. Indexed tells whether the table at a place is reached through an
 * index by a conjunct tested there. AccessKind and KeysRead score an order, and Optimize moves
 * smaller tables to the front while the scores do not get worse.
 */
#include "query/kdbqueryjoins.h"

#include <algorithm>

namespace kdb {

int32_t TKDBJoinOptimizer::PlaceOf(const std::vector<int32_t>& order, size_t conjunct) const {
  int32_t place = 0;
  for (const int32_t table : conjuncts_[conjunct].tables) {
    const auto at = std::find(order.begin(), order.end(), table);
    place = std::max(place, static_cast<int32_t>(at - order.begin()));
  }
  return place;
}

bool TKDBJoinOptimizer::Indexed(const std::vector<int32_t>& order, int32_t place) const {
  for (size_t c = 0; c < conjuncts_.size(); ++c) {
    // Only conjuncts whose last table is this one can serve as its index lookup.
    if (PlaceOf(order, c) == place && conjuncts_[c].indexed_for(order[static_cast<size_t>(place)])) return true;
  }
  return false;
}

int32_t TKDBJoinOptimizer::AccessKind(const std::vector<int32_t>& order) const {
  size_t indexed = 0;
  // The driver at place 0 is always scanned, so it is not counted.
  for (size_t place = 1; place < order.size(); ++place) indexed += Indexed(order, static_cast<int32_t>(place)) ? 1 : 0;
  if (indexed == order.size() - 1) return 2;
  return indexed > 0 ? 1 : 0;
}

double TKDBJoinOptimizer::KeysRead(const std::vector<int32_t>& order) const {
  // For example: a driver of 100 rows, then an indexed table, then a 50-row table that is scanned.
  // This reads 100·1 + 100·50 = 5100 keys.
  double visits = static_cast<double>(tables_[static_cast<size_t>(order.front())].rows);
  double keys = 0;
  for (size_t place = 1; place < order.size(); ++place) {
    const double per_visit = Indexed(order, static_cast<int32_t>(place))
                                 ? 1.0
                                 : static_cast<double>(tables_[static_cast<size_t>(order[place])].rows);
    keys += visits * per_visit;
    // Clamping at 1 keeps a table of 0 rows from zeroing the visits of the tables after it.
    visits *= std::max(per_visit, 1.0);
  }
  return keys;
}

std::vector<int32_t> TKDBJoinOptimizer::Optimize() const {
  std::vector<int32_t> order(tables_.size());
  for (size_t t = 0; t < order.size(); ++t) order[t] = static_cast<int32_t>(t);
  for (bool changed = true; changed;) {
    changed = false;
    // Each pass starts with the current driver's row count as the bar.
    int64_t fewest = tables_[static_cast<size_t>(order.front())].rows;
    for (size_t place = 1; place < order.size() && !changed; ++place) {
      const int32_t table = order[place];
      if (tables_[static_cast<size_t>(table)].rows >= fewest) continue;
      std::vector<int32_t> tried{table};
      for (const int32_t other : order) {
        if (other != table) tried.push_back(other);
      }
      const bool no_worse = AccessKind(tried) >= AccessKind(order) && (!use_costs_ || KeysRead(tried) <= KeysRead(order));
      if (no_worse) {
        order = std::move(tried);
        changed = true;
      } else {
        // A rejected candidate lowers the bar, so later tables are tried only when they are
        // smaller still.
        fewest = std::min(fewest, tables_[static_cast<size_t>(table)].rows);
      }
    }
  }
  return order;
}

}  // namespace kdb
