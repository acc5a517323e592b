// `kdbsql --check`: parses every statement of SQL texts without running them.
#pragma once

#include <ostream>
#include <string>

namespace kdb::tools {

// Splits text into statements (sql/kdbsqlsplit.h) and parses each. Every failure is written to out as one
// line "NAME:LINE:COLUMN: <engine message>", with the position in the whole text. Returns the number
// of failures; a lexical error that stops the splitting counts as one.
int CheckSQLText(const std::string& name, const std::string& text, std::ostream& out);

// Runs the check command on its arguments (file names; none or "-" reads standard input, shown as
// "-"). Returns the process exit code: 0 when every statement parsed, 1 when any failed or a file
// could not be read, 2 on a usage error.
int RunCheck(int argc, char** argv, std::istream& input, std::ostream& out, std::ostream& err);

}  // namespace kdb::tools
