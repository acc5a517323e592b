/*
 * Holds one engine, one session and one open database for the shell. Open builds either a local
 * session on the configuration folder or a remote session set up from the options. It routes
 * status and log texts to on_text, then connects, logs in and opens the database. Execute runs one
 * statement at a time and hands any cursor to the caller; the guards free the cursor, then the
 * statement, in reverse order of creation. The destructor's Close undoes Open and ignores every
 * failure.
 */
#include "connect.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <filesystem>

#include "frame/kdberror.h"
#include "local/kdblocalsession.h"
#include "manager/kdbenginemgr.h"
#include "manager/kdbstatementmgr.h"
#include "password.h"
#include "remote/kdbremotecursor.h"
#include "remote/kdbremotesession.h"
#include "rowprinter.h"

namespace kdb::tools {

namespace {

constexpr const char* kSessionName = "kdbsql";
constexpr const char* kSessionDescription = "KestrelDB SQL shell";

// "<computer name>:<process id>", as every client names its process.
std::string ProcessName() {
  // Zero-filled and given one byte less than its size, so the name stays terminated even when cut
  // short; a failing call leaves it empty, which gives ":<pid>".
  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) != 0) host[0] = '\0';
  return std::string(host) + ":" + std::to_string(getpid());
}

bool IsNumericAddress(const std::string& host) {
  // inet_pton returns 1 only for a dotted IPv4 address; host names and IPv6 texts give 0 and go to
  // SetRemoteHost.
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// Frees a statement manager however the statement ends.
class TStatementGuard {
 public:
  TStatementGuard(TKDBSessionManager& session, TKDBStatementManager* statement)
      : session_(session), statement_(statement) {}
  // Runs on a normal return and on a throw from Execute; a throwing FreeStatement is swallowed
  // because a destructor that throws during unwinding ends the program.
  ~TStatementGuard() {
    try {
      session_.FreeStatement(statement_);
    } catch (...) {
      // The statement's outcome (or failure) is what the caller reports.
    }
  }
  TStatementGuard(const TStatementGuard&) = delete;
  TStatementGuard& operator=(const TStatementGuard&) = delete;

 private:
  TKDBSessionManager& session_;
  TKDBStatementManager* statement_;
};

// Frees a result cursor however its printing ends.
class TCursorGuard {
 public:
  TCursorGuard(TKDBSessionManager& session, TKDBCursor* cursor) : session_(session), cursor_(cursor) {}
  ~TCursorGuard() {
    try {
      session_.FreeCursor(cursor_);
    } catch (...) {
      // What was printed, or the failure, is what the caller reports.
    }
  }
  TCursorGuard(const TCursorGuard&) = delete;
  TCursorGuard& operator=(const TCursorGuard&) = delete;

 private:
  TKDBSessionManager& session_;
  TKDBCursor* cursor_;
};

}  // namespace

// options_ is kept by reference, so the options must outlive the connection.
TShellConnection::TShellConnection(const TShellOptions& options, std::function<void(const std::string&)> on_text)
    : options_(options), on_text_(std::move(on_text)), engine_(std::make_unique<TKDBEngineManager>()) {}

TShellConnection::~TShellConnection() { Close(); }

void TShellConnection::Open(const std::string& user, const std::string& password, const std::string& database) {
  if (options_.mode == smLocal) {
    std::error_code ignored;
    std::filesystem::create_directories(options_.local_folder, ignored);
    // Errors creating the folder are ignored here; the configuration path is made absolute against
    // the current directory at this moment.
    engine_->Settings().SetConfigPath(std::filesystem::absolute(options_.local_folder).string());
    session_ = engine_->CreateSession<TKDBLocalSessionManager>(0);
  } else {
    auto* remote = engine_->CreateSession<TKDBRemoteSessionManager>(0);
    if (IsNumericAddress(options_.host)) {
      remote->SetRemoteAddress(options_.host);
    } else {
      remote->SetRemoteHost(options_.host);
    }
    remote->SetRemotePort(options_.port);
    remote->SetRemoteEncryption(options_.encrypt);
    remote->SetRemoteCompression(options_.compression);
    if (std::optional<std::string> key = TakeEnvironmentValue(kEncryptionPasswordVariable)) {
      remote->Settings().SetEncryptionPassword(*key);
    }
    session_ = remote;
  }
  // The handlers are set before Connect so that texts sent while connecting and logging in reach
  // on_text.
  TKDBSessionEvents& events = session_->Events();
  events.OnStatusMessage = [this](TKDBSessionManager&, const std::string& text) { on_text_(text); };
  events.OnLogMessage = [this](TKDBSessionManager&, const std::string& text) { on_text_(text); };
  session_->Connect(ProcessName(), kSessionName, kSessionDescription);
  session_->Login(user, password);
  database_ = session_->OpenDatabase(database, false);
  // A null database becomes a coded error; database_ stays null, so Close skips CloseDatabase.
  if (database_ == nullptr) {
    RaiseCodedError(kNonEngineErrorCode, "The database " + database + " could not be opened");
  }
}

TStatementOutcome TShellConnection::Execute(const std::string& sql, const RowsHandler& on_rows) {
  TKDBStatementManager* statement = database_->PrepareStatement(sql);
  // Guarding right after preparing frees the statement even when setting RequestPlan or Execute
  // throws.
  TStatementGuard guard(*session_, statement);
  statement->RequestPlan = options_.plan;
  TKDBCursor* cursor = statement->Execute();
  TStatementOutcome outcome{statement->RowsAffected(), statement->ExecutionTime(), statement->PlanText(),
                            cursor != nullptr};
  if (cursor == nullptr) return outcome;
  TCursorGuard cursor_guard(*session_, cursor);
  // One request to the server fetches one printed block.
  if (auto* remote = dynamic_cast<TKDBRemoteCursor*>(cursor)) remote->SetRowBufferSize(kPrintBlockRows);
  on_rows(*cursor, outcome);
  return outcome;
}

void TShellConnection::Close() noexcept {
  try {
    // Each step has its own try, so a failed CloseDatabase still lets Disconnect run; session_ is
    // cleared before engine_ is destroyed because the engine's registry owns the session.
    if (session_ != nullptr && database_ != nullptr) session_->CloseDatabase(database_);
  } catch (...) {
    // Leaving: the session's disconnect below frees what is left.
  }
  try {
    if (session_ != nullptr) session_->Disconnect();
  } catch (...) {
    // Leaving: the engine frees the session when it goes.
  }
  session_ = nullptr;
  engine_.reset();
}

}  // namespace kdb::tools
