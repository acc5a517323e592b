// The shell's way into the engine: one session (local or remote), its user and one open database.
//
// A local connection runs its own engine on a configuration folder (the folder is created when it is
// missing; a new configuration holds the built-in objects). A remote connection speaks to a server
// over TCP. Either way the shell sees only the session interface: Connect, Login, OpenDatabase, and a
// statement manager per statement.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "options.h"

namespace kdb {
class TKDBCursor;
class TKDBDatabaseManager;
class TKDBEngineManager;
class TKDBSessionManager;
}  // namespace kdb

namespace kdb::tools {

struct TStatementOutcome {
  int64_t rows_affected = 0;
  int64_t milliseconds = 0;
  std::string plan;       // with --plan, when the statement has one
  bool has_rows = false;  // the statement returned a result cursor
};

class TShellConnection {
 public:
  // `on_text` receives the engine's status and log texts (Windows-1252) as they arrive.
  TShellConnection(const TShellOptions& options, std::function<void(const std::string&)> on_text);
  // Closes the database, logs out and disconnects; failures on the way out are not reported.
  ~TShellConnection();
  TShellConnection(const TShellConnection&) = delete;
  TShellConnection& operator=(const TShellConnection&) = delete;

  // Connects, logs in as options.user with `password` and opens options.database (all names and the
  // password are engine text). Raises the engine's error of the step that failed.
  void Open(const std::string& user, const std::string& password, const std::string& database);

  // Prepares, runs and frees one statement (engine text); a result cursor is handed to `on_rows`
  // (with the outcome so far) and freed afterwards. Raises the engine's error.
  // requires: Open succeeded.
  using RowsHandler = std::function<void(TKDBCursor& cursor, const TStatementOutcome& outcome)>;
  TStatementOutcome Execute(const std::string& sql, const RowsHandler& on_rows);

 private:
  void Close() noexcept;

  const TShellOptions& options_;
  std::function<void(const std::string&)> on_text_;
  std::unique_ptr<TKDBEngineManager> engine_;
  TKDBSessionManager* session_ = nullptr;    // owned by engine_'s registry
  TKDBDatabaseManager* database_ = nullptr;  // owned by the session's registry
};

}  // namespace kdb::tools
