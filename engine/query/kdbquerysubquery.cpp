/*
 * Runs sub-queries that appear inside an enclosing query's expressions and answers scalar, EXISTS
 * and IN tests from their rows. CompileQueryAt compiles the statement again through the context
 * and finds the sub-query node again by its line and column. Rows then streams the first column of
 * each row through TKDBQueryRun, or through TKDBQuerySetRun when the node has a set-operation
 * child. Scalar, Exists and In stop the stream through their callback's return value once their
 * answer is settled. A non-correlated sub-query's values are cached after its first full read,
 * while FillQuery instead fills a whole query into a result table and returns its cursor.
 */
#include "query/kdbquerysubquery.h"

#include <utility>

#include "frame/kdberror.h"
#include "query/kdbqueryrun.h"
#include "query/kdbquerysetrun.h"
#include "sql/kdbparser.h"
#include "types/kdbvalueorder.h"

namespace kdb {

namespace {

using P = TKDBExprParser;

constexpr std::string_view kScalarReason = "A scalar query can only return a single value";

}  // namespace

// The walk keeps the first query specification it visits at the given position; the null check
// makes any later node at the same position ignored.
TKDBCompiledQuery CompileQueryAt(const TKDBQueryContext& context, int32_t line, int32_t column) {
  TKDBCompiledQuery compiled;
  compiled.tree = context.compile();
  ForEachNode(*compiled.tree, [&](TKDBExprToken& node) {
    if (compiled.query == nullptr && node.Kind() == nkQuerySpecification && node.Line() == line &&
        node.Column() == column) {
      compiled.query = &node;
    }
  });
  if (compiled.query == nullptr) {
    // The statement compiles to the same tree every time; a missing query means its text changed.
    RaiseError(emStatement, line, column, {line, column, "The query could not be found again"});
  }
  return compiled;
}

TKDBLocalCursor& FillQuery(const TKDBQueryContext& context, const TKDBCompileQuery& compile,
                           std::vector<TKDBValue*> params, bool* aborted) {
  // compile() builds a tree here only to test the query node for a set-operation child; the run
  // object receives the callback itself.
  const bool chain = compile().query->Child(P::kQuerySetOperation) != nullptr;
  if (chain) {
    TKDBQuerySetRun run(context, compile, std::move(params), nullptr);
    TKDBLocalCursor& cursor = run.Fill();
    // aborted is optional; when given, it receives run.Aborted() as read after Fill has returned.
    if (aborted != nullptr) *aborted = run.Aborted();
    return cursor;
  }
  TKDBQueryRun run(context, compile, std::move(params), nullptr);
  TKDBLocalCursor& cursor = run.Fill();
  if (aborted != nullptr) *aborted = run.Aborted();
  return cursor;
}

TKDBQueryManagerValue::TKDBQueryManagerValue(const TKDBQueryContext& context, TKDBExprToken& query,
                                             TKDBQueryEvaluator::TColumnLookup outer, std::vector<TKDBValue*> params)
    : context_(context), line_(query.Line()), column_(query.Column()), outer_(std::move(outer)), params_(std::move(params)) {
  const TKDBExprToken* list = query.Child(P::kQuerySelectList);
  // name_ stays empty when there is no select list; it is only used to name the sub-query in the
  // scalar error.
  if (list != nullptr && list->ChildCount() > 0) name_ = list->Child(0)->Correlation();
  set_operation_ = query.Child(P::kQuerySetOperation) != nullptr;
  // Any non-wildcard column that refers outside the sub-query marks it correlated, which stops
  // Rows from caching its values.
  ForEachNode(query, [&](TKDBExprToken& node) {
    if (node.Kind() == nkColumn && !IsWildcardColumn(node) && IsOuterReference(node, query)) correlated_ = true;
  });
}

TKDBQueryManagerValue::~TKDBQueryManagerValue() = default;

void TKDBQueryManagerValue::Rows(const TTake& take) {
  const auto run = [&](const TTake& each) {
    // The sink passes only the row's first value on, and its return value tells the run whether to
    // go on.
    const TKDBQueryRun::TSink sink = [&](const std::vector<TKDBValue*>& row) { return each(*row.front()); };
    if (set_operation_) {
      // Each stream compiles again through CompileQueryAt with the stored line_ and column_, so
      // nothing from an earlier run's tree is reused.
      TKDBQuerySetRun(context_, [this] { return CompileQueryAt(context_, line_, column_); }, params_, outer_).Stream(sink);
    } else {
      TKDBQueryRun(context_, [this] { return CompileQueryAt(context_, line_, column_); }, params_, outer_).Stream(sink);
    }
  };
  // A correlated sub-query depends on the enclosing row's current values, so it streams afresh on
  // every call.
  if (correlated_) {
    run(take);
    return;
  }
  // The first call reads every row into owned copies; each later call replays values_ without
  // running the query. For example, three rows become three TKDBContainedValue copies.
  if (!kept_) {
    values_.clear();
    // The collector always returns true, so the cache is complete even when the first caller's
    // take would have stopped early.
    run([this](const TKDBValue& value) {
      values_.push_back(std::make_unique<TKDBContainedValue>(value.Type()));
      values_.back()->Assign(value);
      return true;
    });
    kept_ = true;
  }
  for (const auto& value : values_) {
    if (!take(*value)) return;
  }
}

void TKDBQueryManagerValue::Scalar(TKDBValue& into) {
  int32_t rows = 0;
  Rows([&](const TKDBValue& value) {
    // Returning false at the second row ends the stream. For two or more rows, rows ends at 2,
    // into keeps the first value and the error is raised; with no rows, into becomes NULL.
    if (++rows > 1) return false;
    into.Assign(value);
    return true;
  });
  if (rows > 1) RaiseError(emValue, {"query", name_, std::string(kScalarReason)});
  if (rows == 0) into.SetIsNull(true);
}

bool TKDBQueryManagerValue::Exists() {
  bool found = false;
  Rows([&](const TKDBValue&) {
    found = true;
    // Stopping at the first row is enough to know the answer.
    return false;
  });
  return found;
}

std::optional<bool> TKDBQueryManagerValue::In(const TKDBValue& left) {
  bool unknown = false;
  bool found = false;
  Rows([&](const TKDBValue& value) {
    const std::optional<int> order = CompareOperands(left, value, true);
    // A comparison with no order is remembered, but the scan goes on, since a later equal value
    // still makes the result TRUE.
    if (!order.has_value()) {
      unknown = true;
      return true;
    }
    found = *order == 0;
    return !found;
  });
  // For example, with left 5: values (NULL, 5) give true, (NULL, 7) give unknown, and (7) gives
  // false.
  if (found) return true;
  if (unknown) return std::nullopt;
  return false;
}

}  // namespace kdb
