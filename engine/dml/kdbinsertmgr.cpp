/*
 * Fills the target table either from the rows of a VALUES list or from the rows of a query.
 * TargetColumns decides which column each value goes to, and Run picks the path by the kind of the
 * source. On both paths each row is started with InitializeRow, filled, and stored with InsertRow.
 * A row that fails is cancelled before the error propagates, so the cursor is left without a
 * half-built row. Every stored row is counted in rows_, and KeepGoing can stop the statement after
 * any of them.
 */
#include <memory>

#include "cursors/kdblocalcursor.h"
#include "dml/kdbdmlmgr.h"
#include "frame/kdbstring.h"
#include "local/kdblocaldatabase.h"
#include "query/kdbqueryeval.h"
#include "query/kdbquerymgr.h"
#include "sql/kdbparser.h"
#include "sql/kdbvalidate.h"
#include "types/kdbparams.h"

namespace kdb {

using P = TKDBExprParser;

size_t TKDBInsertManager::TableChild() const { return P::kInsertTable; }

// The named columns in their order, else every column of the table but the hidden row ID.
std::vector<int32_t> TKDBInsertManager::TargetColumns(TKDBLocalCursor& cursor) const {
  std::vector<int32_t> targets;
  if (const TKDBExprToken* list = statement_.Child(P::kInsertColumns)) {
    // Each named column is resolved in statement order, so the i-th value of a row goes to
    // targets[i].
    for (size_t i = 0; i < list->ChildCount(); ++i) targets.push_back(ColumnIndex(cursor, list->Child(i)->Name()));
    return targets;
  }
  for (int32_t c = 0; c < cursor.ColumnCount(); ++c) {
    // Skipping the hidden row ID makes a VALUES list without a column list line up with the
    // visible columns in table order.
    if (!SameText(cursor.ColumnName(c), kRowIdentifierName)) targets.push_back(c);
  }
  return targets;
}

bool TKDBInsertManager::Run(TKDBLocalCursor& cursor) {
  const std::vector<int32_t> targets = TargetColumns(cursor);
  // A query source is run on its own; any other source is taken as a list of rows.
  if (statement_.Child(P::kInsertSource)->Kind() == nkQuerySpecification) return RunQuery(cursor, targets);
  return RunValues(cursor, targets);
}

bool TKDBInsertManager::RunValues(TKDBLocalCursor& cursor, const std::vector<int32_t>& targets) {
  std::vector<TKDBValue*> params;
  // The evaluator gets pointers, so it reads the parameters' current values.
  for (int32_t i = 0; i < params_.Count(); ++i) params.push_back(&params_[i]);
  // VALUES have no source table: no column reference binds.
  TKDBQueryEvaluator evaluator([](const TKDBExprToken&) -> TKDBValue* { return nullptr; }, std::move(params));
  TKDBExprToken& source = *statement_.Child(P::kInsertSource);
  // The total given to the progress callback is the number of VALUES rows.
  const int64_t total = static_cast<int64_t>(source.ChildCount());
  for (size_t r = 0; r < source.ChildCount(); ++r) {
    TKDBExprToken& row = *source.Child(r);
    std::vector<TKDBExprToken*> values;
    // A row value contributes one expression per column. Any other child counts as a one-column
    // row.
    if (row.Kind() == nkRowValue) {
      for (size_t i = 0; i < row.ChildCount(); ++i) values.push_back(row.Child(i));
    } else {
      values.push_back(&row);
    }
    cursor.InitializeRow();
    try {
      for (size_t i = 0; i < values.size(); ++i) {
        evaluator.Bind(*values[i]);
        evaluator.Evaluate(*values[i]);
        cursor.Value(targets[i]).Assign(*values[i]->Value());
      }
      cursor.InsertRow();
    } catch (...) {
      // The row made by InitializeRow is dropped before rethrowing, so the caller sees the failing
      // row's error with nothing pending on the cursor.
      cursor.CancelRow();
      throw;
    }
    // Output parameters learn what was stored (a generated identity value, a default).
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i]->Kind() != nkDynamicParam) continue;
      // The token's ObjectKind, less one, is its place in params_.
      TKDBParamValue& param = params_[values[i]->ObjectKind() - 1];
      // Reading the cursor after InsertRow gives the value the table stored, such as a generated
      // identity or a default, rather than the value that was evaluated.
      if (param.Kind() == pkOutput || param.Kind() == pkInputOutput) param.Assign(cursor.Value(targets[i]));
    }
    ++rows_;
    if (!KeepGoing(rows_, total)) return false;
  }
  return true;
}

// The query runs as a SELECT of its own text; its rows go in by position.
bool TKDBInsertManager::RunQuery(TKDBLocalCursor& cursor, const std::vector<int32_t>& targets) {
  const std::string text = statement_.Child(P::kInsertSource)->Text();
  TKDBExprTokenPtr select = compile_(text);
  TKDBQueryManager query(database_, *select, text, [this, text] { return compile_(text); });
  TKDBQueryRequest request;
  request.sensitive = false;
  TKDBCursor& rows = query.Execute(request, params_);
  // The deleter closes the result cursor on every way out of this function, including an exception
  // thrown by a row. The cast relies on the query's result being a local cursor.
  std::unique_ptr<TKDBLocalCursor, void (*)(TKDBLocalCursor*)> owned(
      static_cast<TKDBLocalCursor*>(&rows), [](TKDBLocalCursor* c) { TKDBLocalCursor::Close(*c); });
  // The progress total is the query's own row count.
  const int64_t total = query.RowCount();
  // The result's own columns, without its row ID.
  std::vector<int32_t> columns;
  for (int32_t c = 0; c < rows.ColumnCount(); ++c) {
    if (!SameText(rows.ColumnName(c), kRowIdentifierName)) columns.push_back(c);
  }
  // The loop ends as soon as First or Next finds no row, or the cursor reports Eof.
  for (bool on = rows.First(); on && !rows.Eof(); on = rows.Next()) {
    cursor.InitializeRow();
    try {
      // The mapping is by position: the i-th target gets the i-th result column that is not the
      // row ID.
      for (size_t i = 0; i < targets.size(); ++i) cursor.Value(targets[i]).Assign(rows.Value(columns[i]));
      cursor.InsertRow();
    } catch (...) {
      cursor.CancelRow();
      throw;
    }
    ++rows_;
    if (!KeepGoing(rows_, total)) return false;
  }
  return true;
}

}  // namespace kdb
