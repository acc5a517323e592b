/*
 * Runs a chain of set-operation members and merges their rows in memory. Member compiles the head
 * anew, walks to one member, runs it through TKDBQueryRun and copies each streamed row into values
 * it owns. Combine folds the members from left to right: it appends for UNION ALL, and for any
 * other operation it sorts both sides into distinct rows with counts and merges them. Fill writes
 * the combined rows into a result table ordered by the head's ORDER BY and cut to its RANGE.
 * Stream hands the rows straight to the sink when the head has neither; otherwise it reads them
 * back through Fill's cursor.
 */
#include "query/kdbquerysetrun.h"

#include <algorithm>
#include <utility>

#include "cursors/kdblocalcursor.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "query/kdbqueryresult.h"
#include "sql/kdbparser.h"
#include "types/kdbvalueorder.h"

namespace kdb {

namespace {

using P = TKDBExprParser;
using TRow = std::vector<std::unique_ptr<TKDBValue>>;

// The member at `place` of the chain that starts at `head` (0: the head); null past its end.
TKDBExprToken* MemberAt(TKDBExprToken& head, size_t place) {
  TKDBExprToken* member = &head;
  for (size_t i = 0; i < place && member != nullptr; ++i) {
    TKDBExprToken* operation = member->Child(P::kQuerySetOperation);
    member = operation != nullptr ? operation->Child(kSetOperationQuery) : nullptr;
  }
  return member;
}

// Orders whole rows, NULL equal to NULL and below every value.
int CompareRows(const TRow& left, const TRow& right) {
  for (size_t c = 0; c < left.size() && c < right.size(); ++c) {
    // A comparison that yields no result counts as equal. Rows of different lengths compare only
    // on their common columns.
    const int order = CompareOperands(*left[c], *right[c], false).value_or(0);
    if (order != 0) return order;
  }
  return 0;
}

// The rows in order, each distinct row once with its count.
std::vector<std::pair<TRow, int64_t>> Counted(std::vector<TRow> rows) {
  // Sorting puts equal rows next to each other, so one pass against the last group finds every
  // duplicate. The stable sort makes the first of equal rows the one kept. Example: rows b, a, b
  // become (a, 1), (b, 2).
  std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) { return CompareRows(a, b) < 0; });
  std::vector<std::pair<TRow, int64_t>> counted;
  for (TRow& row : rows) {
    if (!counted.empty() && CompareRows(counted.back().first, row) == 0) {
      ++counted.back().second;
    } else {
      counted.emplace_back(std::move(row), 1);
    }
  }
  return counted;
}

// How many copies of a row the operation keeps, given its counts on the left and the right.
int64_t Kept(uint8_t operation, int64_t left, int64_t right) {
  // Example: with a left count of 3 and a right count of 1, EXCEPT ALL keeps 2, INTERSECT ALL 1,
  // EXCEPT 0 and INTERSECT 1. A row found only on the right (left 0) is kept only by UNION.
  switch (operation) {
    case ccUnion: return 1;
    case ccExcept: return left > 0 && right == 0 ? 1 : 0;
    case ccExceptAll: return std::max<int64_t>(0, left - right);
    case ccIntersect: return left > 0 && right > 0 ? 1 : 0;
    default: return std::min(left, right);  // INTERSECT ALL
  }
}

TRow CopyRow(const TRow& row) {
  TRow copy;
  for (const auto& value : row) {
    copy.push_back(std::make_unique<TKDBContainedValue>(value->Type()));
    copy.back()->Assign(*value);
  }
  return copy;
}

// Combines two sides by the operation (not UNION ALL).
std::vector<TRow> Apply(uint8_t operation, std::vector<TRow> left, std::vector<TRow> right) {
  auto lefts = Counted(std::move(left));
  auto rights = Counted(std::move(right));
  std::vector<TRow> combined;
  size_t l = 0;
  size_t r = 0;
  // Merges the two sorted, counted lists: an order of -1 means the row is only on the left, 1 only
  // on the right, and 0 on both. An exhausted side forces the order toward the other, so each
  // index is read only while it is in range.
  while (l < lefts.size() || r < rights.size()) {
    int order = 0;
    if (l == lefts.size()) {
      order = 1;
    } else if (r == rights.size()) {
      order = -1;
    } else {
      order = CompareRows(lefts[l].first, rights[r].first);
    }
    // Example for EXCEPT ALL, with left {a:2, b:1} and right {b:3, c:1}: a gives 2 copies, b gives
    // max(0, 1-3) = 0 and c gives 0, so the result is a, a.
    const int64_t on_left = order <= 0 ? lefts[l].second : 0;
    const int64_t on_right = order >= 0 ? rights[r].second : 0;
    const TRow& row = order <= 0 ? lefts[l].first : rights[r].first;
    for (int64_t n = Kept(operation, on_left, on_right); n > 0; --n) combined.push_back(CopyRow(row));
    if (order <= 0) ++l;
    if (order >= 0) ++r;
  }
  return combined;
}

}  // namespace

TKDBQuerySetRun::TKDBQuerySetRun(const TKDBQueryContext& context, TKDBCompileQuery compile,
                                 std::vector<TKDBValue*> params, TKDBQueryEvaluator::TColumnLookup outer)
    : context_(context), compile_(std::move(compile)), params_(std::move(params)), outer_(std::move(outer)) {}

TKDBQuerySetRun::~TKDBQuerySetRun() = default;

std::vector<TRow> TKDBQuerySetRun::Member(size_t place) {
  // The head is compiled anew and the returned query is moved to the member at `place`, so each
  // member's run works on a tree of its own.
  const TKDBCompileQuery compile = [this, place] {
    TKDBCompiledQuery compiled = compile_();
    compiled.query = MemberAt(*compiled.query, place);
    return compiled;
  };
  TKDBQueryRun run(context_, compile, params_, outer_);
  run.AsMember();
  std::vector<TRow> rows;
  run.Stream([&](const std::vector<TKDBValue*>& values) {
    TRow row;
    for (const TKDBValue* value : values) {
      // The streamed values belong to the member's run, which ends with this method, so each value
      // is copied into one of its own type.
      row.push_back(std::make_unique<TKDBContainedValue>(value->Type()));
      row.back()->Assign(*value);
    }
    rows.push_back(std::move(row));
    return true;
  });
  aborted_ = aborted_ || run.Aborted();
  if (place == 0) columns_ = run.Columns();
  return rows;
}

void TKDBQuerySetRun::Combine() {
  TKDBCompiledQuery head = compile_();
  kept_ = Member(0);
  // Members fold from left to right, so A UNION B EXCEPT C is (A UNION B) EXCEPT C. The operation
  // between places place-1 and place is read from member place-1. The loop ends at the first
  // member without an operation, or on an abort.
  for (size_t place = 1; !aborted_; ++place) {
    const TKDBExprToken* member = MemberAt(*head.query, place - 1);
    const TKDBExprToken* operation = member != nullptr ? member->Child(P::kQuerySetOperation) : nullptr;
    if (operation == nullptr) break;
    std::vector<TRow> right = Member(place);
    // UNION ALL appends the right rows unsorted and keeps duplicates. Every other operation
    // replaces kept_ with Apply's sorted result.
    if (operation->Code() == ccUnionAll) {
      for (TRow& row : right) kept_.push_back(std::move(row));
    } else {
      kept_ = Apply(operation->Code(), std::move(kept_), std::move(right));
    }
  }
}

TKDBLocalCursor& TKDBQuerySetRun::Fill() {
  Combine();
  TKDBCompiledQuery head = compile_();
  // The chain's ORDER BY names its result columns.
  std::vector<TKDBResultOrder> order;
  // Each item is resolved first by OrderByPosition. Only a plain column reference then falls back
  // to a name match against the result columns, and the first match wins.
  const TKDBExprToken* order_by = head.query->Child(P::kQueryOrderBy);
  for (size_t i = 0; order_by != nullptr && i < order_by->ChildCount(); ++i) {
    const TKDBExprToken& item = *order_by->Child(i);
    const TKDBExprToken& named = *item.Child(kItemExpression);
    int32_t found = OrderByPosition(named, columns_.size());
    for (size_t c = 0; c < columns_.size() && found < 0 && named.Kind() == nkColumn; ++c) {
      if (SameText(columns_[c].name, named.Name())) found = static_cast<int32_t>(c);
    }
    if (found < 0) {
      RaiseError(emStatement, named.Line(), named.Column(),
                 {named.Line(), named.Column(),
                  "An ORDER BY of UNION, EXCEPT or INTERSECT that is not a result column cannot be executed by this "
                  "engine yet"});
    }
    order.push_back({found, item.Code() == ccDescending});
  }
  auto result = std::make_shared<TKDBQueryResultTableManager>(*context_.database, columns_, false, order);
  for (const TRow& row : kept_) {
    for (size_t c = 0; c < row.size(); ++c) result->Value(static_cast<int32_t>(c)).Assign(*row[c]);
    result->Insert();
  }
  rows_ = static_cast<int64_t>(kept_.size());
  kept_.clear();
  // The RANGE is evaluated with a lookup that finds no column; only the parameters are available.
  TKDBQueryEvaluator evaluator([](const TKDBExprToken&) -> TKDBValue* { return nullptr; }, params_);
  rows_ = KeepResultRange(*result, *head.query, evaluator, rows_);
  TKDBLocalCursor& cursor = result->OpenCursor();
  cursor.Attach(result);
  return cursor;
}

void TKDBQuerySetRun::Stream(const TKDBQueryRun::TSink& sink) {
  TKDBCompiledQuery head = compile_();
  // Without ORDER BY or RANGE, the rows reach the sink in combining order and no result table is
  // made. rows_ counts each row handed over, including the one the sink declines.
  if (head.query->Child(P::kQueryOrderBy) == nullptr && head.query->Child(P::kQueryRange) == nullptr) {
    Combine();
    std::vector<TKDBValue*> values;
    for (const TRow& row : kept_) {
      values.clear();
      for (const auto& value : row) values.push_back(value.get());
      ++rows_;
      if (!sink(values)) return;
    }
    return;
  }
  // Otherwise the rows come back sorted and ranged from Fill's table, and the cursor is closed on
  // every path, an exception included.
  TKDBLocalCursor& cursor = Fill();
  try {
    std::vector<TKDBValue*> values;
    for (bool on = cursor.First(); on; on = cursor.Next()) {
      values.clear();
      // The result table's columns follow its hidden row ID.
      for (size_t c = 0; c < columns_.size(); ++c) values.push_back(&cursor.Value(static_cast<int32_t>(c + 1)));
      if (!sink(values)) break;
    }
  } catch (...) {
    TKDBLocalCursor::Close(cursor);
    throw;
  }
  TKDBLocalCursor::Close(cursor);
}

}  // namespace kdb
