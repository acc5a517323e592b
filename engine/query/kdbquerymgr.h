// TKDBQueryManager: runs a validated SELECT of a client's statement against the tables of a local
// database.
//
// Execute decides whether the result is sensitive: only when the client asked for it and the query
// reads one base table without grouping, aggregates, set operations, RANGE or sub-queries in WHERE, its select
// items are columns of that table (or "*"), a DISTINCT's items are exactly the columns of the table's
// primary key, and an ORDER BY's items are the leading columns of an index (not a text index) in
// their directions. A sensitive result is a cursor on the table itself, in the order of that index
// (else of the primary key, else in row-number order), with the WHERE condition installed as a filter
// (which, when the client asked for a constrained result, refuses rows outside it with 1009); the
// client sees and changes the table's rows through it, and it shows every column of the table.
//
// Otherwise the result is insensitive and read-only: the rows the sources generate (TKDBQuerySources:
// the WHERE condition's conjuncts applied to their tables through their indexes, joins through their
// conditions' access paths; TKDBQueryRun) are read once, grouped and aggregated when the query asks for it (HAVING
// then tests each group), and written into a result table (TKDBQueryResultTableManager) that removes
// duplicates for DISTINCT, orders by the ORDER BY items and keeps only the RANGE's positions. A query with aggregates and no GROUP BY gives one row;
// one without FROM gives one row of its expressions.
//
// The session's progress callback is asked as rows are read; when it asks to stop, filling ends and
// the result holds the rows produced so far (Aborted() tells). The plan text (the plan's lines, see
// TKDBQueryPlan) is built when asked for.
//
// Sub-queries in expressions (scalar, IN, EXISTS, correlated or not) run through TKDBQueryManagerValue.
// What this engine does not run yet (derived tables, views, UNION, EXCEPT and INTERSECT,
// sources in other databases, a RIGHT OUTER JOIN after the first join) fails with error 900 at the
// construct's position.
// Errors of evaluation propagate after the cursor being built is freed. Not thread-safe: the
// statement's session runs it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "query/kdbqueryeval.h"
#include "sql/kdbexpr.h"

namespace kdb {

class TKDBCursor;
class TKDBLocalCursor;
class TKDBLocalDatabaseManager;
class TKDBParamValues;
class TKDBTableManager;

struct TKDBQueryRequest {
  bool sensitive = true;     // the client asks for a sensitive result
  bool constrained = false;  // a sensitive result refuses rows outside the WHERE condition
  bool plan = false;         // build the plan text
};

class TKDBQueryManager {
 public:
  // Compiles the statement's text again: a sensitive result's filter keeps a tree of its own, since
  // its cursor may outlive the statement.
  using TCompile = std::function<TKDBExprTokenPtr()>;

  // `statement` is the validated SELECT statement compiled from `sql`. requires: the database and the
  // statement outlive the manager.
  TKDBQueryManager(TKDBLocalDatabaseManager& database, TKDBExprToken& statement, std::string sql, TCompile compile);
  ~TKDBQueryManager();
  TKDBQueryManager(const TKDBQueryManager&) = delete;
  TKDBQueryManager& operator=(const TKDBQueryManager&) = delete;

  // Runs the query with the parameter values `params`; returns the result cursor, registered in the
  // session's Cursors(). An insensitive result's table goes when its cursor is freed.
  TKDBCursor& Execute(const TKDBQueryRequest& request, const TKDBParamValues& params);

  bool Sensitive() const { return sensitive_; }
  bool Aborted() const { return aborted_; }
  int64_t RowCount() const { return row_count_; }
  const std::string& PlanText() const { return plan_text_; }

 private:
  // Raises 900 for what the engine cannot run yet, in the query and its sub-queries.
  void CheckSupported() const;
  void CheckSources(const TKDBExprToken& query) const;
  // The index that orders a sensitive result of the query on `table`: -1 for row-number order, -2
  // when the result cannot be sensitive.
  int32_t SensitiveOrder(const TKDBTableManager& table) const;
  TKDBLocalCursor& ExecuteSensitive(const TKDBQueryRequest& request, const TKDBParamValues& params, int32_t order);

  TKDBLocalDatabaseManager& database_;
  TKDBExprToken& statement_;
  TKDBExprToken* query_;
  TKDBQueryContext context_;
  bool sensitive_ = false;
  bool aborted_ = false;
  int64_t row_count_ = 0;
  std::string plan_text_;
  std::vector<std::string> filter_lines_;  // how the WHERE condition found its rows
};

}  // namespace kdb
