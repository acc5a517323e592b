/*
 * Builds the query context for a view's stored definition and runs it into a result table. The
 * constructor first checks the nesting depth, then records the definition text and a view_depth
 * one level deeper. It also installs a compile callback that parses the text, validates it in the
 * catalog scope of the session's current user and requires a SELECT statement with a query. Every
 * parse, validation or shape failure is raised as a view error that carries the view's name.
 * Execute gives FillQuery a callback that compiles afresh and points at the statement's query
 * child, with no parameters and no abort flag.
 */
#include "query/kdbqueryview.h"

#include <utility>

#include "catalog/kdbcatalog.h"
#include "catalog/kdbcatalogscope.h"
#include "catalog/kdbcatalogtables.h"
#include "frame/kdberror.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "query/kdbquerysubquery.h"
#include "sql/kdbparser.h"
#include "sql/kdbvalidater.h"

namespace kdb {

namespace {

using P = TKDBExprParser;

constexpr std::string_view kNestedTooDeep = "Views cannot be nested more than 6 levels deep";

// A compile error of the view's query is the view's error.
class TViewErrors : public TKDBCompileErrorSink {
 public:
  explicit TViewErrors(std::string view) : view_(std::move(view)) {}
  // Line and column are dropped; only the view's name and the message are reported.
  [[noreturn]] void RaiseCompileError(const std::string& message, int32_t, int32_t) override {
    RaiseError(emView, {view_, message});
  }

 private:
  std::string view_;
};

}  // namespace

TKDBViewQueryManager::TKDBViewQueryManager(TKDBLocalDatabaseManager& database, const TKDBView& view, int32_t depth)
    : name_(view.Name()) {
  // depth counts the views already open, so with kMaxViewDepth 6 depths 0 to 5 pass. The seventh
  // nested view is created at depth 6 and raises.
  if (depth >= kMaxViewDepth) RaiseError(emView, {name_, std::string(kNestedTooDeep)});
  context_.database = &database;
  context_.sql = view.DefinitionText();
  context_.view_depth = depth + 1;
  // The lambda captures copies of the text and name, not this; the database is held by reference
  // and must outlive every call.
  context_.compile = [&database, text = context_.sql, name = name_] {
    TKDBExprParser parser(text, "SQL");
    TKDBExprTokenPtr statement;
    try {
      // A parse failure is raised again as a view error, so the message names the view.
      statement = parser.ParseStatement(cfStatementDefault, false);
    } catch (const EKDBException& error) {
      RaiseError(emView, {name, error.ErrorMessage()});
    }
    TKDBCatalogScope scope(database.Catalog(), database.Session().CurrentUser());
    TViewErrors errors(name);
    TKDBExprValidater(scope, errors).Validate(*statement);
    // Even a statement that validates is refused unless it is a SELECT with a query child.
    if (statement->Code() != scSelect || statement->Child(P::kSelectQuery) == nullptr) {
      RaiseError(emView, {name, "The view's definition is not a query"});
    }
    return statement;
  };
}

TKDBLocalCursor& TKDBViewQueryManager::Execute() {
  const TKDBCompileQuery compile = [this] {
    TKDBCompiledQuery compiled;
    compiled.tree = context_.compile();
    compiled.query = compiled.tree->Child(P::kSelectQuery);
    return compiled;
  };
  return FillQuery(context_, compile, {}, nullptr);
}

}  // namespace kdb
