#include "query/kdbqueryrun.h"

#include <algorithm>
#include <utility>

#include "cursors/kdblocalcursor.h"
#include "frame/kdbstring.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "query/kdbqueryeval.h"
#include "query/kdbqueryfilter.h"
#include "query/kdbquerygroup.h"
#include "sql/kdbexprtyper.h"
#include "sql/kdbparser.h"
#include "tables/kdbtablemgr.h"
#include "types/kdbparams.h"

namespace kdb {

namespace {

using P = TKDBExprParser;

// Keeps the session's progress level for the length of a run.
class TProgressScope {
 public:
  explicit TProgressScope(TKDBLocalSessionManager& session) : session_(session) { session_.BeginProgress(); }
  ~TProgressScope() { session_.EndProgress(); }
  TProgressScope(const TProgressScope&) = delete;
  TProgressScope& operator=(const TProgressScope&) = delete;

 private:
  TKDBLocalSessionManager& session_;
};

// Closes a cursor the run opened for itself.
class TCursorScope {
 public:
  explicit TCursorScope(TKDBLocalCursor& cursor) : cursor_(cursor) {}
  ~TCursorScope() { TKDBLocalCursor::Close(cursor_); }
  TCursorScope(const TCursorScope&) = delete;
  TCursorScope& operator=(const TCursorScope&) = delete;

 private:
  TKDBLocalCursor& cursor_;
};

void EvaluateNode(TKDBExprEvaluator& evaluator, TKDBExprToken& node) {
  if (node.Kind() != nkConstant) evaluator.Evaluate(node);
}

}  // namespace

int32_t LayoutColumnOf(const TKDBTableStorageLayout& layout, const TKDBExprToken& node) {
  if (node.Kind() != nkColumn || IsWildcardColumn(node)) return -1;
  for (size_t c = 0; c < layout.columns.size(); ++c) {
    if (SameText(layout.columns[c].name, node.Name())) return static_cast<int32_t>(c);
  }
  return -1;
}

bool TKDBQueryManager::Run::Aggregates(const TKDBExprToken& query) {
  bool any = false;
  const TKDBExprToken* list = query.Child(P::kQuerySelectList);
  for (size_t i = 0; list != nullptr && i < list->ChildCount(); ++i) {
    TKDBExprToken* expression = list->Child(i)->Child(kItemExpression);
    any = any || TKDBQueryGroups::CollectAggregates(*expression, nullptr);
  }
  if (TKDBExprToken* having = query.Child(P::kQueryHaving)) any = any || TKDBQueryGroups::CollectAggregates(*having, nullptr);
  return any;
}

TKDBQueryManager::Run::Run(TKDBQueryManager& owner, const TKDBParamValues& params)
    : owner_(owner), query_(*owner.query_) {
  for (int32_t i = 0; i < params.Count(); ++i) params_.push_back(&params[i]);
  if (const TKDBExprToken* from = query_.Child(P::kQueryFrom)) {
    source_ = from->Child(0);
    table_ = &owner_.database_.OpenTable(source_->Name());
    for (const TKDBStoredColumn& column : table_->Layout().columns) {
      row_.push_back(std::make_unique<TKDBContainedValue>(column.type));
    }
    used_.assign(row_.size(), false);
  }
  evaluator_ = std::make_unique<TKDBQueryEvaluator>([this](const std::string& name) { return Lookup(name); }, params_);
}

TKDBQueryManager::Run::~Run() = default;

TKDBValue* TKDBQueryManager::Run::Lookup(const std::string& name) {
  if (table_ == nullptr) return nullptr;
  const auto& columns = table_->Layout().columns;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (!SameText(columns[c].name, name)) continue;
    used_[c] = true;
    return row_[c].get();
  }
  return nullptr;
}

void TKDBQueryManager::Run::MakeOutputs(std::vector<TKDBResultColumn>& columns) {
  TKDBExprToken* list = query_.Child(P::kQuerySelectList);
  for (size_t i = 0; list != nullptr && i < list->ChildCount(); ++i) {
    TKDBExprToken& item = *list->Child(i);
    TKDBExprToken* expression = item.Child(kItemExpression);
    if (IsWildcardColumn(*expression)) {
      const auto& stored = table_->Layout().columns;
      // Every column but the hidden row ID.
      for (size_t c = 1; c < stored.size(); ++c) {
        used_[c] = true;
        outputs_.push_back({nullptr, static_cast<int32_t>(c)});
        columns.push_back({stored[c].name, stored[c].type});
      }
      continue;
    }
    outputs_.push_back({expression, -1});
    columns.push_back({item.Correlation(), NodeTypeDescriptor(*expression)});
  }
}

std::vector<TKDBResultOrder> TKDBQueryManager::Run::MakeOrder(std::vector<TKDBResultColumn>& columns) {
  std::vector<TKDBResultOrder> order;
  const TKDBExprToken* list = query_.Child(P::kQueryOrderBy);
  for (size_t i = 0; list != nullptr && i < list->ChildCount(); ++i) {
    const TKDBExprToken& item = *list->Child(i);
    TKDBExprToken* expression = item.Child(kItemExpression);
    const size_t selected = outputs_.size();
    int32_t found = -1;
    for (size_t o = 0; o < selected && found < 0 && expression->Kind() == nkColumn; ++o) {
      const Output& output = outputs_[o];
      // An alias of the select list, or the same column of the source.
      const bool alias = output.expression != nullptr && expression->Correlation().empty() &&
                         SameText(columns[o].name, expression->Name());
      const int32_t column = table_ != nullptr ? LayoutColumnOf(table_->Layout(), *expression) : -1;
      const bool same_column =
          column >= 0 && (output.column == column ||
                          (output.expression != nullptr && table_ != nullptr &&
                           LayoutColumnOf(table_->Layout(), *output.expression) == column));
      if (alias || same_column) found = static_cast<int32_t>(o);
    }
    if (found < 0) {
      // An expression the select list does not give: a column of its own.
      found = static_cast<int32_t>(outputs_.size());
      outputs_.push_back({expression, -1});
      columns.push_back({"", NodeTypeDescriptor(*expression)});
    }
    order.push_back({found, item.Code() == ccDescending});
  }
  return order;
}

TKDBLocalCursor& TKDBQueryManager::Run::Fill() {
  std::vector<TKDBResultColumn> columns;
  MakeOutputs(columns);
  const std::vector<TKDBResultOrder> order = MakeOrder(columns);
  std::vector<TKDBExprToken*> aggregates;
  for (const Output& output : outputs_) {
    if (output.expression == nullptr) continue;
    evaluator_->Bind(*output.expression);
    TKDBQueryGroups::CollectAggregates(*output.expression, &aggregates);
  }
  TKDBExprToken* having = query_.Child(P::kQueryHaving);
  if (having != nullptr) {
    evaluator_->Bind(*having);
    TKDBQueryGroups::CollectAggregates(*having, &aggregates);
  }
  std::vector<TKDBExprToken*> keys;
  if (const TKDBExprToken* group_by = query_.Child(P::kQueryGroupBy)) {
    for (size_t i = 0; i < group_by->ChildCount(); ++i) {
      keys.push_back(group_by->Child(i)->Child(kItemExpression));
      evaluator_->Bind(*keys.back());
    }
  }
  if (!keys.empty() || !aggregates.empty()) {
    std::vector<TKDBValue*> kept;
    for (size_t c = 0; c < row_.size(); ++c) {
      if (used_[c]) kept.push_back(row_[c].get());
    }
    groups_ = std::make_unique<TKDBQueryGroups>(*evaluator_, std::move(keys), std::move(aggregates), std::move(kept));
    evaluator_->SetGroups(groups_.get());
  }
  const TKDBExprToken* quantifier = query_.Child(P::kQueryQuantifier);
  result_ = std::make_shared<TKDBQueryResultTableManager>(
      owner_.database_, columns, quantifier != nullptr && quantifier->Code() == ccDistinct, order);
  {
    TProgressScope progress(owner_.database_.Session());
    Scan();
    if (groups_ != nullptr) {
      for (int64_t g = 0; g < groups_->Count() && !aborted_; ++g) {
        groups_->Select(g);
        if (having != nullptr && !evaluator_->EvaluateCondition(*having)) continue;
        Emit();
      }
    }
  }
  KeepRange();
  TKDBLocalCursor& cursor = result_->OpenCursor();
  cursor.Attach(result_);
  return cursor;
}

void TKDBQueryManager::Run::Scan() {
  TKDBLocalSessionManager& session = owner_.database_.Session();
  if (source_ == nullptr) {
    // No FROM: one row of the expressions.
    if (groups_ != nullptr) {
      groups_->Accumulate();
    } else {
      Emit();
    }
    return;
  }
  TKDBLocalCursor& cursor = TKDBLocalCursor::Open(owner_.database_, source_->Name(), true);
  TCursorScope closing(cursor);
  if (query_.Child(P::kQueryWhere) != nullptr) {
    TKDBExprTokenPtr tree = owner_.compile_();
    TKDBExprToken& condition = *tree->Child(P::kSelectQuery)->Child(P::kQueryWhere);
    const int32_t handle = cursor.AddFilter([&](int32_t given) {
      return std::make_unique<TKDBQueryFilter>(given, std::move(tree), condition, params_, false);
    });
    owner_.filter_lines_ = cursor.FilterPlan(handle, true);
  }
  const int64_t total = std::max<int64_t>(cursor.RowCount(), 1);
  int64_t read = 0;
  for (bool on = cursor.First(); on; on = cursor.Next()) {
    if (!session.SetProgress(static_cast<int32_t>(read * 100 / total))) {
      aborted_ = true;
      return;
    }
    ++read;
    for (size_t c = 0; c < row_.size(); ++c) {
      if (used_[c]) row_[c]->Assign(cursor.Value(static_cast<int32_t>(c)));
    }
    if (groups_ != nullptr) {
      groups_->Accumulate();
    } else {
      Emit();
    }
  }
}

void TKDBQueryManager::Run::Emit() {
  for (size_t i = 0; i < outputs_.size(); ++i) {
    const Output& output = outputs_[i];
    TKDBValue& value = result_->Value(static_cast<int32_t>(i));
    if (output.expression == nullptr) {
      value.Assign(*row_[static_cast<size_t>(output.column)]);
      continue;
    }
    EvaluateNode(*evaluator_, *output.expression);
    value.Assign(*output.expression->Value());
  }
  if (result_->Insert()) ++rows_;
}

void TKDBQueryManager::Run::KeepRange() {
  const TKDBExprToken* range = query_.Child(P::kQueryRange);
  if (range == nullptr) return;
  int64_t bounds[2] = {1, rows_};
  for (size_t i = 0; i < 2; ++i) {
    TKDBExprToken* given = range->Child(i);
    if (given == nullptr) continue;
    evaluator_->Bind(*given);
    EvaluateNode(*evaluator_, *given);
    if (!given->Value()->GetIsNull()) bounds[i] = given->Value()->AsBigInt();
  }
  result_->KeepRange(bounds[0], bounds[1]);
  rows_ = std::max<int64_t>(0, std::min(bounds[1], rows_) - std::max<int64_t>(bounds[0], 1) + 1);
}

}  // namespace kdb
