// The local statement manager: one SQL statement of a client, compiled and run in this engine.
//
// Prepare parses exactly one statement with the permissions of a client statement (a trailing ";" is
// allowed) and validates it against the catalog of its database as the current user sees it (a table
// or column that does not exist is a compile error there, 700 with its line and column), keeps its
// tree and lists its "?" parameters in Params() with the types validation inferred for them. Execute
// runs the tree:
// - configuration statements (CREATE, ALTER, DROP and RENAME of databases, users, roles, jobs, stores,
//   modules, text filters, word generators and migrators; GRANT and REVOKE; COPY, RENAME and DELETE
//   FILE) become the configuration operations on the session (local/kdbsqlconfig.h), which check the
//   user's rights, report their own status texts and write their log events;
// - definition statements of the database's catalog (CREATE, DROP and RENAME of tables, indexes,
//   views, triggers, procedures and functions; ALTER of views, triggers and routines; ENABLE and
//   DISABLE TRIGGER; GRANT and REVOKE on them) become the database manager's catalog operations
//   (local/kdbschemaoperations.h);
// - SELECT runs through the query manager (query/kdbquerymgr.h) and returns its result cursor, named
//   "Query" (sensitive as RequestSensitive and the query allow, constrained as Constrained asks);
//   RowsAffected is its row count, PlanText its plan when RequestPlan was set;
// - SELECT, INSERT, UPDATE and DELETE are reported around their run with "Executing the statement...",
//   then "The statement was executed successfully, <n> rows were affected in <s> seconds" or, when
//   they fail (or the progress callback stopped a SELECT), "The execution of the statement did not
//   complete, <n> rows were affected in <s> seconds";
// - INSERT, UPDATE and DELETE run through their execution managers (dml/kdbdmlmgr.h); RowsAffected
//   is the count of rows changed (also of a failed one: how far it got), PlanText its plan;
// - every statement whose layer this engine does not have yet (ALTER TABLE, text indexes,
//   maintenance, import and export, publishing, server sessions) fails with
//   error 900 naming the statement, at the statement's position.
// RowsAffected, ExecutionTime and StatementResult describe the last Execute, also a failed one.
//
// The manager belongs to the session's Statements() registry and refers to the database manager it
// was prepared through, which frees it when it closes; it uses the database manager as that identity
// and for its catalog (the database manager makes statements, never the other way round). Not thread-safe (one
// session thread at a time).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "manager/kdbstatementmgr.h"
#include "sql/kdbparser.h"

namespace kdb {

class TKDBLocalDatabaseManager;
class TKDBLocalSessionManager;
class TKDBExecutionManager;
class TKDBQueryManager;

class TKDBLocalStatementManager : public TKDBStatementManager {
 public:
  // requires: `session` and `database` (a database manager of that session) outlive the manager.
  TKDBLocalStatementManager(TKDBLocalSessionManager& session, TKDBLocalDatabaseManager& database);
  ~TKDBLocalStatementManager() override;

  TKDBLocalDatabaseManager& Database() const { return database_; }
  TKDBLocalSessionManager& Session() const { return session_; }
  // The compiled tree; null when not prepared.
  const TKDBExprToken* Statement() const { return statement_.get(); }

  const std::string& SQL() const override { return sql_; }
  // Replaces any earlier preparation. On a compile error (700 with line and column) the manager stays
  // unprepared and its parameter list empty. requires: the database is open.
  void Prepare(const std::string& sql) override;
  bool Prepared() const override { return statement_ != nullptr; }
  void Unprepare() override;
  // requires: prepared (error 900 "An attempt was made to execute the unprepared statement" otherwise).
  TKDBCursor* Execute() override;

  bool ResultIsSensitive() const override { return sensitive_; }
  std::string PlanText() const override { return plan_text_; }
  int64_t RowsAffected() const override { return rows_affected_; }
  int64_t ExecutionTime() const override { return execution_time_; }
  bool StatementResult() const override { return statement_result_; }

 private:
  // Parses and validates `sql` against the database's catalog as the current user sees it.
  TKDBExprTokenPtr Compile(const std::string& sql) const;
  // Runs a SELECT, INSERT, UPDATE or DELETE between its status texts; returns a SELECT's cursor.
  TKDBCursor* ExecuteReported();
  // Runs an INSERT, UPDATE or DELETE through its execution manager.
  void ExecuteChange();

  TKDBLocalSessionManager& session_;
  TKDBLocalDatabaseManager& database_;
  std::string sql_;
  TKDBExprTokenPtr statement_;
  int64_t rows_affected_ = 0;
  int64_t execution_time_ = 0;  // milliseconds
  bool statement_result_ = false;
  bool sensitive_ = false;
  std::string plan_text_;
  std::unique_ptr<TKDBQueryManager> query_;  // a SELECT's, made by its first Execute
  std::unique_ptr<TKDBExecutionManager> change_;  // a data change's, made by its first Execute
};

// The status texts of a statement run for a client: "Executing the <holder>...", "The <holder> was
// executed successfully, <rows> rows were affected in <seconds> seconds" and "The execution of the
// <holder> did not complete, <rows> rows ...". Seconds are milliseconds / 1000 in shortest form.
std::string ExecutingStatusText(const std::string& holder);
std::string ExecutedStatusText(const std::string& holder, int64_t rows_affected, int64_t milliseconds,
                               bool completed);

}  // namespace kdb
