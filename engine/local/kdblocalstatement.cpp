/*
 * Compiles client SQL into a token tree, validated against the database catalog as the current
 * user sees it, and records its "?" parameters with their inferred types. Execute dispatches on
 * the statement's kind: SELECT goes through a query manager and INSERT, UPDATE and DELETE through
 * a change manager, both with progress status texts; transaction statements call the database
 * manager; schema and configuration statements go to their operations; anything else is rejected.
 * The query or change manager is made on the first execute and reused until Prepare or Unprepare
 * drops it. Rows affected, timing, sensitivity and plan text are reset on each execute, and timing
 * is recorded on failure too.
 */
#include "local/kdblocalstatement.h"

#include <algorithm>
#include <vector>

#include "catalog/kdbcatalogfile.h"
#include "catalog/kdbcatalogscope.h"
#include "dml/kdbdmlmgr.h"
#include "files/kdblockmgr.h"
#include "frame/kdberror.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "local/kdbschemaoperations.h"
#include "local/kdbsqlconfig.h"
#include "query/kdbquerymgr.h"
#include "sql/kdbevaluator.h"
#include "sql/kdbvalidater.h"
#include "types/kdbvalueconv.h"

namespace kdb {

namespace {

// The word used in the status texts, e.g. "Executing the statement...".
constexpr std::string_view kStatementHolder = "statement";
// What compile errors of a client's statement call the text.
constexpr std::string_view kTextKind = "SQL";
// Raised with line and column 0 when Execute runs with nothing prepared.
constexpr std::string_view kReasonUnprepared = "An attempt was made to execute the unprepared statement";

// Compile errors of validation, raised like those of the parser: 700 at the node's line and column.
class TStatementErrors : public TKDBCompileErrorSink {
 public:
  [[noreturn]] void RaiseCompileError(const std::string& message, int32_t line, int32_t column) override {
    // The line and column give both the error's position and its detail, the same as a parser
    // error.
    RaiseError(emParse, line, column, {std::string(kTextKind), line, column, message});
  }
};

// Adds the "?" parameters under `node` to `params` in the order they were numbered (their object
// kind is their 1-based place in the text), with the types validation inferred for them.
void CollectParams(const TKDBExprToken& node, std::vector<const TKDBExprToken*>& found) {
  // Depth-first, a node before its children; null children are skipped.
  if (node.Kind() == nkDynamicParam) found.push_back(&node);
  for (size_t i = 0; i < node.ChildCount(); ++i) {
    if (node.Child(i) != nullptr) CollectParams(*node.Child(i), found);
  }
}

void FillParams(const TKDBExprToken& statement, TKDBParamValues& params) {
  std::vector<const TKDBExprToken*> found;
  CollectParams(statement, found);
  // Tree order can differ from text order, so sorting by ObjectKind puts the parameter for the
  // first "?" in slot 0, the second in slot 1, and so on.
  std::sort(found.begin(), found.end(),
            [](const TKDBExprToken* a, const TKDBExprToken* b) { return a->ObjectKind() < b->ObjectKind(); });
  // Each is added as an unnamed input parameter typed as validation inferred it.
  for (const TKDBExprToken* param : found) params.Add(pkInput, {}, NodeTypeDescriptor(*param));
}

bool IsTransactionStatement(const TKDBExprToken& statement) {
  if (statement.Kind() != nkProcedural) return false;
  const uint8_t code = statement.Code();
  // Only procedural nodes carrying one of these four codes count.
  return code == psStartTransaction || code == psCommit || code == psCommitNoFlush || code == psRollback;
}

// The text or number an expression of the statement gives (table names, the timeout).
TKDBValue& ValueOf(TKDBExprEvaluator& evaluator, TKDBExprToken& expression) {
  evaluator.Bind(expression);
  // The result is stored on the node, so the returned reference lasts as long as the expression
  // does.
  evaluator.Evaluate(expression);
  return *expression.Value();
}

// START TRANSACTION [ON TABLES name, ...] [TIMEOUT milliseconds], COMMIT [NO FLUSH] and ROLLBACK run
// through the database manager, as its client calls would.
void ExecuteTransactionStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement) {
  switch (statement.Code()) {
    // COMMIT flushes; COMMIT NO FLUSH passes false.
    case psCommit: return database.Commit(true);
    case psCommitNoFlush: return database.Commit(false);
    case psRollback: return database.Rollback();
    default: break;
  }
  // Only START TRANSACTION gets past the switch.
  TKDBExprEvaluator evaluator(true);
  std::vector<std::string> tables;
  if (TKDBExprToken* list = statement.Child(kTransactionTables); list != nullptr) {
    for (size_t i = 0; i < list->ChildCount(); ++i) tables.push_back(ValueOf(evaluator, *list->Child(i)).AsString());
  }
  // Without a TIMEOUT, or with a null one, kNoTimeout is passed.
  int32_t timeout = TKDBLockManager::kNoTimeout;
  if (TKDBExprToken* given = statement.Child(kTransactionTimeout); given != nullptr) {
    const TKDBValue& value = ValueOf(evaluator, *given);
    if (!value.GetIsNull()) timeout = value.AsInteger();
  }
  database.StartTransaction(tables, timeout);
}

bool IsDataStatement(const TKDBExprToken& statement) {
  if (statement.Kind() != nkStatement) return false;
  const uint8_t code = statement.Code();
  // Only these four codes go through ExecuteReported.
  return code == scSelect || code == scInsert || code == scUpdate || code == scDelete;
}

}  // namespace

std::string ExecutingStatusText(const std::string& holder) { return "Executing the " + holder + "..."; }

std::string ExecutedStatusText(const std::string& holder, int64_t rows_affected, int64_t milliseconds,
                               bool completed) {
  // The milliseconds become seconds first: 1250 ms gives FormatFloat(1.25), after ", 5 rows were
  // affected in " for 5 rows.
  const std::string tail = ", " + std::to_string(rows_affected) + " rows were affected in " +
                           FormatFloat(static_cast<double>(milliseconds) / 1000.0) + " seconds";
  if (completed) return "The " + holder + " was executed successfully" + tail;
  return "The execution of the " + holder + " did not complete" + tail;
}

TKDBLocalStatementManager::TKDBLocalStatementManager(TKDBLocalSessionManager& session,
                                                     TKDBLocalDatabaseManager& database)
    : session_(session), database_(database) {}

TKDBLocalStatementManager::~TKDBLocalStatementManager() = default;

TKDBExprTokenPtr TKDBLocalStatementManager::Compile(const std::string& sql) const {
  TKDBExprParser parser(sql, std::string(kTextKind));
  TKDBExprTokenPtr statement = parser.ParseStatement(cfStatementDefault, false);
  // Names are resolved against the database's catalog, as the current user may see it.
  TKDBCatalogScope scope(database_.Catalog(), session_.CurrentUser());
  TStatementErrors errors;
  TKDBExprValidater(scope, errors).Validate(*statement);
  return statement;
}

void TKDBLocalStatementManager::Prepare(const std::string& sql) {
  // Dropped first, so a compile error leaves the statement unprepared with no parameters.
  Unprepare();
  TKDBExprTokenPtr statement = Compile(sql);
  FillParams(*statement, Params());
  statement_ = std::move(statement);
  sql_ = sql;
}

void TKDBLocalStatementManager::Unprepare() {
  query_.reset();
  change_.reset();
  statement_.reset();
  Params().Clear();
}

TKDBCursor* TKDBLocalStatementManager::Execute() {
  if (!Prepared()) RaiseError(emStatement, {0, 0, kReasonUnprepared});
  // Cleared so values from an earlier execute never show after this one.
  rows_affected_ = 0;
  execution_time_ = 0;
  statement_result_ = false;
  sensitive_ = false;
  plan_text_.clear();
  // Data statements do their own timing and status reporting.
  if (IsDataStatement(*statement_)) return ExecuteReported();
  TKDBLocalSessionManager& session = Session();
  const uint32_t start = session.GetTickCount();
  try {
    if (IsTransactionStatement(*statement_)) {
      ExecuteTransactionStatement(database_, *statement_);
    } else if (IsSchemaStatement(*statement_)) {
      statement_result_ = ExecuteSchemaStatement(database_, *statement_);
    } else if (IsConfigurationStatement(*statement_)) {
      ExecuteConfigurationStatement(session, *statement_);
    } else {
      // Any other statement kind ends here with an error.
      RaiseStatementNotSupported(*statement_);
    }
  } catch (...) {
    // Elapsed time is kept even when the statement fails.
    execution_time_ = session.GetElapsedTicks(start, session.GetTickCount());
    throw;
  }
  execution_time_ = session.GetElapsedTicks(start, session.GetTickCount());
  // Statements other than SELECT return no cursor.
  return nullptr;
}

void TKDBLocalStatementManager::ExecuteChange() {
  if (change_ == nullptr) {
    // Lets the change manager compile other SQL text through this statement's catalog scope and
    // current user.
    auto compile = [this](const std::string& sql) { return Compile(sql); };
    switch (statement_->Code()) {
      case scInsert: change_ = std::make_unique<TKDBInsertManager>(database_, *statement_, sql_, Params(), compile); break;
      case scUpdate: change_ = std::make_unique<TKDBUpdateManager>(database_, *statement_, sql_, Params(), compile); break;
      // Only reached for a data statement that is not SELECT, so the default is DELETE.
      default: change_ = std::make_unique<TKDBDeleteManager>(database_, *statement_, sql_, Params(), compile); break;
    }
  }
  try {
    rows_affected_ = change_->Execute(RequestPlan);
  } catch (...) {
    // On failure, the rows counted before the error are kept.
    rows_affected_ = change_->RowsAffected();
    throw;
  }
  plan_text_ = change_->PlanText();
}

// A SELECT runs through its query manager, a data change through its execution manager. Either is
// reported as the client expects.
TKDBCursor* TKDBLocalStatementManager::ExecuteReported() {
  TKDBLocalSessionManager& session = Session();
  const std::string holder(kStatementHolder);
  session.ProgressStatus(ExecutingStatusText(holder), false);
  const uint32_t start = session.GetTickCount();
  TKDBCursor* cursor = nullptr;
  try {
    // Data changes report their status here and return no cursor.
    if (statement_->Code() != scSelect) {
      ExecuteChange();
      execution_time_ = session.GetElapsedTicks(start, session.GetTickCount());
      session.ProgressStatus(ExecutedStatusText(holder, rows_affected_, execution_time_, !change_->Aborted()), false);
      return nullptr;
    }
    if (query_ == nullptr) {
      // The lambda reads sql_ when it is called, recompiling the current text.
      query_ = std::make_unique<TKDBQueryManager>(database_, *statement_, sql_, [this] { return Compile(sql_); });
    }
    TKDBQueryRequest request;
    // The request flags come from the statement's own settings.
    request.sensitive = RequestSensitive;
    request.constrained = Constrained;
    request.plan = RequestPlan;
    cursor = &query_->Execute(request, Params());
    // For a SELECT, rows affected is the result's row count.
    rows_affected_ = query_->RowCount();
    sensitive_ = query_->Sensitive();
    plan_text_ = query_->PlanText();
  } catch (...) {
    execution_time_ = session.GetElapsedTicks(start, session.GetTickCount());
    // A failure is reported as not completed, with the rows counted so far.
    session.ProgressStatus(ExecutedStatusText(holder, rows_affected_, execution_time_, false), false);
    throw;
  }
  execution_time_ = session.GetElapsedTicks(start, session.GetTickCount());
  // Completed means the query was not aborted.
  session.ProgressStatus(ExecutedStatusText(holder, rows_affected_, execution_time_, !query_->Aborted()), false);
  return cursor;
}

}  // namespace kdb
