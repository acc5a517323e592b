/*
 * Deletes the rows a DELETE's WHERE condition admits. Their bookmarks are collected first; then
 * each row is sought again and deleted through the cursor, with the progress callback asked after
 * every row.
 */
#include "cursors/kdblocalcursor.h"
#include "dml/kdbdmlmgr.h"
#include "sql/kdbparser.h"

namespace kdb {

using P = TKDBExprParser;

size_t TKDBDeleteManager::TableChild() const { return P::kDeleteTable; }
size_t TKDBDeleteManager::WhereChild() const { return P::kDeleteWhere; }

bool TKDBDeleteManager::Run(TKDBLocalCursor& cursor) {
  const std::vector<TKDBCursorBookmark> rows = QualifyingRows(cursor);
  const int64_t total = static_cast<int64_t>(rows.size());
  for (const TKDBCursorBookmark& row : rows) {
    if (!cursor.SetToRowBookmark(row)) continue;  // gone since it qualified
    cursor.DeleteRow();
    ++rows_;
    if (!KeepGoing(rows_, total)) return false;
  }
  return true;
}

}  // namespace kdb
