// TKDBAccessPath: how the rows of one table that satisfy a compiled condition are found.
//
// The condition is split at its ANDs and ORs into conditions. A comparison (=, <>, <, <=, >, >=) of a
// column with an expression that reads no column, BETWEEN with such bounds, IN with a list of such
// values, IS [NOT] NULL, and LIKE with a pattern whose only "%" characters end it (no "_", no ESCAPE)
// on a column of the "ANSI" order are answered by an index when one qualifies: not a text index, its
// first column ascending and the condition's column, with the comparison's collation for character
// columns; the one with the fewest columns, the earlier on a tie. Preparing collects such a
// condition's row numbers from the index, counting its keys, and estimates each condition's cost in
// bytes. Every other condition (and one whose index lost to a cheaper one) is tested row by row on the
// candidates that the conditions before it in its AND left, or on every row.
//
// With an own-column test (join conditions), only the columns it accepts are the table's; the other
// column references count as values fixed for the evaluation, like constants.
//
// Partial compare: = and <> of a character column with a text holding "*" compare the characters
// before the first "*"; = "*" alone means IS NOT NULL and <> "*" alone IS NULL. Case-insensitive: the
// comparisons of character columns fold case, which a case-sensitive index cannot answer.
//
// requires: the tree is compiled and bound; its column references read `row`; the table's read lock
// is held during Prepare and Evaluate. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "cursors/kdbaccessplan.h"
#include "frame/kdbcommon/kdbsparsebitmap.h"

namespace kdb {

class TKDBExprEvaluator;
class TKDBExprToken;
class TKDBRowsetRowValues;
class TKDBTableManager;

struct TKDBAccessOptions {
  bool partial = false;
  bool case_insensitive = false;
  bool use_costs = false;
  // Which column references read the table's row (a join condition also reads the current rows of
  // other tables, whose values are fixed for one evaluation); null: every one.
  std::function<bool(const TKDBExprToken& column)> own_column;
};

class TKDBAccessPath {
 public:
  TKDBAccessPath(TKDBTableManager& table, TKDBExprToken& root, TKDBExprEvaluator& evaluator,
                 TKDBRowsetRowValues& row, TKDBAccessOptions options);
  ~TKDBAccessPath();
  TKDBAccessPath(const TKDBAccessPath&) = delete;
  TKDBAccessPath& operator=(const TKDBAccessPath&) = delete;

  // Splits the condition, chooses indexes, collects the index conditions' rows and estimates costs.
  void Prepare();
  // The row numbers of the rows that satisfy the condition. requires: Prepare.
  void Evaluate(TKDBSparseBitmap& result);
  // Whether the row read into `row` satisfies the condition. requires: Prepare.
  bool Holds();
  // The prepared conditions in evaluation order.
  std::vector<TKDBAccessLine> Lines() const;

 private:
  struct Node;

  std::unique_ptr<Node> Split(TKDBExprToken& token);
  void Analyse(Node& leaf);
  void ChooseIndex(Node& leaf);
  void Collect(Node& leaf);
  // Counts and costs bottom-up; `candidates` rows are left to test by a row scan (-1: every row).
  void Estimate(Node& node, int64_t candidates);
  void Evaluate(Node& node, const TKDBSparseBitmap* candidates, TKDBSparseBitmap& result);
  bool Holds(Node& node);
  bool Matches(Node& leaf);
  void AddLines(const Node& node, std::vector<TKDBAccessLine>& lines) const;
  int64_t RowBytes() const;

  TKDBTableManager& table_;
  TKDBExprToken& root_;
  TKDBExprEvaluator& evaluator_;
  TKDBRowsetRowValues& row_;
  TKDBAccessOptions options_;
  std::unique_ptr<Node> top_;
};

}  // namespace kdb
