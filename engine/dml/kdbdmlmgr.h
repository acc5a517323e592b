// The managers of the data-changing statements INSERT, UPDATE and DELETE of a client.
//
// Each works row by row through a table cursor on its target table, so that identity values,
// defaults, constraints, triggers, row locks and change detection are handled by the table manager
// as for any client changing rows through a cursor. Execute returns the count of rows changed.
//
// Outside a transaction a statement runs inside an implicit transaction on its target table: it is
// committed when the statement ends (also when the progress callback stopped it: the rows changed so
// far stay) and rolled back when a row fails, so that a failed statement changes nothing. Inside the
// session's transaction the rows follow that transaction.
//
// UPDATE and DELETE install the WHERE condition as a query filter of the cursor, collect the
// qualifying rows first and then change each of them once, so that a change that moves a row in an
// index (SET k = k + 1000 with an index on k) never brings it round again. SET expressions all see
// the row as it was read. INSERT ... query runs the query's text as a SELECT of its own. Values
// go into the cursor's columns by the assignment rules; a conversion error names the column.
// Not thread-safe: the statement's session runs it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "manager/kdbcursor.h"
#include "query/kdbqueryeval.h"
#include "sql/kdbexpr.h"

namespace kdb {

class TKDBLocalCursor;
class TKDBLocalDatabaseManager;
class TKDBParamValues;

class TKDBExecutionManager {
 public:
  // Compiles a text as a statement of the session (validated against the catalog).
  using TCompile = std::function<TKDBExprTokenPtr(const std::string& sql)>;

  // requires: database, statement and params outlive the manager; `statement` is validated.
  TKDBExecutionManager(TKDBLocalDatabaseManager& database, TKDBExprToken& statement, std::string sql,
                       TKDBParamValues& params, TCompile compile);
  virtual ~TKDBExecutionManager() = default;
  TKDBExecutionManager(const TKDBExecutionManager&) = delete;
  TKDBExecutionManager& operator=(const TKDBExecutionManager&) = delete;

  // Runs the statement; returns the rows changed. Errors of a row propagate after the implicit
  // transaction, if any, was rolled back; RowsAffected then tells how far it got.
  int64_t Execute(bool plan);

  int64_t RowsAffected() const { return rows_; }
  bool Aborted() const { return aborted_; }
  const std::string& PlanText() const { return plan_text_; }

 protected:
  // Changes the rows through `cursor` (on the target table), counting them in rows_; false when the
  // progress callback stopped it.
  virtual bool Run(TKDBLocalCursor& cursor) = 0;
  // "Insert", "Update" or "Delete"; the past participle of the closing plan line.
  virtual const char* Verb() const = 0;
  virtual const char* Done() const = 0;
  virtual size_t TableChild() const = 0;
  // The WHERE condition's place among the statement's children; SIZE_MAX when it has none.
  virtual size_t WhereChild() const { return SIZE_MAX; }

  // Asks the session's progress callback after `done` of `total` rows; false when it asks to stop.
  bool KeepGoing(int64_t done, int64_t total);
  // The column of the cursor named `name` (the validator made sure it exists).
  static int32_t ColumnIndex(TKDBLocalCursor& cursor, const std::string& name);
  // Installs the WHERE condition on the cursor and returns the bookmarks of the rows it admits.
  std::vector<TKDBCursorBookmark> QualifyingRows(TKDBLocalCursor& cursor);

  TKDBLocalDatabaseManager& database_;
  TKDBExprToken& statement_;
  std::string sql_;
  TKDBParamValues& params_;
  TCompile compile_;
  int64_t rows_ = 0;
  bool aborted_ = false;
  std::string plan_text_;
  std::vector<std::string> filter_lines_;
  TKDBQueryContext query_context_;  // runs the sub-queries of the WHERE condition
  std::vector<std::string> source_plan_;  // an INSERT query's own plan
};

class TKDBInsertManager : public TKDBExecutionManager {
 public:
  using TKDBExecutionManager::TKDBExecutionManager;

 protected:
  bool Run(TKDBLocalCursor& cursor) override;
  const char* Verb() const override { return "Insert"; }
  const char* Done() const override { return "inserted"; }
  size_t TableChild() const override;

 private:
  std::vector<int32_t> TargetColumns(TKDBLocalCursor& cursor) const;
  bool RunValues(TKDBLocalCursor& cursor, const std::vector<int32_t>& targets);
  bool RunQuery(TKDBLocalCursor& cursor, const std::vector<int32_t>& targets);
};

class TKDBUpdateManager : public TKDBExecutionManager {
 public:
  using TKDBExecutionManager::TKDBExecutionManager;

 protected:
  bool Run(TKDBLocalCursor& cursor) override;
  const char* Verb() const override { return "Update"; }
  const char* Done() const override { return "updated"; }
  size_t TableChild() const override;
  size_t WhereChild() const override;
};

class TKDBDeleteManager : public TKDBExecutionManager {
 public:
  using TKDBExecutionManager::TKDBExecutionManager;

 protected:
  bool Run(TKDBLocalCursor& cursor) override;
  const char* Verb() const override { return "Delete"; }
  const char* Done() const override { return "deleted"; }
  size_t TableChild() const override;
  size_t WhereChild() const override;
};

}  // namespace kdb
