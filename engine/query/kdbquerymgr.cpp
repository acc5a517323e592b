/*
 * Runs a SELECT statement and answers with a cursor. Execute resets the state of the previous run
 * and checks that the query uses only supported forms and sources. When a live ("sensitive")
 * cursor is asked for on a single table, SensitiveOrder decides whether the table itself can serve
 * the query in some index order, and ExecuteSensitive opens it with a filter for WHERE. Otherwise
 * a TKDBQuerySetRun or a TKDBQueryRun fills a result cursor from a fresh compile of the statement.
 * When a plan is asked for, its sources, filters, row count, abort flag and elapsed time are
 * gathered into plan_text_.
 */
#include "query/kdbquerymgr.h"

#include <algorithm>
#include <set>
#include <utility>

#include "catalog/kdbcatalog.h"
#include "cursors/kdblocalcursor.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "query/kdbqueryeval.h"
#include "query/kdbqueryfilter.h"
#include "query/kdbquerygroup.h"
#include "query/kdbqueryplan.h"
#include "query/kdbqueryrun.h"
#include "query/kdbquerysetrun.h"
#include "sql/kdbparser.h"
#include "tables/kdbtablemgr.h"
#include "types/kdbparams.h"

namespace kdb {

namespace {

using P = TKDBExprParser;

constexpr std::string_view kResultCursorName = "Query";

[[noreturn]] void RaiseNotYet(const TKDBExprToken& node, const std::string& what) {
  RaiseError(emStatement, node.Line(), node.Column(),
             {node.Line(), node.Column(), what + " cannot be executed by this engine yet"});
}

// A null node has no aggregate.
bool HasAggregate(TKDBExprToken* node) { return node != nullptr && TKDBQueryGroups::CollectAggregates(*node, nullptr); }

// The index of the table's declared primary key; -1 when it has none (only the hidden key over the
// row ID).
int32_t PrimaryKeyIndex(const TKDBTableManager& table) {
  for (const TKDBTableConstraint& constraint : table.Rules().constraints) {
    if (constraint.type != ctPrimaryKey) continue;
    if (constraint.columns == std::vector<int32_t>{0}) return -1;
    return constraint.index;
  }
  return -1;
}

}  // namespace

TKDBQueryManager::TKDBQueryManager(TKDBLocalDatabaseManager& database, TKDBExprToken& statement, std::string sql,
                                   TCompile compile)
    : database_(database),
      statement_(statement),
      query_(statement.Child(P::kSelectQuery)),
      context_{&database, std::move(sql), std::move(compile)} {}

TKDBQueryManager::~TKDBQueryManager() = default;

void TKDBQueryManager::CheckSupported() const {
  // Only a plain query specification is run at the top level; any other form raises.
  if (query_ == nullptr || query_->Kind() != nkQuerySpecification) RaiseNotYet(statement_, "This query");
  // Every nested query specification is checked as well, including those in derived tables and
  // sub-queries.
  ForEachNode(*query_, [&](TKDBExprToken& node) {
    if (node.Kind() == nkQuerySpecification) CheckSources(node);
  });
}

void TKDBQueryManager::CheckSources(const TKDBExprToken& query) const {
  const TKDBExprToken* from = query.Child(P::kQueryFrom);
  for (size_t i = 0; from != nullptr && i < from->ChildCount(); ++i) {
    const TKDBExprToken* entry = from->Child(i);
    if (entry == nullptr) continue;
    // Index 0 is the first source and index 1 the first join, so a RIGHT JOIN is accepted only
    // there.
    if (i > 1 && entry->Kind() == nkClause && entry->Code() == ccRightJoin) {
      RaiseNotYet(*entry, "A RIGHT OUTER JOIN after the first join");
    }
    // Entry 0 is the source itself; each later entry is a join clause that holds its source under
    // kJoinSource.
    const TKDBExprToken* source = i == 0 ? entry : entry->Child(kJoinSource);
    if (source->Kind() == nkDerivedTable) continue;  // its query is checked as a query of its own
    if (!source->Database().empty()) RaiseNotYet(*source, "Sources in other databases");
    const TKDBSchema& schema = database_.Catalog().DefaultSchema();
    const TKDBUser* user = database_.Session().CurrentUser();
    if (schema.FindTable(source->Name(), user) == nullptr && schema.FindView(source->Name(), user) == nullptr) {
      // Dropped since the statement was prepared.
      RaiseError(emNotExists, {"table", source->Name()});
    }
  }
}

int32_t TKDBQueryManager::SensitiveOrder(const TKDBTableManager& table) const {
  // The result is -2 when the table cannot serve the query, -1 for its natural order, or otherwise
  // the number of the index to read in.
  constexpr int32_t kInsensitive = -2;
  // Joins, grouping, HAVING, a range or a set operation all need a result built apart from the
  // table.
  if (query_->Child(P::kQueryFrom)->ChildCount() > 1 || query_->Child(P::kQueryGroupBy) != nullptr || query_->Child(P::kQueryHaving) != nullptr ||
      query_->Child(P::kQueryRange) != nullptr || query_->Child(P::kQuerySetOperation) != nullptr) {
    return kInsensitive;
  }
  // A sub-query in WHERE would have to run again for every row the live cursor visits.
  if (TKDBExprToken* where = query_->Child(P::kQueryWhere)) {
    bool nested = IsQueryExpression(*where);
    ForEachNode(*where, [&](TKDBExprToken& node) { nested = nested || IsQueryExpression(node); });
    if (nested) return kInsensitive;
  }
  const TKDBTableStorageLayout& layout = table.Layout();
  // The select items as columns of the table; a wildcard stands for all of them.
  std::set<int32_t> items;
  bool wildcard = false;
  const TKDBExprToken* list = query_->Child(P::kQuerySelectList);
  for (size_t i = 0; list != nullptr && i < list->ChildCount(); ++i) {
    TKDBExprToken* expression = list->Child(i)->Child(kItemExpression);
    // A select item with an aggregate, or one that is not a plain column of the table, needs a
    // built result.
    if (HasAggregate(expression)) return kInsensitive;
    if (IsWildcardColumn(*expression)) {
      wildcard = true;
      continue;
    }
    const int32_t column = LayoutColumnOf(layout, *expression);
    if (column < 0) return kInsensitive;
    items.insert(column);
  }
  const int32_t primary = PrimaryKeyIndex(table);
  // Without ORDER BY, rows come in primary key order, or in natural order (-1) when there is no
  // declared primary key.
  int32_t order = primary;
  const TKDBExprToken* quantifier = query_->Child(P::kQueryQuantifier);
  const bool distinct = quantifier != nullptr && quantifier->Code() == ccDistinct;
  if (distinct) {
    // DISTINCT is served only when the select items are exactly the primary key's columns, so each
    // row is distinct already. For example, with key (id), DISTINCT id passes and DISTINCT id,
    // name does not.
    if (primary < 0 || wildcard) return kInsensitive;
    std::set<int32_t> key;
    for (const TKDBStoredIndexColumn& column : layout.indexes[static_cast<size_t>(primary)].columns) key.insert(column.column);
    if (key != items) return kInsensitive;
  }
  if (const TKDBExprToken* order_by = query_->Child(P::kQueryOrderBy)) {
    // An item naming a select item's alias orders by that item's expression, not by the table's column.
    for (size_t i = 0; i < order_by->ChildCount(); ++i) {
      const TKDBExprToken& named = *order_by->Child(i)->Child(kItemExpression);
      for (size_t s = 0; list != nullptr && s < list->ChildCount(); ++s) {
        const TKDBExprToken& item = *list->Child(s);
        const TKDBExprToken& expression = *item.Child(kItemExpression);
        // An item aliased with its own column's name, such as name AS name, still orders by that
        // column.
        const bool itself = expression.Kind() == nkColumn && SameText(expression.Name(), item.Correlation());
        if (named.Kind() == nkColumn && named.Correlation().empty() && SameText(named.Name(), item.Correlation()) &&
            !itself) {
          return kInsensitive;
        }
      }
    }
    order = kInsensitive;
    size_t fewest = 0;
    for (size_t x = 0; x < layout.indexes.size(); ++x) {
      const TKDBStoredIndex& index = layout.indexes[x];
      // A text index, or one with fewer columns than the ORDER BY items, cannot supply the order.
      if (index.text || index.columns.size() < order_by->ChildCount()) continue;
      bool matches = true;
      for (size_t i = 0; i < order_by->ChildCount() && matches; ++i) {
        const TKDBExprToken& item = *order_by->Child(i);
        // Each item needs no explicit collation, the index column at the same position, and the
        // same direction. For example, ORDER BY a, b DESC matches an index on (a, b DESC, c).
        matches = item.CollationName().empty() &&
                  LayoutColumnOf(layout, *item.Child(kItemExpression)) == index.columns[i].column &&
                  (item.Code() == ccDescending) == index.columns[i].descending;
      }
      // Of the matching indexes, the one with the fewest columns wins; on a tie the earlier one
      // stays.
      if (matches && (order == kInsensitive || index.columns.size() < fewest)) {
        order = static_cast<int32_t>(x);
        fewest = index.columns.size();
      }
    }
    // With DISTINCT, the order must come from the primary key index itself.
    if (order == kInsensitive || (distinct && order != primary)) return kInsensitive;
  }
  return order;
}

TKDBLocalCursor& TKDBQueryManager::ExecuteSensitive(const TKDBQueryRequest& request, const TKDBParamValues& params,
                                                    int32_t order) {
  const TKDBExprToken& source = *query_->Child(P::kQueryFrom)->Child(0);
  TKDBLocalCursor& cursor = TKDBLocalCursor::Open(database_, source.Name(), false);
  try {
    cursor.SetLabel(std::string(kResultCursorName));
    // At -1 the cursor's active index is left as it is.
    if (order >= 0) cursor.SetActiveIndex(order);
    if (query_->Child(P::kQueryWhere) != nullptr) {
      // The filter takes ownership of a fresh compile of the statement; its condition comes from
      // that tree, not from statement_.
      TKDBExprTokenPtr tree = context_.compile();
      TKDBExprToken& condition = *tree->Child(P::kSelectQuery)->Child(P::kQueryWhere);
      std::vector<TKDBValue*> values;
      for (int32_t i = 0; i < params.Count(); ++i) values.push_back(&params[i]);
      const int32_t handle = cursor.AddFilter([&](int32_t given) {
        TKDBQueryFilterSetup setup;
        setup.correlation = source.Correlation().empty() ? source.Name() : source.Correlation();
        // home is read from the tree before the tree is moved into the filter.
        setup.home = tree->Child(P::kSelectQuery);
        return std::make_unique<TKDBQueryFilter>(given, std::move(tree), condition, values, request.constrained,
                                                 std::move(setup));
      });
      filter_lines_ = cursor.FilterPlan(handle, true);
    } else {
      cursor.First();
    }
    row_count_ = cursor.RowCount();
  } catch (...) {
    TKDBLocalCursor::Close(cursor);
    throw;
  }
  return cursor;
}

TKDBCursor& TKDBQueryManager::Execute(const TKDBQueryRequest& request, const TKDBParamValues& params) {
  TKDBLocalSessionManager& session = database_.Session();
  const uint32_t start = session.GetTickCount();
  // The manager can be executed again, so every result of the last run is cleared first.
  sensitive_ = false;
  aborted_ = false;
  row_count_ = 0;
  plan_text_.clear();
  filter_lines_.clear();
  CheckSupported();
  TKDBQueryPlan plan;
  plan.sql = context_.sql;
  const TKDBExprToken* from = query_->Child(P::kQueryFrom);
  const TKDBExprToken* source = from != nullptr ? from->Child(0) : nullptr;
  TKDBLocalCursor* cursor = nullptr;
  // Only a single named table (not a view or a derived table) is tried, and only when a sensitive
  // cursor is asked for.
  if (source != nullptr && source->Kind() == nkTableName && request.sensitive &&
      database_.Catalog().DefaultSchema().FindTable(source->Name(), session.CurrentUser()) != nullptr) {
    TKDBTableManager& table = database_.OpenTable(source->Name());
    const int32_t order = SensitiveOrder(table);
    // -1 and index numbers give a live cursor; -2 falls through to the built result.
    if (order >= -1) {
      plan.sources.push_back({table.Name(), source->Correlation(), table.Rows().RowCount()});
      cursor = &ExecuteSensitive(request, params, order);
      sensitive_ = true;
      plan.order_index = order >= 0 ? table.Layout().indexes[static_cast<size_t>(order)].name : "";
      if (!filter_lines_.empty()) {
        plan.filters.push_back({table.Name(), WrittenText(context_.sql, *query_, *query_->Child(P::kQueryWhere)), filter_lines_});
      }
    }
  }
  if (cursor == nullptr) {
    std::vector<TKDBValue*> values;
    for (int32_t i = 0; i < params.Count(); ++i) values.push_back(&params[i]);
    // Each run compiles its own copy of the statement.
    const TKDBCompileQuery compile = [this] {
      TKDBCompiledQuery compiled;
      compiled.tree = context_.compile();
      compiled.query = compiled.tree->Child(P::kSelectQuery);
      return compiled;
    };
    if (query_->Child(P::kQuerySetOperation) != nullptr) {
      // Set operations go through TKDBQuerySetRun; only the plain run adds its own lines to the
      // plan.
      TKDBQuerySetRun run(context_, compile, std::move(values), nullptr);
      cursor = &run.Fill();
      aborted_ = run.Aborted();
      row_count_ = run.Rows();
    } else {
      TKDBQueryRun run(context_, compile, std::move(values), nullptr);
      cursor = &run.Fill();
      aborted_ = run.Aborted();
      row_count_ = run.Rows();
      if (request.plan) run.AddPlan(plan);
    }
  }
  if (request.plan) {
    plan.sensitive = sensitive_;
    // The plan marks one row when there is no source, or when there is no GROUP BY and
    // TKDBQueryRun::Aggregates holds.
    plan.one_row = query_->Child(P::kQuerySetOperation) == nullptr &&
                   (source == nullptr || (query_->Child(P::kQueryGroupBy) == nullptr && TKDBQueryRun::Aggregates(*query_)));
    plan.rows = row_count_;
    plan.aborted = aborted_;
    // The elapsed time covers the checks as well as the fill.
    plan.milliseconds = session.GetElapsedTicks(start, session.GetTickCount());
    plan_text_ = plan.Text();
  }
  return *cursor;
}

}  // namespace kdb
