// TKDBViewQueryManager: runs the query of a view that a query reads as a source.
//
// The view's query text is compiled in the catalog's scope as the session's user sees it and runs as
// an insensitive query of its own into a result table, which the reading query then reads like a
// table. A view that reads a view opens it the same way, one level deeper; a query reads views at
// most six levels deep, and a deeper one fails with 902 for the view that would be the seventh.
// A view whose query no longer compiles fails with 902 and the compile error. Not thread-safe: the
// session's statement runs it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "query/kdbqueryeval.h"

namespace kdb {

class TKDBLocalCursor;
class TKDBView;

class TKDBViewQueryManager {
 public:
  static constexpr int32_t kMaxViewDepth = 6;

  // The view `view`, read by a query whose views are nested `depth` deep (0 for a statement's own
  // query). requires: the database and the view outlive the manager.
  TKDBViewQueryManager(TKDBLocalDatabaseManager& database, const TKDBView& view, int32_t depth);

  // Runs the view's query; returns the read-only cursor on its result, which owns the result table.
  TKDBLocalCursor& Execute();

 private:
  TKDBQueryContext context_;
  std::string name_;
};

}  // namespace kdb
