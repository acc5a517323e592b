// The SQL front of the configuration statements: statement trees (sql/kdbparsedef.h) turned into the
// configuration operations on the local session (local/kdbconfigoperations.h).
//
// The translation only reads the tree: every check (rights, system objects, locks, references), every
// status text and every log record is the operation's own. A statement naming several
// objects (GRANT r1, r2 TO u1, u2) is one operation and one update of the configuration: a failure
// on any object leaves the configuration as it was.
//
// Values the grammar keeps as text are converted here: dates ('yyyy-mm-dd') and times ('hh:mm[:ss]')
// of a job schedule; a malformed one is a 700 error at its position.
#pragma once

#include <string>

#include "sql/kdbexprtoken.h"

namespace kdb {

class TKDBLocalSessionManager;

// True for the statements ExecuteConfigurationStatement carries out.
bool IsConfigurationStatement(const TKDBExprToken& statement);
// requires: IsConfigurationStatement(statement).
void ExecuteConfigurationStatement(TKDBLocalSessionManager& session, const TKDBExprToken& statement);

// The words that name a statement in messages: "CREATE TABLE", "GRANT", "SELECT", "COPY FILE", ...
std::string StatementWords(const TKDBExprToken& statement);
// Error 900 at the statement's position: "An error occurred with the statement at line <l> and column
// <c> (The <words> statement cannot be executed by this engine yet)".
[[noreturn]] void RaiseStatementNotSupported(const TKDBExprToken& statement);

}  // namespace kdb
