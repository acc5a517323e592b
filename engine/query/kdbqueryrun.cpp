/*
 * Runs one SELECT, from compiling its own tree through generating rows to delivering them. The
 * constructor compiles the tree, builds the sources when there is a FROM, and makes an evaluator
 * that looks columns up in the sources and then through the outer lookup. Generate lays out the
 * output columns plus the ORDER BY's extra ones, binds expressions, and sets up grouping. It then
 * drives the sources, and each generated row goes through Produce to either the groups or Emit;
 * groups are emitted afterwards through HAVING. Fill writes the rows into a result table and
 * returns a cursor on it, while Stream hands rows to a sink, using a result table only when
 * DISTINCT, ORDER BY or RANGE needs one.
 */
#include "query/kdbqueryrun.h"

#include <algorithm>
#include <utility>

#include "cursors/kdblocalcursor.h"
#include "frame/kdbstring.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "local/kdbstatementprogress.h"
#include "query/kdbqueryeval.h"
#include "query/kdbquerygroup.h"
#include "query/kdbquerysources.h"
#include "sql/kdbexprtyper.h"
#include "sql/kdbparser.h"
#include "tables/kdbtablemgr.h"
#include "types/kdbparams.h"

namespace kdb {

namespace {

using P = TKDBExprParser;

void EvaluateNode(TKDBExprEvaluator& evaluator, TKDBExprToken& node) {
  // Constants are not evaluated: their Value() is read as it stands.
  if (node.Kind() != nkConstant) evaluator.Evaluate(node);
}

}  // namespace

int32_t LayoutColumnOf(const TKDBTableStorageLayout& layout, const TKDBExprToken& node) {
  // The place is found by name with SameText. The result is -1 for anything that is not a plain
  // column, for a wildcard, and for a name the layout lacks.
  if (node.Kind() != nkColumn || IsWildcardColumn(node)) return -1;
  for (size_t c = 0; c < layout.columns.size(); ++c) {
    if (SameText(layout.columns[c].name, node.Name())) return static_cast<int32_t>(c);
  }
  return -1;
}

bool TKDBQueryRun::Aggregates(const TKDBExprToken& query) {
  // Passing nullptr only asks whether an aggregate occurs; once one is found, the remaining items
  // are not searched.
  bool any = false;
  const TKDBExprToken* list = query.Child(P::kQuerySelectList);
  for (size_t i = 0; list != nullptr && i < list->ChildCount(); ++i) {
    TKDBExprToken* expression = list->Child(i)->Child(kItemExpression);
    any = any || TKDBQueryGroups::CollectAggregates(*expression, nullptr);
  }
  if (TKDBExprToken* having = query.Child(P::kQueryHaving)) any = any || TKDBQueryGroups::CollectAggregates(*having, nullptr);
  return any;
}

TKDBQueryRun::TKDBQueryRun(const TKDBQueryContext& context, const TKDBCompileQuery& compile,
                           std::vector<TKDBValue*> params, TKDBQueryEvaluator::TColumnLookup outer)
    : context_(context), compile_(compile), params_(std::move(params)), outer_(std::move(outer)) {
  // tree_ owns the compiled tree and query_ points into it, so the query lives as long as this
  // run.
  TKDBCompiledQuery compiled = compile_();
  tree_ = std::move(compiled.tree);
  query_ = compiled.query;
  if (query_->Child(P::kQueryFrom) != nullptr) {
    sources_ = std::make_unique<TKDBQuerySources>(context_, *tree_, *query_, compile_, outer_, params_);
  }
  // A column resolves against this query's sources first and only then through outer; the lookup
  // gives null when neither knows it.
  evaluator_ = std::make_unique<TKDBQueryEvaluator>(
      [this](const TKDBExprToken& column) {
        TKDBValue* value = sources_ != nullptr ? sources_->Lookup(column) : nullptr;
        return value == nullptr && outer_ ? outer_(column) : value;
      },
      params_, &context_, query_);
}

TKDBQueryRun::~TKDBQueryRun() = default;

void TKDBQueryRun::MakeOutputs(std::vector<TKDBResultColumn>& columns) {
  TKDBExprToken* list = query_->Child(P::kQuerySelectList);
  for (size_t i = 0; list != nullptr && i < list->ChildCount(); ++i) {
    TKDBExprToken& item = *list->Child(i);
    TKDBExprToken* expression = item.Child(kItemExpression);
    // With sources, a "*" becomes one output per column of each source it covers. Such an output
    // reads the source's value directly and carries its (source, column) pair, with columns
    // counted from 1.
    if (IsWildcardColumn(*expression) && sources_ != nullptr) {
      for (const int32_t source : sources_->WildcardSources(expression->Correlation())) {
        int32_t column = 1;
        for (auto& [name, type] : sources_->WildcardColumns(source)) {
          outputs_.push_back({nullptr, sources_->Value(source, column), {source, column}});
          columns.push_back({name, type});
          ++column;
        }
      }
      continue;
    }
    // Any other item keeps its expression. Its source column, or (-1, -1), lets MakeOrder match an
    // ORDER BY item to it.
    outputs_.push_back({expression, nullptr, sources_ != nullptr ? sources_->ColumnOf(*expression) : std::make_pair(-1, -1)});
    columns.push_back({item.Correlation(), NodeTypeDescriptor(*expression)});
  }
}

std::vector<TKDBResultOrder> TKDBQueryRun::MakeOrder(std::vector<TKDBResultColumn>& columns) {
  std::vector<TKDBResultOrder> order;
  const TKDBExprToken* list = query_->Child(P::kQueryOrderBy);
  for (size_t i = 0; list != nullptr && i < list->ChildCount(); ++i) {
    const TKDBExprToken& item = *list->Child(i);
    TKDBExprToken* expression = item.Child(kItemExpression);
    const size_t selected = outputs_.size();
    // A select item's position, an alias of the select list (before the sources' columns), then the
    // same column of a source.
    int32_t found = OrderByPosition(*expression, selected);
    // Example: SELECT a AS x, b FROM t ORDER BY x matches output 0 by name. Only unqualified names
    // match here, and "*" outputs have no expression, so they are matched by source column below.
    for (size_t o = 0; o < selected && found < 0 && expression->Kind() == nkColumn; ++o) {
      if (outputs_[o].expression != nullptr && expression->Correlation().empty() &&
          SameText(columns[o].name, expression->Name())) {
        found = static_cast<int32_t>(o);
      }
    }
    const auto column = sources_ != nullptr ? sources_->ColumnOf(*expression) : std::make_pair(-1, -1);
    // Example: SELECT * FROM t ORDER BY t.b finds the "*" output that has the same (source,
    // column) pair.
    for (size_t o = 0; o < selected && found < 0 && column.first >= 0; ++o) {
      if (outputs_[o].column == column) found = static_cast<int32_t>(o);
    }
    if (found < 0) {
      // An expression the select list does not give: a column of its own.
      found = static_cast<int32_t>(outputs_.size());
      outputs_.push_back({expression, nullptr, column});
      columns.push_back({"", NodeTypeDescriptor(*expression)});
    }
    order.push_back({found, item.Code() == ccDescending});
  }
  return order;
}

void TKDBQueryRun::Generate(bool table) {
  std::vector<TKDBResultColumn> columns;
  MakeOutputs(columns);
  // selected_ and columns_ are taken before MakeOrder adds ORDER BY-only columns, so they describe
  // the select list alone. When member_ is set, the ORDER BY is not used.
  selected_ = outputs_.size();
  columns_ = columns;
  const std::vector<TKDBResultOrder> order = member_ ? std::vector<TKDBResultOrder>{} : MakeOrder(columns);
  std::vector<TKDBExprToken*> aggregates;
  for (const Output& output : outputs_) {
    if (output.expression == nullptr) continue;
    // Outputs, HAVING and grouping keys are bound before the groups exist, and their aggregates
    // are gathered into one list for the groups.
    evaluator_->Bind(*output.expression);
    TKDBQueryGroups::CollectAggregates(*output.expression, &aggregates);
  }
  TKDBExprToken* having = query_->Child(P::kQueryHaving);
  if (having != nullptr) {
    evaluator_->Bind(*having);
    TKDBQueryGroups::CollectAggregates(*having, &aggregates);
  }
  std::vector<TKDBExprToken*> keys;
  if (const TKDBExprToken* group_by = query_->Child(P::kQueryGroupBy)) {
    for (size_t i = 0; i < group_by->ChildCount(); ++i) {
      keys.push_back(group_by->Child(i)->Child(kItemExpression));
      evaluator_->Bind(*keys.back());
    }
  }
  // Grouping is set up for a GROUP BY or for any aggregate, and the sources' read values are
  // handed to the groups.
  if (!keys.empty() || !aggregates.empty()) {
    std::vector<TKDBValue*> kept = sources_ != nullptr ? sources_->ReadValues() : std::vector<TKDBValue*>{};
    groups_ = std::make_unique<TKDBQueryGroups>(*evaluator_, std::move(keys), std::move(aggregates), std::move(kept));
    evaluator_->SetGroups(groups_.get());
  }
  if (table) {
    const TKDBExprToken* quantifier = query_->Child(P::kQueryQuantifier);
    result_ = std::make_shared<TKDBQueryResultTableManager>(
        *context_.database, columns, quantifier != nullptr && quantifier->Code() == ccDistinct, order);
  }
  TKDBLocalSessionManager& session = context_.database->Session();
  // progress stays alive through row generation, so the session's callback can be asked as rows
  // are read.
  TKDBStatementProgress progress(session);
  if (sources_ != nullptr) {
    // A false from the sources counts as an abort only when the sink did not cause it; a sink that
    // refuses a row sets stopped_ instead.
    aborted_ = !sources_->Generate(*evaluator_, session, [this] { return Produce(); }, params_) && !stopped_;
  } else {
    Produce();  // no FROM: one row of the expressions
  }
  if (groups_ != nullptr) {
    // Groups are emitted only after every row has been read. An abort or a stopped sink also ends
    // this loop, and a group whose HAVING fails is skipped.
    for (int64_t g = 0; g < groups_->Count() && !aborted_ && !stopped_; ++g) {
      groups_->Select(g);
      if (having != nullptr && !evaluator_->EvaluateCondition(*having)) continue;
      Emit();
    }
  }
}

TKDBLocalCursor& TKDBQueryRun::Fill() {
  Generate(true);
  // The RANGE is applied before the cursor opens, except when member_ is set.
  if (!member_) KeepRange();
  TKDBLocalCursor& cursor = result_->OpenCursor();
  // The cursor shares ownership of the result manager, so the table stays until the cursor is
  // freed.
  cursor.Attach(result_);
  return cursor;
}

void TKDBQueryRun::Stream(const TSink& sink) {
  const TKDBExprToken* quantifier = query_->Child(P::kQueryQuantifier);
  // A result table is always needed for DISTINCT, and for ORDER BY or RANGE unless member_ is set.
  // Without one, rows go straight to the sink as they are produced.
  const bool table = (quantifier != nullptr && quantifier->Code() == ccDistinct) ||
                     (!member_ && (query_->Child(P::kQueryOrderBy) != nullptr || query_->Child(P::kQueryRange) != nullptr));
  if (!table) {
    sink_ = &sink;
    Generate(false);
    return;
  }
  TKDBLocalCursor& cursor = Fill();
  try {
    std::vector<TKDBValue*> row;
    for (bool on = cursor.First(); on; on = cursor.Next()) {
      // The result table's columns follow its hidden row ID.
      row.clear();
      // Only the first selected_ columns are passed, which leaves out the ORDER BY-only columns.
      for (size_t i = 0; i < selected_; ++i) row.push_back(&cursor.Value(static_cast<int32_t>(i + 1)));
      // A false from the sink stops reading; the cursor is closed on both paths below.
      if (!sink(row)) break;
    }
  } catch (...) {
    TKDBLocalCursor::Close(cursor);
    throw;
  }
  TKDBLocalCursor::Close(cursor);
}

void TKDBQueryRun::AddPlan(TKDBQueryPlan& plan) const {
  if (sources_ != nullptr) sources_->AddPlan(plan);
}

bool TKDBQueryRun::Produce() {
  if (groups_ != nullptr) {
    // With groups, each row only updates them and generation always continues; rows reach Emit
    // later, one per group.
    groups_->Accumulate();
    return true;
  }
  return Emit();
}

bool TKDBQueryRun::Emit() {
  // Without a table, only the select columns form the row, and a "*" output passes the source's
  // value pointer unchanged. rows_ counts each row offered to the sink.
  if (result_ == nullptr) {
    std::vector<TKDBValue*> row;
    for (size_t i = 0; i < selected_; ++i) {
      const Output& output = outputs_[i];
      if (output.expression == nullptr) {
        row.push_back(output.value);
        continue;
      }
      EvaluateNode(*evaluator_, *output.expression);
      row.push_back(output.expression->Value());
    }
    ++rows_;
    stopped_ = !(*sink_)(row);
    return !stopped_;
  }
  // With a table, every output is copied, ORDER BY-only ones included. rows_ counts only the rows
  // written, so DISTINCT duplicates are not counted, and writing never stops generation.
  for (size_t i = 0; i < outputs_.size(); ++i) {
    const Output& output = outputs_[i];
    TKDBValue& value = result_->Value(static_cast<int32_t>(i));
    if (output.expression == nullptr) {
      value.Assign(*output.value);
      continue;
    }
    EvaluateNode(*evaluator_, *output.expression);
    value.Assign(*output.expression->Value());
  }
  if (result_->Insert()) ++rows_;
  return true;
}

void TKDBQueryRun::KeepRange() {
  // rows_ becomes the count of rows left after the range.
  rows_ = KeepResultRange(*result_, *query_, *evaluator_, rows_);
}

int64_t KeepResultRange(TKDBQueryResultTableManager& result, TKDBExprToken& query, TKDBExprEvaluator& evaluator,
                        int64_t rows) {
  const TKDBExprToken* range = query.Child(P::kQueryRange);
  if (range == nullptr) return rows;
  // The bounds default to 1 and the number of rows written; a missing or null bound keeps its
  // default.
  int64_t bounds[2] = {1, rows};
  for (size_t i = 0; i < 2; ++i) {
    TKDBExprToken* given = range->Child(i);
    if (given == nullptr) continue;
    evaluator.Bind(*given);
    EvaluateNode(evaluator, *given);
    if (!given->Value()->GetIsNull()) bounds[i] = given->Value()->AsBigInt();
  }
  result.KeepRange(bounds[0], bounds[1]);
  // This is the count left. Example with 10 rows: range 3..5 gives 5-3+1 = 3, range 8..20 gives
  // 10-8+1 = 3, and range 12..15 gives max(0, -1) = 0.
  return std::max<int64_t>(0, std::min(bounds[1], rows) - std::max<int64_t>(bounds[0], 1) + 1);
}

}  // namespace kdb
