// The filters of a local cursor.
//
// TKDBLocalFilters holds a cursor's filters by handle (1, 2, ... in the order created). A filter is
// created inactive; activating it finds the rows that pass it (TKDBAccessPath: through indexes where
// they can answer, row by row otherwise) and keeps their row numbers in a bitmap. The cursor shows only
// rows that every active filter passes (Passing()). A row the cursor inserts or updates is tested
// again (Recheck); Refresh evaluates the active filters anew so that other sessions' changes count.
//
// TKDBExprFilter is a filter from an expression over the cursor's columns, compiled as a "filter
// expression" against the table's layout when created and again for a table manager made anew.
//
// Errors: 1001 "A filter error occurred (%s)" with the compiler's message for text that does not
// compile or is not a condition, and with "Filter not found" for a handle the cursor does not hold.
// Not thread-safe: the cursor's session uses them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cursors/kdbaccesspath.h"
#include "frame/kdbcommon/kdbsparsebitmap.h"

namespace kdb {

class TKDBRowsetRowValues;
class TKDBTableManager;

class TKDBLocalFilter {
 public:
  explicit TKDBLocalFilter(int32_t handle) : handle_(handle) {}
  virtual ~TKDBLocalFilter() = default;
  TKDBLocalFilter(const TKDBLocalFilter&) = delete;
  TKDBLocalFilter& operator=(const TKDBLocalFilter&) = delete;

  int32_t Handle() const { return handle_; }
  bool Active() const { return active_; }
  void SetActive(bool active) { active_ = active; }
  // The rows found by the last Evaluate.
  const TKDBSparseBitmap& Rows() const { return rows_; }

  // Made ready for the table's manager `table` (again after the manager was made anew).
  virtual void Prepare(TKDBTableManager& table) = 0;
  // Finds the rows that pass. requires: Prepare; the table's read lock.
  virtual void Evaluate(TKDBTableManager& table) = 0;
  // Whether live row `row` passes (its bit is updated to say so). requires: Evaluate.
  virtual void Recheck(TKDBTableManager& table, int32_t row) = 0;
  // The plan lines of the last Evaluate.
  virtual std::vector<std::string> Plan(bool show_costs) const = 0;
  // Whether a row with `values` (to be inserted or stored) may be written through the cursor: false
  // when the filter constrains the cursor and the row fails it. requires: Prepare.
  virtual bool Admits(const TKDBRowsetRowValues& values) { (void)values; return true; }

 protected:
  TKDBSparseBitmap rows_;

 private:
  int32_t handle_;
  bool active_ = false;
};

class TKDBExprFilter : public TKDBLocalFilter {
 public:
  TKDBExprFilter(int32_t handle, std::string text, TKDBAccessOptions options);
  ~TKDBExprFilter() override;

  const std::string& Text() const { return text_; }
  void Prepare(TKDBTableManager& table) override;
  void Evaluate(TKDBTableManager& table) override;
  void Recheck(TKDBTableManager& table, int32_t row) override;
  std::vector<std::string> Plan(bool show_costs) const override;

 private:
  class Compiled;

  std::string text_;
  TKDBAccessOptions options_;
  std::unique_ptr<Compiled> compiled_;
};

class TKDBLocalFilters {
 public:
  TKDBLocalFilters();
  ~TKDBLocalFilters();

  // A new inactive expression filter compiled for `table`; returns its handle.
  int32_t Create(TKDBTableManager& table, const std::string& text, TKDBAccessOptions options);
  // A filter made by `make` (given the new handle), prepared for `table`, evaluated and active;
  // returns its handle. requires: the table's read lock.
  int32_t AddActive(TKDBTableManager& table,
                    const std::function<std::unique_ptr<TKDBLocalFilter>(int32_t handle)>& make);
  void Drop(int32_t handle);
  // Evaluates the filter and makes it count. requires: the table's read lock.
  void Activate(TKDBTableManager& table, int32_t handle);
  void Deactivate(int32_t handle);
  // The plan lines of an active filter's last evaluation (none for an inactive one).
  std::vector<std::string> Plan(int32_t handle, bool show_costs) const;

  // The rows every active filter passes; null when none is active.
  const TKDBSparseBitmap* Passing() const { return any_active_ ? &passing_ : nullptr; }
  // Whether every filter admits a row with `values` about to be written (see TKDBLocalFilter::Admits).
  bool Admit(const TKDBRowsetRowValues& values) const;
  // After the cursor wrote row `row`. requires: the table's read lock.
  void Recheck(TKDBTableManager& table, int32_t row);
  // Every active filter evaluated again; with `prepare` compiled again first for a manager made anew.
  // requires: the table's read lock.
  void Reevaluate(TKDBTableManager& table, bool prepare);

 private:
  TKDBLocalFilter& Find(int32_t handle) const;
  void Combine();

  std::vector<std::unique_ptr<TKDBLocalFilter>> filters_;
  int32_t next_handle_ = 1;
  TKDBSparseBitmap passing_;
  bool any_active_ = false;
};

}  // namespace kdb
