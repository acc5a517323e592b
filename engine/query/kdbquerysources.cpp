/*
 * Opens one query's FROM sources, each with a row of values that column references bind to, and
 * splits its WHERE and ON conditions into per-table filters, join conditions and residual
 * conditions. For inner joins only, TKDBJoinOptimizer reorders the sources and places each join
 * conjunct. Lookup and WildcardColumns mark the columns the query reads. Generate then binds the
 * conditions, opens a filtered cursor per source and runs a nested-loop join: Join copies the
 * marked columns into each source's row, and Produce hands each complete row to the consumer.
 * AddPlan reports these choices.
 */
#include "query/kdbquerysources.h"

#include <algorithm>
#include <utility>

#include "cursors/kdbaccesspath.h"
#include "cursors/kdblocalcursor.h"
#include "frame/kdbstring.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "query/kdbqueryfilter.h"
#include "query/kdbqueryjoins.h"
#include "query/kdbquerysubquery.h"
#include "query/kdbqueryview.h"
#include "catalog/kdbcatalog.h"
#include "sql/kdbevaluator.h"
#include "sql/kdbparser.h"
#include "tables/kdbtablemgr.h"

namespace kdb {

namespace {

using P = TKDBExprParser;

// The conjuncts of a condition's top-level AND chain, in written order.
std::vector<TKDBExprToken*> SplitConjuncts(TKDBExprToken& condition) {
  // The stack pushes the right operand before the left, so the left pops first: (a AND b) AND c
  // yields a, b, c. Only nodes that pass IsChainLink are split.
  std::vector<TKDBExprToken*> conjuncts;
  std::vector<TKDBExprToken*> pending{&condition};
  while (!pending.empty()) {
    TKDBExprToken* next = pending.back();
    pending.pop_back();
    if (next->Kind() == nkBinaryOperator && next->Code() == opAnd && IsChainLink(*next)) {
      pending.push_back(next->Child(kRightOperand));
      pending.push_back(next->Child(kLeftOperand));
    } else {
      conjuncts.push_back(next);
    }
  }
  return conjuncts;
}

// Takes `node` out of its parent; the parent keeps an empty place.
TKDBExprTokenPtr Detach(TKDBExprToken& node) {
  // Returns null when the node has no owner, or when its owner does not hold it.
  TKDBExprToken* owner = node.Owner();
  for (size_t i = 0; owner != nullptr && i < owner->ChildCount(); ++i) {
    if (owner->Child(i) == &node) return owner->Release(i);
  }
  return nullptr;
}

// The AND of `parts` (taken out of their places), kept by `root` as a child of its own.
TKDBExprToken& Conjoin(TKDBExprToken& root, const std::vector<TKDBExprToken*>& parts) {
  // Builds a left-deep chain, so parts a, b, c become (a AND b) AND c. Each new AND is typed
  // boolean and takes the position of the part it adds.
  TKDBExprTokenPtr joined = Detach(*parts.front());
  for (size_t i = 1; i < parts.size(); ++i) {
    auto link = std::make_unique<TKDBExprToken>(nkBinaryOperator, opAnd, parts[i]->Line(), parts[i]->Column());
    link->SetDataType(TypeBoolean);
    link->Add(std::move(joined));
    link->Add(Detach(*parts[i]));
    joined = std::move(link);
  }
  return *root.Add(std::move(joined));
}

std::string JoinKindText(uint8_t join, bool swapped) {
  // Comma joins and inner joins both show as an inner join.
  if (join == ccLeftJoin) return swapped ? "right outer join" : "left outer join";
  return "inner join";
}

}  // namespace

struct TKDBQuerySources::Source {
  std::string name;   // the table read
  std::string label;  // the name the plan shows (a derived table's alias)
  TKDBLocalCursor* derived = nullptr;  // a derived table's or view's result, which owns its table
  // The name that column references qualify this source by: its alias, otherwise the table or view
  // name.
  std::string correlation;
  uint8_t join = 0;  // 0 for the driver; ccInnerJoin, ccLeftJoin or ccCommaJoin
  bool swapped = false;  // written as a RIGHT JOIN
  int32_t written = 0;   // its place in the FROM clause
  bool nullable = false;  // an outer join makes its columns NULL when nothing matches
  TKDBExprToken* on = nullptr;
  std::vector<TKDBExprToken*> attached;  // WHERE conjuncts that join it
  // The AND chain tested when this source is visited in the join; null means a full scan.
  TKDBExprToken* condition = nullptr;
  std::vector<std::string> condition_texts;
  std::vector<int32_t> pushed;  // the WHERE conjuncts (by place) applied as its filter
  TKDBTableManager* table = nullptr;
  std::unique_ptr<TKDBRowsetRowValues> row;
  // One flag per layout column; Copy fills only the flagged columns.
  std::vector<bool> used;
  TKDBLocalCursor* cursor = nullptr;
  std::vector<std::string> filter_lines;
  std::vector<std::string> filter_texts;
  std::vector<std::string> join_lines;
  // The table's row count at open, used as its size by the optimizer and shown in the plan.
  int64_t rows = 0;
};

TKDBQuerySources::TKDBQuerySources(const TKDBQueryContext& context, TKDBExprToken& root, TKDBExprToken& query,
                                   TKDBCompileQuery compile, TKDBQueryEvaluator::TColumnLookup outer,
                                   const std::vector<TKDBValue*>& params)
    : context_(context),
      database_(*context.database),
      root_(root),
      query_(query),
      sql_(context.sql),
      compile_(std::move(compile)),
      outer_(std::move(outer)) {
  // If one source fails to open, those already opened are closed before the error goes on, because
  // a destructor does not run when its constructor throws.
  try {
    OpenSources(params);
  } catch (...) {
    CloseSources();
    throw;
  }
  // The join conditions are built after the WHERE split because they take up the conjuncts that
  // SplitWhere attached to sources.
  SplitWhere();
  MakeJoinConditions();
}

void TKDBQuerySources::OpenSources(const std::vector<TKDBValue*>& params) {
  TKDBExprToken& from = *query_.Child(P::kQueryFrom);
  for (size_t i = 0; i < from.ChildCount(); ++i) {
    TKDBExprToken* entry = from.Child(i);
    if (entry == nullptr) continue;
    auto source = std::make_unique<Source>();
    const TKDBExprToken* table = entry;
    // Entry 0 is the first table itself. Later entries are join nodes that hold the table; comma
    // joins have no ON condition.
    if (i > 0) {
      table = entry->Child(kJoinSource);
      source->join = entry->Kind() == nkImplicitJoin ? ccCommaJoin : entry->Code();
      if (entry->Kind() != nkImplicitJoin) source->on = entry->Child(kJoinCondition);
    }
    // Counts only the sources kept, so a skipped empty entry leaves no gap.
    source->written = static_cast<int32_t>(sources_.size());
    if (table->Kind() == nkDerivedTable) {
      const TKDBExprToken& derived = *table->Child(kDerivedQuery);
      const TKDBQueryContext& context = context_;
      const int32_t line = derived.Line();
      const int32_t column = derived.Column();
      // The derived query is compiled anew from its position in the statement and filled into a
      // result table of its own, which is then opened like any table.
      source->derived =
          &FillQuery(context_, [&context, line, column] { return CompileQueryAt(context, line, column); }, params, nullptr);
      source->name = source->derived->TableName();
      source->label = table->Correlation();
      source->correlation = table->Correlation();
    } else if (const TKDBView* view = View(table->Name())) {
      // A view runs through TKDBViewQueryManager with the context's view depth, and the source
      // then reads the view's result table.
      source->derived = &TKDBViewQueryManager(database_, *view, context_.view_depth).Execute();
      source->name = source->derived->TableName();
      source->label = table->Name();
      source->correlation = table->Correlation().empty() ? table->Name() : table->Correlation();
    } else {
      source->name = table->Name();
      source->label = table->Name();
      source->correlation = table->Correlation().empty() ? table->Name() : table->Correlation();
    }
    sources_.push_back(std::move(source));
  }
  // A RIGHT JOIN of the first two tables is the LEFT JOIN of the second to the first.
  if (sources_.size() > 1 && sources_[1]->join == ccRightJoin) {
    // Example: in FROM a RIGHT JOIN b ON c, b becomes the driver and a its left-joined table with
    // ON c. The written field still puts a first for wildcards and the plan.
    std::swap(sources_[0], sources_[1]);
    sources_[1]->join = ccLeftJoin;
    sources_[1]->swapped = true;
    sources_[1]->on = sources_[0]->on;
    sources_[0]->join = 0;
    sources_[0]->on = nullptr;
  }
  for (auto& source : sources_) {
    // Only a LEFT JOIN's table is NULL-extended. Each source opens its table by name (a derived or
    // view result included) and gets a row of values in that table's layout.
    source->nullable = source->join == ccLeftJoin;
    source->table = &database_.OpenTable(source->name);
    source->row = source->table->NewValues();
    source->used.assign(source->table->Layout().columns.size(), false);
    source->rows = source->table->Rows().RowCount();
  }
}

const TKDBView* TKDBQuerySources::View(const std::string& name) const {
  const TKDBSchema& schema = database_.Catalog().DefaultSchema();
  const TKDBUser* user = database_.Session().CurrentUser();
  // A table of the same name takes precedence over a view.
  return schema.FindTable(name, user) == nullptr ? schema.FindView(name, user) : nullptr;
}

void TKDBQuerySources::CloseSources() {
  // The cursors on a derived table's result go before the result, which drops the table.
  for (auto& source : sources_) {
    if (source->cursor != nullptr) TKDBLocalCursor::Close(*source->cursor);
    // Nulling the pointers makes a repeated call close nothing.
    source->cursor = nullptr;
  }
  for (auto& source : sources_) {
    if (source->derived != nullptr) TKDBLocalCursor::Close(*source->derived);
    source->derived = nullptr;
  }
}

TKDBQuerySources::~TKDBQuerySources() { CloseSources(); }

int32_t TKDBQuerySources::SourceNamed(const std::string& correlation) const {
  for (size_t s = 0; s < sources_.size(); ++s) {
    if (SameText(sources_[s]->correlation, correlation)) return static_cast<int32_t>(s);
  }
  return -1;
}

std::pair<int32_t, int32_t> TKDBQuerySources::ColumnOf(const TKDBExprToken& node) const {
  if (node.Kind() != nkColumn || node.Name() == "*") return {-1, -1};
  for (size_t s = 0; s < sources_.size(); ++s) {
    // A qualified name looks only in sources with that correlation. An unqualified one resolves to
    // the first source, in the current order, that has a column of that name.
    if (!node.Correlation().empty() && !SameText(sources_[s]->correlation, node.Correlation())) continue;
    const auto& columns = sources_[s]->table->Layout().columns;
    for (size_t c = 0; c < columns.size(); ++c) {
      if (SameText(columns[c].name, node.Name())) return {static_cast<int32_t>(s), static_cast<int32_t>(c)};
    }
  }
  return {-1, -1};
}

TKDBValue* TKDBQuerySources::Lookup(const TKDBExprToken& node) {
  const auto [source, column] = ColumnOf(node);
  if (source < 0) return nullptr;
  Source& found = *sources_[static_cast<size_t>(source)];
  // Marking the column makes Copy refill this value from the cursor on each row the join visits.
  found.used[static_cast<size_t>(column)] = true;
  return &found.row->Value(column);
}

std::vector<int32_t> TKDBQuerySources::WildcardSources(const std::string& correlation) const {
  // "*" shows the tables in the order written.
  std::vector<int32_t> found;
  for (size_t s = 0; s < sources_.size(); ++s) {
    if (correlation.empty() || SameText(sources_[s]->correlation, correlation)) found.push_back(static_cast<int32_t>(s));
  }
  // The join optimizer may have reordered sources_, so the written field restores the FROM order.
  std::sort(found.begin(), found.end(), [&](int32_t a, int32_t b) {
    return sources_[static_cast<size_t>(a)]->written < sources_[static_cast<size_t>(b)]->written;
  });
  return found;
}

std::vector<std::pair<std::string, TKDBTypeDescriptor>> TKDBQuerySources::WildcardColumns(int32_t source) {
  Source& found = *sources_[static_cast<size_t>(source)];
  std::vector<std::pair<std::string, TKDBTypeDescriptor>> columns;
  const auto& stored = found.table->Layout().columns;
  // Every column but the hidden row ID.
  for (size_t c = 1; c < stored.size(); ++c) {
    // Marking the columns makes Copy fill each column the wildcard shows.
    found.used[c] = true;
    columns.emplace_back(stored[c].name, stored[c].type);
  }
  return columns;
}

TKDBValue* TKDBQuerySources::Value(int32_t source, int32_t column) const {
  return &sources_[static_cast<size_t>(source)]->row->Value(column);
}

std::vector<TKDBValue*> TKDBQuerySources::ReadValues() const {
  std::vector<TKDBValue*> values;
  // Values come in the current source order, and in layout column order within each source.
  for (const auto& source : sources_) {
    for (size_t c = 0; c < source->used.size(); ++c) {
      if (source->used[c]) values.push_back(&source->row->Value(static_cast<int32_t>(c)));
    }
  }
  return values;
}

std::vector<int32_t> TKDBQuerySources::Referenced(TKDBExprToken& node) const {
  std::vector<int32_t> found;
  // Each source appears once, in the order its first column reference is met.
  ForEachNode(node, [&](TKDBExprToken& child) {
    const int32_t source = ColumnOf(child).first;
    if (source >= 0 && std::find(found.begin(), found.end(), source) == found.end()) found.push_back(source);
  });
  return found;
}

void TKDBQuerySources::SplitWhere() {
  TKDBExprToken* where = query_.Child(P::kQueryWhere);
  if (where == nullptr) return;
  if (sources_.size() == 1) {
    // One table: the whole condition is its filter.
    sources_[0]->pushed.push_back(-1);
    sources_[0]->filter_texts.push_back(WrittenText(sql_, query_, *where));
    return;
  }
  conjuncts_ = SplitConjuncts(*where);
  for (size_t k = 0; k < conjuncts_.size(); ++k) {
    TKDBExprToken& conjunct = *conjuncts_[k];
    const std::vector<int32_t> refs = Referenced(conjunct);
    const bool outer = std::any_of(refs.begin(), refs.end(),
                                   [&](int32_t s) { return sources_[static_cast<size_t>(s)]->nullable; });
    // A conjunct that references no table, or any outer-joined table, stays residual. It is tested
    // on each complete row in Produce, so it also sees the NULLs that an unmatched outer join
    // supplies.
    if (refs.empty() || outer) {
      residual_.push_back(&conjunct);
      residual_texts_.push_back(WrittenText(sql_, query_, conjunct));
      continue;
    }
    if (refs.size() == 1) {
      Source& source = *sources_[static_cast<size_t>(refs.front())];
      // A one-table conjunct becomes part of that table's cursor filter, recorded by its place k.
      source.pushed.push_back(static_cast<int32_t>(k));
      source.filter_texts.push_back(WrittenText(sql_, query_, conjunct));
      continue;
    }
    // A conjunct over several tables goes to the highest-placed of them, which is visited after
    // the others. Example: t1.a = t3.b attaches to t3.
    Source& latest = *sources_[static_cast<size_t>(*std::max_element(refs.begin(), refs.end()))];
    latest.attached.push_back(&conjunct);
  }
}

void TKDBQuerySources::MakeJoinConditions() {
  const bool outer = std::any_of(sources_.begin(), sources_.end(), [](const auto& source) { return source->nullable; });
  if (outer || sources_.size() < 2) {
    // Outer joins keep their order: each joined table's condition is its ON condition and the WHERE
    // conjuncts that join it.
    for (size_t s = 1; s < sources_.size(); ++s) {
      Source& source = *sources_[s];
      std::vector<TKDBExprToken*> parts;
      if (source.on != nullptr) parts.push_back(source.on);
      parts.insert(parts.end(), source.attached.begin(), source.attached.end());
      for (TKDBExprToken* part : parts) source.condition_texts.push_back(WrittenText(sql_, query_, *part));
      // The parts are moved out of their ON and WHERE places into one AND chain owned by root_.
      if (!parts.empty()) source.condition = &Conjoin(root_, parts);
    }
    return;
  }
  // Inner joins: every conjunct of the ON conditions and the joining WHERE conjuncts is tested when the
  // last of its tables is visited, in the order the optimizer chooses.
  std::vector<TKDBExprToken*> parts;
  for (size_t s = 1; s < sources_.size(); ++s) {
    if (sources_[s]->on != nullptr) {
      // ON conditions are split into conjuncts so the optimizer can place each one on its own.
      for (TKDBExprToken* conjunct : SplitConjuncts(*sources_[s]->on)) parts.push_back(conjunct);
    }
    parts.insert(parts.end(), sources_[s]->attached.begin(), sources_[s]->attached.end());
  }
  std::vector<TKDBJoinTable> tables;
  for (const auto& source : sources_) tables.push_back({source->rows});
  std::vector<TKDBJoinConjunct> described;
  std::vector<std::string> texts;
  for (TKDBExprToken* part : parts) {
    // The optimizer describes each table by its row count, and each conjunct by the tables it
    // references and by whether an index on a given table serves it.
    described.push_back({Referenced(*part), [this, part](int32_t table) { return IndexedFor(*part, table); }});
    texts.push_back(WrittenText(sql_, query_, *part));
  }
  const TKDBJoinOptimizer optimizer(tables, described, query_.Child(P::kQueryJoinOptimizeCosts) != nullptr);
  std::vector<int32_t> order(sources_.size());
  for (size_t s = 0; s < order.size(); ++s) order[s] = static_cast<int32_t>(s);
  // The no-optimize option keeps FROM order. optimizer_ records which case applied, for the plan.
  if (query_.Child(P::kQueryNoJoinOptimize) != nullptr) {
    optimizer_ = kNotOptimized;
  } else {
    const std::vector<int32_t> chosen = optimizer.Optimize();
    // A chosen order equal to the identity order means FROM order was kept.
    optimizer_ = chosen == order ? kAlreadyOptimal : kReordered;
    order = chosen;
  }
  std::vector<std::unique_ptr<Source>> ordered;
  // sources_ is rebuilt in run order, and place 0 drives the join.
  for (const int32_t s : order) ordered.push_back(std::move(sources_[static_cast<size_t>(s)]));
  sources_ = std::move(ordered);
  std::vector<std::vector<TKDBExprToken*>> placed(sources_.size());
  for (size_t k = 0; k < parts.size(); ++k) {
    const int32_t place = optimizer.PlaceOf(order, k);
    // Place 0, the driver, never gets a join condition, so a conjunct placed there becomes
    // residual and is tested on complete rows.
    if (place == 0) {
      residual_.push_back(parts[k]);
      residual_texts_.push_back(texts[k]);
      continue;
    }
    placed[static_cast<size_t>(place)].push_back(parts[k]);
    sources_[static_cast<size_t>(place)]->condition_texts.push_back(texts[k]);
  }
  for (size_t s = 1; s < sources_.size(); ++s) {
    // Each later source gets the AND of its placed conjuncts; a source with none is scanned whole.
    if (!placed[s].empty()) sources_[s]->condition = &Conjoin(root_, placed[s]);
  }
}

bool TKDBQuerySources::IndexedFor(TKDBExprToken& conjunct, int32_t table) const {
  // Returns true only when one side is a plain column of `table`, the other side does not
  // reference `table`, and a non-text index leads with that column in ascending order. Example:
  // t2.x = t1.y with an index on t2(x) qualifies for t2.
  if (conjunct.Kind() != nkBinaryOperator || !IsChainLink(conjunct)) return false;
  const uint8_t op = conjunct.Code();
  if (op != opEqual && op != opLess && op != opLessOrEqual && op != opGreater && op != opGreaterOrEqual) return false;
  for (const size_t side : {kLeftOperand, kRightOperand}) {
    const auto [source, column] = ColumnOf(*conjunct.Child(side));
    if (source != table) continue;
    const std::vector<int32_t> others = Referenced(*conjunct.Child(side == kLeftOperand ? kRightOperand : kLeftOperand));
    // For example, t2.x = t2.y + 1 is rejected because its other side still depends on t2.
    if (std::find(others.begin(), others.end(), table) != others.end()) continue;
    for (const TKDBStoredIndex& index : sources_[static_cast<size_t>(table)]->table->Layout().indexes) {
      if (!index.text && !index.columns.empty() && index.columns.front().column == column &&
          !index.columns.front().descending) {
        return true;
      }
    }
  }
  return false;
}

void TKDBQuerySources::OpenFilters(const std::vector<TKDBValue*>& params) {
  for (auto& held : sources_) {
    Source& source = *held;
    // Every source gets a cursor; only sources with pushed conjuncts also get a filter.
    source.cursor = &TKDBLocalCursor::Open(database_, source.name, true);
    if (source.pushed.empty()) continue;
    // The filter takes ownership of a fresh compile's tree, so its condition does not depend on
    // the run's tree, whose conjuncts may have been moved into join chains.
    TKDBCompiledQuery compiled = compile_();
    TKDBExprTokenPtr tree = std::move(compiled.tree);
    TKDBExprToken& query = *compiled.query;
    TKDBExprToken* condition = query.Child(P::kQueryWhere);
    if (source.pushed.front() >= 0) {
      // The same conjuncts of the filter's own copy of the tree.
      const std::vector<TKDBExprToken*> conjuncts = SplitConjuncts(*condition);
      std::vector<TKDBExprToken*> parts;
      for (const int32_t k : source.pushed) parts.push_back(conjuncts[static_cast<size_t>(k)]);
      condition = &Conjoin(*tree, parts);
    }
    const int32_t handle = source.cursor->AddFilter([&](int32_t given) {
      TKDBQueryFilterSetup setup{source.correlation, outer_, &context_, &query};
      return std::make_unique<TKDBQueryFilter>(given, std::move(tree), *condition, params, false, std::move(setup));
    });
    // The filter's plan lines are kept for AddPlan.
    source.filter_lines = source.cursor->FilterPlan(handle, true);
  }
}

bool TKDBQuerySources::Generate(TKDBExprEvaluator& evaluator, TKDBLocalSessionManager& session,
                                const std::function<bool()>& consume, const std::vector<TKDBValue*>& params) {
  // The evaluator, session and consumer are kept by pointer for Join and Produce, so they must
  // live until Generate returns.
  evaluator_ = &evaluator;
  session_ = &session;
  consume_ = &consume;
  for (auto& source : sources_) {
    if (source->condition != nullptr) evaluator.Bind(*source->condition);
  }
  for (TKDBExprToken* condition : residual_) evaluator.Bind(*condition);
  OpenFilters(params);
  return Join(0);
}

void TKDBQuerySources::Copy(Source& source) {
  for (size_t c = 0; c < source.used.size(); ++c) {
    // The cursor shows the same table as the row, so the layout positions match.
    if (source.used[c]) source.row->Value(static_cast<int32_t>(c)).Assign(source.cursor->Value(static_cast<int32_t>(c)));
  }
}

bool TKDBQuerySources::Produce() {
  // A false progress report stops the whole join. A failed residual condition skips only this row,
  // and true lets the join go on.
  if (!session_->SetProgress(percent_)) return false;
  for (TKDBExprToken* condition : residual_) {
    if (!evaluator_->EvaluateCondition(*condition)) return true;
  }
  return (*consume_)();
}

bool TKDBQuerySources::Join(size_t place) {
  if (place == sources_.size()) return Produce();
  Source& source = *sources_[place];
  TKDBLocalCursor& cursor = *source.cursor;
  if (place == 0) {
    // Progress comes from the driver alone. Example: with 200 rows, the 51st row (read 50) reports
    // 25 percent. A count of 0 is raised to 1 so the division is defined.
    const int64_t total = std::max<int64_t>(cursor.RowCount(), 1);
    int64_t read = 0;
    for (bool on = cursor.First(); on; on = cursor.Next()) {
      percent_ = static_cast<int32_t>(read++ * 100 / total);
      if (!session_->SetProgress(percent_)) return false;
      Copy(source);
      if (!Join(place + 1)) return false;
    }
    return true;
  }
  bool matched = false;
  if (source.condition != nullptr) {
    TKDBAccessOptions options;
    options.use_costs = true;
    const std::string correlation = source.correlation;
    options.own_column = [&correlation](const TKDBExprToken& column) {
      return SameText(column.Correlation(), correlation);
    };
    // The access path turns the join condition into a bitmap of this table's row numbers, using
    // the values already copied from earlier sources. own_column tells this source's columns from
    // other sources' columns by correlation.
    TKDBAccessPath path(*source.table, *source.condition, *evaluator_, *source.row, options);
    path.Prepare();
    TKDBSparseBitmap rows;
    path.Evaluate(rows);
    // The plan shows the path of the first evaluation only.
    if (source.join_lines.empty()) source.join_lines = AccessPlanLines(path.Lines(), true);
    bool found = false;
    for (int32_t row = rows.NextSet(0, found); found; row = rows.NextSet(row, found)) {
      if (!cursor.SetToRowNumber(row)) continue;
      Copy(source);
      matched = true;
      if (!Join(place + 1)) return false;
    }
  } else {
    // Without a condition, every row of this table joins, giving a cross product.
    for (bool on = cursor.First(); on; on = cursor.Next()) {
      if (!session_->SetProgress(percent_)) return false;
      Copy(source);
      matched = true;
      if (!Join(place + 1)) return false;
    }
  }
  // An unmatched LEFT JOIN table still yields one row with its used columns set to NULL. Those
  // NULLs stay until a later Copy overwrites them.
  if (matched || !source.nullable) return true;
  for (size_t c = 0; c < source.used.size(); ++c) {
    if (source.used[c]) source.row->Value(static_cast<int32_t>(c)).SetIsNull(true);
  }
  return Join(place + 1);
}

void TKDBQuerySources::AddPlan(TKDBQueryPlan& plan) const {
  std::vector<const Source*> written;
  for (const auto& source : sources_) written.push_back(source.get());
  // Sources and filters are reported in FROM order. Joins are reported in run order, each one to
  // the source before it.
  std::sort(written.begin(), written.end(), [](const Source* a, const Source* b) { return a->written < b->written; });
  for (const Source* source : written) {
    plan.sources.push_back({source->label, source->correlation, source->rows});
    if (source->filter_lines.empty()) continue;
    std::string condition;
    for (const std::string& text : source->filter_texts) condition += (condition.empty() ? "" : " AND ") + text;
    plan.filters.push_back({source->label, condition, source->filter_lines});
  }
  plan.row_conditions.insert(plan.row_conditions.end(), residual_texts_.begin(), residual_texts_.end());
  if (sources_.size() < 2) return;
  plan.driver = sources_[0]->label;
  for (size_t s = 1; s < sources_.size(); ++s) {
    const Source& source = *sources_[s];
    std::string condition;
    for (const std::string& text : source.condition_texts) condition += (condition.empty() ? "" : " AND ") + text;
    plan.joins.push_back({source.label, sources_[s - 1]->label, JoinKindText(source.join, source.swapped),
                          condition.empty() ? "(none)" : condition, source.join_lines});
  }
  plan.join_optimizer = optimizer_;
  // The join order is listed only when the optimizer changed it.
  if (optimizer_ == kReordered) {
    for (const auto& source : sources_) plan.join_order.push_back(source->label);
  }
}

}  // namespace kdb
