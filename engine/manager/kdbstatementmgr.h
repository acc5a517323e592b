// The statement manager: one prepared SQL statement of a session, as a client sees it.
//
// A client gets a statement manager from a database manager (TKDBDatabaseManager::PrepareStatement),
// reads and fills its parameter list, runs it with Execute as often as it likes, and gives it back
// with TKDBSessionManager::FreeStatement. The local manager compiles and runs the statement in the
// engine; the remote manager forwards the same calls to a server. Not thread-safe: one session thread
// uses a statement at a time (the session's lock serialises clients).
#pragma once

#include <cstdint>
#include <string>

#include "frame/kdbcommon/kdbhandles.h"
#include "types/kdbparams.h"

namespace kdb {

class TKDBCursor;

class TKDBStatementManager : public TKDBHandleObject {
 public:
  // Ask for a sensitive (live) result cursor of a SELECT; an insensitive copy otherwise.
  bool RequestSensitive = true;
  // A sensitive result cursor then refuses rows that violate the query's WHERE condition.
  bool Constrained = false;
  // Build the plan text of SELECT, INSERT, UPDATE and DELETE while running.
  bool RequestPlan = false;

  // The "?" parameters of the prepared statement, in order, with their inferred types. The client sets
  // their values before Execute; output values are there after it.
  TKDBParamValues& Params() { return params_; }

  // The SQL text this manager was prepared with.
  virtual const std::string& SQL() const = 0;
  // Compiles `sql` (one statement) and fills Params(); raises the compile error (700) with line and
  // column on failure, leaving the manager unprepared.
  virtual void Prepare(const std::string& sql) = 0;
  virtual bool Prepared() const = 0;
  // Frees what Prepare built; the parameter list is emptied. Nothing happens when not prepared.
  virtual void Unprepare() = 0;
  // Runs the prepared statement with the current parameter values. Progress, status and log texts
  // reach the session's event slots while it runs. A SELECT returns its result cursor, registered in
  // the session's Cursors() registry, which owns it (TKDBSessionManager::FreeCursor gives it back);
  // other statements return null.
  virtual TKDBCursor* Execute() = 0;

  // Results of the last Execute.
  virtual bool ResultIsSensitive() const { return false; }  // SELECT only
  virtual std::string PlanText() const { return {}; }       // when RequestPlan was set
  virtual int64_t RowsAffected() const = 0;
  virtual int64_t ExecutionTime() const = 0;  // milliseconds
  // The outcome flag that REPAIR TABLE and VERIFY TABLE report; false for other statements.
  virtual bool StatementResult() const = 0;

 private:
  TKDBParamValues params_;
};

}  // namespace kdb
