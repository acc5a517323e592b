/*
 * Groups the rows of a query and keeps the running state of its aggregates. The constructor
 * records each aggregate node's place and, when there are no keys, makes the single group at once.
 * Accumulate evaluates the key expressions, finds or makes the group through index_, and passes
 * each aggregate's argument to its State through Take. Select fixes the key order once and copies
 * the chosen group's saved row back into the row values. Result then turns that group's State into
 * the aggregate's value according to its function code. Integral and float sums are both kept, so
 * the result can follow the argument's declared type.
 */
#include "query/kdbquerygroup.h"

#include "query/kdbqueryeval.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "sql/kdbevaluator.h"
#include "sql/kdbexprcodes.h"
#include "sql/kdbexprtoken.h"
#include "sql/kdbexprtyper.h"
#include "sql/kdbtypecompat.h"
#include "sql/kdbtypefuncs.h"

namespace kdb {

namespace {

// How a sum adds its arguments: exactly as integers (Decimal scaled by 10,000) or as floats.
enum TSumKind { skInteger, skDecimal, skFloat };

// Every type that is neither integral nor Decimal is summed as a float.
TSumKind SumKindOf(int32_t data_type) {
  if (IsIntegerType(data_type)) return skInteger;
  if (data_type == TypeDecimal) return skDecimal;
  return skFloat;
}

bool IsDistinct(const TKDBExprToken& aggregate) {
  const TKDBExprToken* quantifier = aggregate.Child(kAggregateQuantifier);
  return quantifier != nullptr && quantifier->Code() == ccDistinct;
}

// Keys and saved rows need copies of their own, because the evaluator overwrites a node's value
// when it evaluates the next row.
std::unique_ptr<TKDBContainedValue> CopyOf(const TKDBValue& value) {
  auto copy = std::make_unique<TKDBContainedValue>(value.Type());
  copy->Assign(value);
  return copy;
}

// Stores a whole number into `result` of an integral type, converted (with its range check) by Assign.
void StoreBigInt(TKDBValue& result, int64_t value) {
  TKDBContainedValue wide(SimpleTypeDescriptor(TypeBigInt));
  wide.SetBigInt(value);
  result.Assign(wide);
}

}  // namespace

bool TKDBQueryGroups::KeyLess::operator()(const TKey& a, const TKey& b) const {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // Values are compared pairwise under each left value's collation; a shorter key that is a
    // prefix of a longer one orders first.
    const int order = a[i]->Compare(*b[i], 0, a[i]->Collation(), false);
    if (order != 0) return order < 0;
  }
  return a.size() < b.size();
}

bool TKDBQueryGroups::ValueLess::operator()(const std::unique_ptr<TKDBContainedValue>& a,
                                            const std::unique_ptr<TKDBContainedValue>& b) const {
  // Values that compare equal under the left value's collation count as one DISTINCT value.
  return a->Compare(*b, 0, a->Collation(), false) < 0;
}

TKDBQueryGroups::TKDBQueryGroups(TKDBExprEvaluator& evaluator, std::vector<TKDBExprToken*> keys,
                                 std::vector<TKDBExprToken*> aggregates, std::vector<TKDBValue*> row)
    : evaluator_(evaluator), keys_(std::move(keys)), aggregates_(std::move(aggregates)), row_(std::move(row)) {
  // Result looks up an aggregate's State by the address of its node.
  for (size_t i = 0; i < aggregates_.size(); ++i) aggregate_places_[aggregates_[i]] = i;
  // Without GROUP BY the one group exists before any row: COUNT(*) of no rows is 0.
  if (keys_.empty()) {
    // The empty key maps to group 0, so the key order that Select builds includes the single
    // group.
    index_.emplace(TKey{}, 0);
    MakeGroup();
  }
}

TKDBQueryGroups::~TKDBQueryGroups() = default;

bool TKDBQueryGroups::CollectAggregates(TKDBExprToken& root, std::vector<TKDBExprToken*>* found) {
  bool any = false;
  ForEachNode(root, [&](TKDBExprToken& node) {
    if (node.Kind() != nkFunction || !IsAggregateCode(node.Code())) return;
    // A sub-query's aggregates belong to its own run.
    if (NestedQueryOf(node, root.Owner()) != nullptr) return;
    any = true;
    // The found list is checked by node address, so a node is added only once.
    if (found != nullptr && std::find(found->begin(), found->end(), &node) == found->end()) found->push_back(&node);
  });
  return any;
}

TKDBQueryGroups::Group& TKDBQueryGroups::MakeGroup() {
  auto group = std::make_unique<Group>();
  // The row values are copied as they stand now: for a keyed group, the row that made it; for the
  // keyless group, the values at construction.
  for (TKDBValue* value : row_) group->row.push_back(CopyOf(*value));
  group->states.resize(aggregates_.size());
  groups_.push_back(std::move(group));
  // A new group makes the cached key order stale; the next Select builds it again.
  order_.clear();
  return *groups_.back();
}

TKDBQueryGroups::Group& TKDBQueryGroups::Find() {
  if (keys_.empty()) return *groups_.front();
  TKey key;
  for (TKDBExprToken* expression : keys_) {
    evaluator_.Evaluate(*expression);
    key.push_back(CopyOf(*expression->Value()));
  }
  const auto found = index_.find(key);
  if (found != index_.end()) return *groups_[found->second];
  // The new group's place is its index in groups_, taken before MakeGroup appends it.
  index_.emplace(std::move(key), groups_.size());
  return MakeGroup();
}

void TKDBQueryGroups::Accumulate() {
  Group& group = Find();
  // states is indexed like aggregates_.
  for (size_t i = 0; i < aggregates_.size(); ++i) Take(*aggregates_[i], group.states[i]);
}

void TKDBQueryGroups::Take(const TKDBExprToken& aggregate, State& state) {
  TKDBExprToken* argument = aggregate.Child(kAggregateArgument);
  // An aggregate without an argument takes nothing, so its count stays 0.
  if (argument == nullptr) return;
  // COUNT(*) counts every row without evaluating its argument, so the NULL skipping below does not
  // apply to it.
  if (aggregate.Code() == fcCount && argument->Kind() == nkColumn && argument->Name() == "*") {
    ++state.count;
    return;
  }
  evaluator_.Evaluate(*argument);
  const TKDBValue& value = *argument->Value();
  if (value.GetIsNull()) return;
  // Duplicates are dropped before counting. For example, the values 1, 1, 2 give a count of 2 and
  // a sum of 3.
  if (IsDistinct(aggregate) && !state.seen.insert(CopyOf(value)).second) return;
  ++state.count;
  switch (aggregate.Code()) {
    case fcSum:
    case fcRunSum:
    case fcAvg:
    case fcStdDev:
    case fcSumSquares:
      switch (SumKindOf(value.DataType())) {
        // Integral and Decimal values add exactly into integral_sum; float_sum and squares are
        // kept for every type, because STDDEV and float sums read them.
        case skInteger: state.integral_sum += value.AsBigInt(); break;
        case skDecimal: state.integral_sum += value.AsDecimal(); break;
        case skFloat: break;
      }
      state.float_sum += value.AsFloat();
      state.squares += value.AsFloat() * value.AsFloat();
      return;
    case fcMin:
    case fcMax: {
      const bool minimum = aggregate.Code() == fcMin;
      // The first value taken becomes the extreme; on a tie the earlier value stays.
      if (state.extreme == nullptr) {
        state.extreme = CopyOf(value);
        return;
      }
      const int order = value.Compare(*state.extreme, 0, state.extreme->Collation(), false);
      if ((minimum && order < 0) || (!minimum && order > 0)) state.extreme->Assign(value);
      return;
    }
    case fcList: {
      std::string separator = ",";
      // The separator is evaluated for each row; a NULL separator keeps the comma.
      if (const TKDBExprToken* given = aggregate.Child(kListSeparator); given != nullptr) {
        TKDBExprToken& node = const_cast<TKDBExprToken&>(*given);
        evaluator_.Evaluate(node);
        if (!node.Value()->GetIsNull()) separator = node.Value()->AsString();
      }
      // A count above 1 means earlier values are already in the list. For example, the values a
      // and b give "a,b".
      if (state.count > 1) state.list += separator;
      state.list += value.AsString();
      return;
    }
    default: return;  // COUNT
  }
}

void TKDBQueryGroups::Select(int64_t group) {
  if (order_.empty()) {
    // Key order: the map's order, or the one group.
    for (const auto& [key, place] : index_) order_.push_back(place);
  }
  // group must lie in [0, Count()).
  current_ = groups_[order_[static_cast<size_t>(group)]].get();
  for (size_t i = 0; i < row_.size(); ++i) row_[i]->Assign(*current_->row[i]);
}

void TKDBQueryGroups::Result(const TKDBExprToken& node, TKDBValue& result) const {
  const auto place = aggregate_places_.find(&node);
  // An aggregate node that is not known here, or a call made before any Select, gives NULL.
  if (current_ == nullptr || place == aggregate_places_.end()) {
    result.SetIsNull(true);
    return;
  }
  const State& state = current_->states[place->second];
  const TKDBExprToken* argument = node.Child(kAggregateArgument);
  const int32_t argument_type = argument != nullptr ? argument->DataType() : TypeUnknown;
  // COUNT answers even for an empty group, so COUNT of no rows is 0.
  if (node.Code() == fcCount) {
    StoreBigInt(result, state.count);
    return;
  }
  // Every other aggregate of an empty group is NULL.
  if (state.count == 0) {
    result.SetIsNull(true);
    return;
  }
  const auto count = static_cast<double>(state.count);
  switch (node.Code()) {
    case fcSum:
    case fcRunSum:
      // The result's kind follows the argument node's declared type, not the type of each value.
      switch (SumKindOf(argument_type)) {
        case skInteger: StoreBigInt(result, state.integral_sum); return;
        case skDecimal: result.SetDecimal(state.integral_sum); return;
        case skFloat: result.SetFloat(state.float_sum); return;
      }
      return;
    case fcAvg:
      if (SumKindOf(argument_type) == skDecimal) {
        // This is an integer division of scaled values, truncating toward zero. For example, the
        // Decimals 1, 1 and 2 are 40000 scaled; 40000 / 3 gives 13333, which is 1.3333.
        result.SetDecimal(state.integral_sum / state.count);
      } else {
        result.SetFloat(SumKindOf(argument_type) == skInteger ? static_cast<double>(state.integral_sum) / count
                                                              : state.float_sum / count);
      }
      return;
    case fcStdDev: {
      // The sample standard deviation; one value deviates by nothing.
      const double spread = state.count > 1 ? (state.squares - state.float_sum * state.float_sum / count) / (count - 1) : 0;
      result.SetFloat(std::sqrt(std::max(spread, 0.0)));
      return;
    }
    case fcSumSquares: result.SetFloat(state.squares); return;
    case fcMin:
    case fcMax: result.Assign(*state.extreme); return;
    case fcList: result.SetString(state.list); return;
    default: result.SetIsNull(true); return;
  }
}

}  // namespace kdb
