/*
 * Turns a query's WHERE condition into a cursor filter over one table. The constructor copies the
 * parameter values. Prepare makes a row buffer and an evaluator whose lookup reads that buffer for
 * the table's own columns and hands other references to the setup's outer lookup, then binds the
 * condition. Evaluate builds a cost-using access path that collects matching rows. Recheck
 * re-tests one row through that path and Plan reports its lines. Admits tests a row's values
 * directly. Prepare must come first; Recheck and Plan do nothing until Evaluate has run.
 */
#include "query/kdbqueryfilter.h"

#include <utility>

#include "frame/kdbstring.h"
#include "query/kdbqueryeval.h"
#include "sql/kdbexprtoken.h"
#include "tables/kdbtablemgr.h"

namespace kdb {

TKDBQueryFilter::TKDBQueryFilter(int32_t handle, std::unique_ptr<TKDBExprToken> tree, TKDBExprToken& condition,
                                 const std::vector<TKDBValue*>& params, bool constrains, TKDBQueryFilterSetup setup)
    : TKDBLocalFilter(handle),
      tree_(std::move(tree)),
      condition_(condition),
      constrains_(constrains),
      setup_(std::move(setup)) {
  for (const TKDBValue* param : params) {
    // Each copy takes its parameter's type, so the filter keeps the values as they were at this
    // moment.
    params_.push_back(std::make_unique<TKDBContainedValue>(param->Type()));
    params_.back()->Assign(*param);
  }
}

TKDBQueryFilter::~TKDBQueryFilter() = default;

void TKDBQueryFilter::Prepare(TKDBTableManager& table) {
  // Drops a path built over an earlier row buffer, so Recheck and Plan wait for the next Evaluate.
  path_.reset();
  row_ = table.NewValues();
  const TKDBTableStorageLayout& layout = table.Layout();
  std::vector<TKDBValue*> params;
  for (const auto& param : params_) params.push_back(param.get());
  evaluator_ = std::make_unique<TKDBQueryEvaluator>(
      [this, &layout](const TKDBExprToken& column) -> TKDBValue* {
        // With no outer lookup, a reference to another correlation name finds no value.
        if (!Own(column)) return setup_.outer ? setup_.outer(column) : nullptr;
        for (size_t c = 0; c < layout.columns.size(); ++c) {
          // A column's place in the layout is also its place in the row buffer.
          if (SameText(layout.columns[c].name, column.Name())) return &row_->Value(static_cast<int32_t>(c));
        }
        return nullptr;
      },
      std::move(params), setup_.context, setup_.home);
  evaluator_->Bind(condition_);
}

bool TKDBQueryFilter::Own(const TKDBExprToken& column) const {
  // An unqualified reference, or a setup with no correlation name, always reads the table's row.
  return column.Correlation().empty() || setup_.correlation.empty() || SameText(column.Correlation(), setup_.correlation);
}

void TKDBQueryFilter::Evaluate(TKDBTableManager& table) {
  TKDBAccessOptions options;
  options.use_costs = true;
  options.own_column = [this](const TKDBExprToken& column) { return Own(column); };
  path_ = std::make_unique<TKDBAccessPath>(table, condition_, *evaluator_, *row_, options);
  path_->Prepare();
  path_->Evaluate(rows_);
}

void TKDBQueryFilter::Recheck(TKDBTableManager& table, int32_t row) {
  if (path_ == nullptr) return;
  if (table.ReadRow(row, *row_) && path_->Holds()) {
    rows_.Set(row);
  } else {
    rows_.Clear(row);
  }
}

std::vector<std::string> TKDBQueryFilter::Plan(bool show_costs) const {
  if (path_ == nullptr) return {};
  return AccessPlanLines(path_->Lines(), show_costs);
}

bool TKDBQueryFilter::Admits(const TKDBRowsetRowValues& values) {
  // A filter that does not constrain, or one that is not yet prepared, admits every row.
  if (!constrains_ || row_ == nullptr) return true;
  for (int32_t c = 0; c < row_->Count(); ++c) row_->Value(c).Assign(values.Value(c));
  return evaluator_->EvaluateCondition(condition_);
}

}  // namespace kdb
