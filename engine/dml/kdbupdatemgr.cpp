/*
 * Updates every row a WHERE condition admits. The SET targets and expressions are paired up first.
 * The qualifying rows are then collected as bookmarks, and each one that can still be reached is
 * revisited. All SET expressions of a row are evaluated into copies before any column is assigned.
 * A row that fails is cancelled and its error propagates. Every updated row is counted, and the
 * progress callback is asked after it.
 */
#include <memory>

#include "cursors/kdblocalcursor.h"
#include "dml/kdbdmlmgr.h"
#include "frame/kdbstring.h"
#include "query/kdbqueryeval.h"
#include "sql/kdbparser.h"
#include "sql/kdbvalidate.h"
#include "types/kdbparams.h"

namespace kdb {

using P = TKDBExprParser;

size_t TKDBUpdateManager::TableChild() const { return P::kUpdateTable; }
size_t TKDBUpdateManager::WhereChild() const { return P::kUpdateWhere; }

bool TKDBUpdateManager::Run(TKDBLocalCursor& cursor) {
  std::vector<TKDBValue*> params;
  for (int32_t i = 0; i < params_.Count(); ++i) params.push_back(&params_[i]);
  // Column references read the cursor's current row.
  TKDBQueryEvaluator evaluator(
      [&cursor](const TKDBExprToken& column) -> TKDBValue* {
        for (int32_t c = 0; c < cursor.ColumnCount(); ++c) {
          if (SameText(cursor.ColumnName(c), column.Name())) return &cursor.Value(c);
        }
        return nullptr;
      },
      std::move(params));
  TKDBExprToken& assignments = *statement_.Child(P::kUpdateAssignments);
  std::vector<int32_t> targets;
  std::vector<TKDBExprToken*> values;
  for (size_t i = 0; i < assignments.ChildCount(); ++i) {
    TKDBExprToken& assignment = *assignments.Child(i);
    targets.push_back(ColumnIndex(cursor, assignment.Child(kAssignTarget)->Name()));
    values.push_back(assignment.Child(kAssignValue));
  }
  const std::vector<TKDBCursorBookmark> rows = QualifyingRows(cursor);
  for (TKDBExprToken* value : values) evaluator.Bind(*value);
  const int64_t total = static_cast<int64_t>(rows.size());
  // These copies are what make every expression see the row as read. With a = 1 and b = 2, SET a =
  // b, b = a evaluates 2 and 1 before assigning anything, so the row ends with a = 2 and b = 1.
  std::vector<std::unique_ptr<TKDBContainedValue>> results;
  for (const TKDBCursorBookmark& row : rows) {
    if (!cursor.SetToRowBookmark(row)) continue;  // gone since it qualified
    // Every SET expression sees the row as it was read.
    results.clear();
    for (TKDBExprToken* value : values) {
      evaluator.Evaluate(*value);
      // Each copy takes the type of its expression's result, not the type of the target column;
      // the target's Assign converts it later.
      results.push_back(std::make_unique<TKDBContainedValue>(value->Value()->Type()));
      results.back()->Assign(*value->Value());
    }
    try {
      for (size_t i = 0; i < targets.size(); ++i) cursor.Value(targets[i]).Assign(*results[i]);
      cursor.UpdateRow();
    } catch (...) {
      // The pending change is cancelled before rethrowing, so the failing row leaves no assigned
      // values behind on the cursor.
      cursor.CancelRow();
      throw;
    }
    ++rows_;
    if (!KeepGoing(rows_, total)) return false;
  }
  return true;
}

}  // namespace kdb
