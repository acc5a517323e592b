/*
 * Compiles filter texts against a table's layout and keeps, for one cursor, the bitmap of rows
 * that pass every active filter. Each expression filter compiles once in Prepare, builds a fresh
 * access path on each Evaluate to fill its own row bitmap, and updates single rows through
 * Recheck. TKDBLocalFilters owns the filters and hands out increasing handles. After any change to
 * a filter's activity or rows, it calls Combine, which intersects the active filters' bitmaps into
 * passing_.
 */
#include "cursors/kdbcursorfilters.h"

#include <algorithm>
#include <utility>

#include "frame/kdberror.h"
#include "sql/kdbevaluator.h"
#include "sql/kdbexpr.h"
#include "tables/kdbrowexpr.h"
#include "tables/kdbtablemgr.h"
#include "types/kdbrefvalue.h"

namespace kdb {

namespace {

// Filters read the row only: no parameters, no sub-queries.
constexpr TKDBParseFlags kFilterFlags = cfStatementDefault & ~cfDynamicParams & ~cfQuery;

[[noreturn]] void RaiseFilter(const std::string& reason) { RaiseError(emFilter, {reason}); }

// The filter's text as compiled: described as a "filter expression" in the compiler's messages.
class TKDBFilterExpr : public TKDBCompiledExpr {
 public:
  // The compiler parses it as an expression with the filter flags.
  explicit TKDBFilterExpr(const std::string& text) : TKDBCompiledExpr(text, xkExpression, kFilterFlags) {}
  std::string Description() const override { return "filter expression"; }
};

}  // namespace

// The filter text compiled against one manager's layout, its column references bound to the row
// values the access path reads rows into.
class TKDBExprFilter::Compiled {
 public:
  // Members initialise in declaration order, so layout_, a copy of the manager's layout, exists
  // before scope_ uses it.
  Compiled(TKDBTableManager& table, const std::string& text)
      : layout_(table.Layout()), scope_(layout_), row_(table.NewValues()), expr_(text), evaluator_(*this) {
    expr_.SetScope(&scope_);
  }

  void Compile() {
    expr_.Compile();
    // Binding must follow compiling; it turns column references into references into row_.
    evaluator_.Bind(*expr_.Tree());
  }
  TKDBExprToken& Tree() { return *expr_.Tree(); }
  TKDBExprEvaluator& Evaluator() { return evaluator_; }
  TKDBRowsetRowValues& Row() { return *row_; }

  // Null until the first Evaluate, which replaces it each time.
  std::unique_ptr<TKDBAccessPath> path;

 private:
  class RowEvaluator : public TKDBExprEvaluator {
   public:
    explicit RowEvaluator(Compiled& owner) : TKDBExprEvaluator(true), owner_(owner) {}
    std::unique_ptr<TKDBValue> BindReference(TKDBExprToken& node) override {
      const int32_t column = owner_.scope_.ColumnIndex(node.Name());
      if (column < 0) return TKDBExprEvaluator::BindReference(node);
      // A name the scope resolves reads straight from row_, so reading a row into row_ changes
      // what the tree sees; other names use the base binding.
      return std::make_unique<TKDBReferenceValue>(&owner_.row_->Value(column));
    }

   private:
    Compiled& owner_;
  };

  const TKDBTableStorageLayout layout_;
  TKDBRowScope scope_;
  std::unique_ptr<TKDBRowsetRowValues> row_;
  TKDBFilterExpr expr_;
  RowEvaluator evaluator_;
};

// ----- Expression filters -----

TKDBExprFilter::TKDBExprFilter(int32_t handle, std::string text, TKDBAccessOptions options)
    : TKDBLocalFilter(handle), text_(std::move(text)), options_(options) {}

TKDBExprFilter::~TKDBExprFilter() = default;

void TKDBExprFilter::Prepare(TKDBTableManager& table) {
  auto compiled = std::make_unique<Compiled>(table, text_);
  try {
    compiled->Compile();
  } catch (const EKDBException& error) {
    // Compile errors are reported as filter errors with the compiler's message.
    RaiseFilter(error.ErrorMessage());
  }
  const TKDBValue* result = compiled->Tree().Value();
  if (result == nullptr || result->DataType() != TypeBoolean) RaiseFilter("The filter expression must be a condition");
  // compiled_ is replaced only after every check passes, so a failing Prepare keeps the previous
  // compilation.
  compiled_ = std::move(compiled);
}

void TKDBExprFilter::Evaluate(TKDBTableManager& table) {
  Compiled& compiled = *compiled_;
  // A new path on every Evaluate collects index rows from the table as it is now.
  compiled.path = std::make_unique<TKDBAccessPath>(table, compiled.Tree(), compiled.Evaluator(), compiled.Row(), options_);
  compiled.path->Prepare();
  compiled.path->Evaluate(rows_);
}

void TKDBExprFilter::Recheck(TKDBTableManager& table, int32_t row) {
  // Nothing to recheck before the first Evaluate.
  if (!compiled_->path) return;
  // A row that cannot be read, or no longer satisfies the condition, leaves the filter's rows.
  if (table.ReadRow(row, compiled_->Row()) && compiled_->path->Holds()) {
    rows_.Set(row);
  } else {
    rows_.Clear(row);
  }
}

std::vector<std::string> TKDBExprFilter::Plan(bool show_costs) const {
  if (!compiled_ || !compiled_->path) return {};
  return AccessPlanLines(compiled_->path->Lines(), show_costs);
}

// ----- The cursor's filters -----

TKDBLocalFilters::TKDBLocalFilters() = default;
TKDBLocalFilters::~TKDBLocalFilters() = default;

int32_t TKDBLocalFilters::Create(TKDBTableManager& table, const std::string& text, TKDBAccessOptions options) {
  // The filter is prepared but neither evaluated nor active. If Prepare throws, nothing is stored
  // and the handle is not used up.
  auto filter = std::make_unique<TKDBExprFilter>(next_handle_, text, options);
  filter->Prepare(table);
  filters_.push_back(std::move(filter));
  return next_handle_++;
}

int32_t TKDBLocalFilters::AddActive(TKDBTableManager& table,
                                    const std::function<std::unique_ptr<TKDBLocalFilter>(int32_t handle)>& make) {
  // make receives the handle the filter will have; the handle advances only after Prepare and
  // Evaluate succeed.
  std::unique_ptr<TKDBLocalFilter> filter = make(next_handle_);
  filter->Prepare(table);
  filter->Evaluate(table);
  filter->SetActive(true);
  filters_.push_back(std::move(filter));
  Combine();
  return next_handle_++;
}

bool TKDBLocalFilters::Admit(const TKDBRowsetRowValues& values) const {
  // Every held filter's Admits must accept the values; with no filters this is true.
  return std::all_of(filters_.begin(), filters_.end(), [&](const auto& filter) { return filter->Admits(values); });
}

TKDBLocalFilter& TKDBLocalFilters::Find(int32_t handle) const {
  for (const auto& filter : filters_) {
    if (filter->Handle() == handle) return *filter;
  }
  RaiseFilter("Filter not found");
}

void TKDBLocalFilters::Drop(int32_t handle) {
  TKDBLocalFilter* filter = &Find(handle);
  // Erases by identity, using the pointer Find returned.
  filters_.erase(std::find_if(filters_.begin(), filters_.end(), [&](const auto& held) { return held.get() == filter; }));
  Combine();
}

void TKDBLocalFilters::Activate(TKDBTableManager& table, int32_t handle) {
  TKDBLocalFilter& filter = Find(handle);
  filter.Evaluate(table);
  filter.SetActive(true);
  Combine();
}

void TKDBLocalFilters::Deactivate(int32_t handle) {
  Find(handle).SetActive(false);
  Combine();
}

std::vector<std::string> TKDBLocalFilters::Plan(int32_t handle, bool show_costs) const {
  const TKDBLocalFilter& filter = Find(handle);
  return filter.Active() ? filter.Plan(show_costs) : std::vector<std::string>{};
}

void TKDBLocalFilters::Recheck(TKDBTableManager& table, int32_t row) {
  // With nothing active there is no bitmap to keep up to date.
  if (!any_active_) return;
  for (const auto& filter : filters_) {
    if (filter->Active()) filter->Recheck(table, row);
  }
  Combine();
}

void TKDBLocalFilters::Reevaluate(TKDBTableManager& table, bool prepare) {
  for (const auto& filter : filters_) {
    if (prepare) filter->Prepare(table);
    // With prepare set, every filter is recompiled; only active ones are evaluated.
    if (filter->Active()) filter->Evaluate(table);
  }
  Combine();
}

void TKDBLocalFilters::Combine() {
  any_active_ = false;
  passing_.ClearAll();
  for (const auto& filter : filters_) {
    if (!filter->Active()) continue;
    // The first active filter's rows are copied and later ones intersected; with none active,
    // passing_ stays empty and any_active_ false.
    if (any_active_) {
      passing_.And(filter->Rows());
    } else {
      passing_.Assign(filter->Rows());
    }
    any_active_ = true;
  }
}

}  // namespace kdb
