// TKDBQuerySetRun: the run of a chain of queries joined by UNION, EXCEPT and INTERSECT (with or
// without ALL). The members run one after the other (TKDBQueryRun, each as a member: the head's ORDER
// BY and RANGE belong to the whole chain) and are combined from left to right: UNION ALL appends,
// UNION keeps each distinct row once, EXCEPT keeps the distinct rows of the left side that the right
// side does not have, INTERSECT the distinct rows both have; EXCEPT ALL and INTERSECT ALL keep
// duplicate counts (the left count less the right one, the smaller of the two). Rows compare whole,
// NULL equal to NULL. The result columns are the head's (names and types; the members' values are
// converted to them). The combined rows are kept in memory until they are written into the result
// table or handed to a consumer. Not thread-safe: one run at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "query/kdbqueryeval.h"
#include "query/kdbqueryrun.h"

namespace kdb {

class TKDBLocalCursor;

class TKDBQuerySetRun {
 public:
  // `compile` gives the chain's head query. requires: the context and the parameter values outlive
  // the run.
  TKDBQuerySetRun(const TKDBQueryContext& context, TKDBCompileQuery compile, std::vector<TKDBValue*> params,
                  TKDBQueryEvaluator::TColumnLookup outer);
  ~TKDBQuerySetRun();
  TKDBQuerySetRun(const TKDBQuerySetRun&) = delete;
  TKDBQuerySetRun& operator=(const TKDBQuerySetRun&) = delete;

  // Fills a new result table in the chain's ORDER BY order, within its RANGE; returns its read-only
  // cursor, which owns the table.
  TKDBLocalCursor& Fill();
  // Hands the result rows to `sink` until it returns false.
  void Stream(const TKDBQueryRun::TSink& sink);
  bool Aborted() const { return aborted_; }
  int64_t Rows() const { return rows_; }

 private:
  using TRow = std::vector<std::unique_ptr<TKDBValue>>;

  // Runs every member and combines their rows into rows_kept_.
  void Combine();
  std::vector<TRow> Member(size_t place);

  const TKDBQueryContext& context_;
  TKDBCompileQuery compile_;
  std::vector<TKDBValue*> params_;
  TKDBQueryEvaluator::TColumnLookup outer_;
  std::vector<TKDBResultColumn> columns_;  // the head's
  std::vector<TRow> kept_;
  bool aborted_ = false;
  int64_t rows_ = 0;
};

}  // namespace kdb
