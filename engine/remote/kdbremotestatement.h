// A statement prepared on a server through a remote session.
//
// TKDBRemoteStatementManager forwards what a client does with a statement to the server: Prepare sends
// Prepare Statement (250) with the database's server handle and takes the statement handle and the
// parameter list the server describes; Execute sends Execute Statement (251) with the parameter values
// and reads the results back; Unprepare sends Free Statement (252). Progress, status and log texts of
// the server reach the session's event slots while Execute runs: the server is asked for each kind
// only when the session has a slot for it, so that no callback travels that nobody would see.
//
// A SELECT's result cursor comes back as a TKDBRemoteCursor on the server's cursor, registered in the
// session's Cursors() (TKDBSessionManager::FreeCursor frees it on the server too).
//
// The manager belongs to the session's Statements() registry. Its destructor sends nothing (the
// session may already be going): give it back with TKDBSessionManager::FreeStatement, which frees the
// server's statement. Freeing after the connection is gone never raises.
#pragma once

#include <cstdint>
#include <string>

#include "comms/kdbstmtpayloads.h"
#include "manager/kdbstatementmgr.h"

namespace kdb {

class TKDBRemoteDatabaseManager;
class TKDBRemoteSessionManager;

class TKDBRemoteStatementManager : public TKDBStatementManager {
 public:
  // `database` is the database the statement is prepared in.
  TKDBRemoteStatementManager(TKDBRemoteSessionManager& session, TKDBRemoteDatabaseManager& database);

  const TKDBRemoteDatabaseManager& Database() const { return database_; }
  // The server's statement handle; 0 while not prepared.
  int32_t ServerHandle() const { return server_handle_; }

  const std::string& SQL() const override { return sql_; }
  // A prepared statement is freed first. On failure (the server's compile error, 700 with line and
  // column) the manager stays unprepared.
  void Prepare(const std::string& sql) override;
  bool Prepared() const override { return server_handle_ != 0; }
  // Frees the server's statement; errors are swallowed (the server frees what a lost session held).
  void Unprepare() override;
  // Runs the statement on the server. Output parameter values come back into Params(); a result
  // cursor the server opened is returned.
  TKDBCursor* Execute() override;

  bool ResultIsSensitive() const override { return result_.result_is_sensitive; }
  std::string PlanText() const override { return result_.plan_text; }
  int64_t RowsAffected() const override { return result_.rows_affected; }
  int64_t ExecutionTime() const override { return result_.execution_time; }
  bool StatementResult() const override { return result_.statement_result; }

 private:
  TKDBRemoteSessionManager& session_;
  TKDBRemoteDatabaseManager& database_;
  int32_t server_handle_ = 0;
  std::string sql_;
  TKDBStatementResultFields result_;  // of the last Execute
};

}  // namespace kdb
