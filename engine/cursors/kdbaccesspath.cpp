/*
 * Plans and runs the search for the rows of one table that satisfy a compiled condition. Prepare
 * splits the tree at its AND and OR chains into a Node tree. It analyses each leaf into an
 * operator, a column and converted values, gives it the narrowest qualifying index, and when one
 * is found collects its row numbers from that index at once. Estimate then fills counts and byte
 * costs bottom-up and reorders each AND's children, which fixes the order in which Evaluate
 * intersects them and Lines reports them. Evaluate builds a bitmap of row numbers, while Holds
 * tests the one row the caller read into the shared row values; both walk top_, so they need
 * Prepare first.
 */
#include "cursors/kdbaccesspath.h"

#include <algorithm>
#include <string>

#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "sql/kdbevaluator.h"
#include "sql/kdbexprtoken.h"
#include "storage/kdbindexkey.h"
#include "storage/kdbindexnav.h"
#include "tables/kdbtablemgr.h"
#include "types/kdbcollation.h"

namespace kdb {

// One condition of the split tree: an AND or OR over its children, or a leaf that keeps its
// analysis, chosen index, collected rows and estimates.
struct TKDBAccessPath::Node {
  enum Type { kAnd, kOr, kLeaf };
  Type type = kLeaf;
  // The expression this node stands for; a leaf whose op stays 0 is tested by handing this token
  // to the evaluator.
  TKDBExprToken* token = nullptr;
  // Used only by AND and OR nodes. After Estimate, an AND's children are in evaluation order
  // rather than written order.
  std::vector<std::unique_ptr<Node>> children;
  // A condition the access path understands has an operator code; others (0) go to the evaluator.
  uint8_t op = 0;
  // Position in the layout's columns; stays -1 unless Analyse accepts the leaf.
  int32_t column = -1;
  // One value per operand in operand order: BETWEEN keeps its low bound then its high bound, IN
  // keeps its list with NULLs dropped, and IS [NOT] NULL keeps none.
  std::vector<std::unique_ptr<TKDBContainedValue>> values;  // in the column's type
  // 0 compares whole values; LIKE 'ab%' sets 2 and cuts the stored value to "ab".
  int32_t partial = 0;    // = / <> / LIKE on a prefix: its characters
  int32_t collation = 0;  // the comparison's, the case-insensitive bit included
  // True only for a character column when the options ask for case-insensitive comparison; Matches
  // passes it to Compare.
  bool fold = false;
  bool never = false;  // a comparison with NULL: no row satisfies it
  // Position in the layout's indexes; -1 when no index qualifies or the leaf is never.
  int32_t index = -1;
  bool lost = false;  // an index could answer it, but a row scan of the candidates costs less
  // Row numbers read from the index by Collect. They are filled only when an index was chosen and
  // are ignored once the leaf is lost.
  TKDBSparseBitmap rows;
  // Distinct rows taken from the index; a row met twice is counted once.
  int64_t keys = 0;
  // Estimated rows (row scans) or keys (index scans) this node leaves, set by Estimate.
  int64_t count = 0;
  // Estimated bytes read, set by Estimate.
  int64_t cost = 0;

  // A never leaf also has index -1 and so counts here, but Estimate, Evaluate and Matches check
  // never before this.
  bool RowScan() const { return type == kLeaf && (index < 0 || lost); }
  // Used by the AND ordering without costs: a nested node counts as a row scan if any leaf under
  // it is one.
  bool AnyRowScan() const {
    if (type == kLeaf) return RowScan();
    return std::any_of(children.begin(), children.end(), [](const auto& child) { return child->AnyRowScan(); });
  }
};

namespace {

// True when `token` reads no column of the row and holds no sub-query. A "?" parameter counts as
// constant: its value is fixed for the whole evaluation of a statement; so do the columns that
// `own_column` (when given) does not claim for the row.
bool Constant(TKDBExprToken& token, const std::function<bool(const TKDBExprToken&)>& own_column) {
  bool constant = true;
  ForEachNode(token, [&](TKDBExprToken& node) {
    const TKDBNodeKind kind = node.Kind();
    // A column that the own-column test gives to another table is fixed for one evaluation, so it
    // is skipped and does not make the expression vary.
    if (kind == nkColumn && own_column && !own_column(node)) return;
    // Any of these kinds makes the operand unusable as a fixed value for an index or a precomputed
    // comparison.
    if (kind == nkColumn || kind == nkQuerySpecification || kind == nkStatement ||
        kind == nkRowVariable || kind == nkVariable || kind == nkArrayVariable || kind == nkUserFunction) {
      constant = false;
    }
  });
  return constant;
}

// Only the six plain comparisons; BETWEEN, IN, IS NULL and LIKE are predicates and are recognised
// separately in Analyse.
bool Comparison(uint8_t op) {
  return op == opEqual || op == opNotEqual || op == opLess || op == opLessOrEqual || op == opGreater ||
         op == opGreaterOrEqual;
}

// The comparison seen from the other side: a < column is column > a.
uint8_t Flipped(uint8_t op) {
  switch (op) {
    case opLess: return opGreater;
    case opLessOrEqual: return opGreaterOrEqual;
    case opGreater: return opLess;
    case opGreaterOrEqual: return opLessOrEqual;
    // = and <> read the same from either side.
    default: return op;
  }
}

}  // namespace

// Only references are kept, so the table, tree, evaluator and row values must outlive the path.
TKDBAccessPath::TKDBAccessPath(TKDBTableManager& table, TKDBExprToken& root, TKDBExprEvaluator& evaluator,
                               TKDBRowsetRowValues& row, TKDBAccessOptions options)
    : table_(table), root_(root), evaluator_(evaluator), row_(row), options_(options) {}

TKDBAccessPath::~TKDBAccessPath() = default;

// Estimate gets -1 so the whole table's row count is the starting candidate set. Calling Prepare
// again replaces the previous tree.
void TKDBAccessPath::Prepare() {
  top_ = Split(root_);
  Estimate(*top_, -1);
}

// ----- Splitting and analysing -----

std::unique_ptr<TKDBAccessPath::Node> TKDBAccessPath::Split(TKDBExprToken& token) {
  auto node = std::make_unique<Node>();
  node->token = &token;
  // Only AND and OR links that IsChainLink accepts become junctions; any other token becomes a
  // leaf.
  const bool junction =
      token.Kind() == nkBinaryOperator && (token.Code() == opAnd || token.Code() == opOr) && IsChainLink(token);
  if (!junction) {
    Analyse(*node);
    return node;
  }
  node->type = token.Code() == opAnd ? Node::kAnd : Node::kOr;
  // A chain of the same operator becomes one node; the walk keeps the written order without recursing
  // along the chain.
  std::vector<TKDBExprToken*> pending{&token};
  // Example, (a AND b) AND c: pop the top and push c, then (a AND b); pop that and push b, then a;
  // then a, b and c are popped in turn. The children end up as a, b, c.
  while (!pending.empty()) {
    TKDBExprToken* next = pending.back();
    pending.pop_back();
    if (next->Kind() == nkBinaryOperator && next->Code() == token.Code() && IsChainLink(*next)) {
      pending.push_back(next->Child(kRightOperand));
      pending.push_back(next->Child(kLeftOperand));
    } else {
      // An operand of a different kind, such as an OR inside an AND chain, recurses and becomes a
      // nested node.
      node->children.push_back(Split(*next));
    }
  }
  return node;
}

// Every early return leaves op 0, which sends the leaf to the evaluator in Holds and makes it a
// row scan.
void TKDBAccessPath::Analyse(Node& leaf) {
  TKDBExprToken& token = *leaf.token;
  const TKDBTableStorageLayout& layout = table_.Layout();
  // Returns -1 for a non-column, a column the own-column test rejects, or a name that SameText
  // matches to no layout column.
  const auto column_of = [&](TKDBExprToken* node) -> int32_t {
    if (node == nullptr || node->Kind() != nkColumn) return -1;
    if (options_.own_column && !options_.own_column(*node)) return -1;
    for (size_t c = 0; c < layout.columns.size(); ++c) {
      if (SameText(layout.columns[c].name, node->Name())) return static_cast<int32_t>(c);
    }
    return -1;
  };
  uint8_t op = token.Code();
  int32_t column = -1;
  std::vector<TKDBExprToken*> operands;
  if (token.Kind() == nkBinaryOperator && Comparison(op) && IsChainLink(token)) {
    column = column_of(token.Child(kLeftOperand));
    operands.push_back(token.Child(kRightOperand));
    // The left side is tried first. Otherwise the right side must be the column and the operator
    // is flipped, so 5 < price is stored as price > 5.
    if (column < 0) {
      column = column_of(token.Child(kRightOperand));
      operands = {token.Child(kLeftOperand)};
      op = Flipped(op);
    }
  } else if (token.Kind() == nkPredicate &&
             (op == opBetween || op == opIn || op == opIsNull || op == opIsNotNull || op == opLike)) {
    column = column_of(token.Child(kPredicateSubject));
    // LIKE with ESCAPE stays with the evaluator.
    if (op == opLike && token.Child(kLikeEscape) != nullptr) return;
    // LIKE takes only its pattern child. Every other predicate takes each child after the subject,
    // such as BETWEEN's two bounds or IN's list.
    const size_t last = op == opLike ? kLikePattern + 1 : token.ChildCount();
    for (size_t i = kPredicateSubject + 1; i < last; ++i) operands.push_back(token.Child(i));
  } else {
    return;
  }
  // Covers a comparison with no usable column on either side.
  if (column < 0) return;
  for (TKDBExprToken* operand : operands) {
    // Each operand must not read the row; otherwise its value could differ per row and could not
    // be computed once here.
    if (operand == nullptr || !Constant(*operand, options_.own_column)) return;
  }
  const TKDBTypeDescriptor& type = layout.columns[static_cast<size_t>(column)].type;
  const bool text = HasCollation(type.DataType(), type.Subtype());
  leaf.fold = text && options_.case_insensitive;
  // Zero for non-character columns; the case-insensitive bit is added only when folding.
  leaf.collation = text ? type.Collation() | (leaf.fold ? kCollationCaseInsensitive : 0) : 0;
  std::vector<std::unique_ptr<TKDBContainedValue>> values;
  // Any failure to convert an operand into the column's type raises, and the leaf is left to the
  // evaluator.
  try {
    for (TKDBExprToken* operand : operands) {
      // The operands are evaluated once, at Prepare. Matches reuses these values for every row.
      evaluator_.Evaluate(*operand);
      values.push_back(std::make_unique<TKDBContainedValue>(type));
      values.back()->Assign(*operand->Value());
      // A value the column's type changes (2.5 for an integer column) would compare wrongly.
      if (values.back()->Compare(*operand->Value(), 0, leaf.collation, false) != 0) return;
    }
  } catch (const EKDBException&) {
    return;  // a value the column's type cannot take: the evaluator compares it row by row
  }
  if (op == opLike) {
    // A prefix range: no "_", and every "%" at the end.
    if (!text || (leaf.collation & kCollationLocaleMask) != 0 || values.front()->GetIsNull()) return;
    // Example: "ab%%" gives percent 2, has no "_" and only "%" after it, so the value becomes "ab"
    // and partial 2. "%ab" (percent 0) and "ab" (no "%") return.
    const std::string pattern = values.front()->GetString();
    const size_t percent = pattern.find('%');
    if (percent == 0 || percent == std::string::npos || pattern.find('_') != std::string::npos ||
        pattern.find_first_not_of('%', percent) != std::string::npos) {
      return;
    }
    values.front()->SetString(pattern.substr(0, percent));
    leaf.partial = static_cast<int32_t>(percent);
  } else if (options_.partial && text && (op == opEqual || op == opNotEqual) && !values.front()->GetIsNull()) {
    const std::string wanted = values.front()->GetString();
    const size_t star = wanted.find('*');
    // "*" alone turns = into IS NOT NULL and <> into IS NULL, with no value. "ab*c" gives star 2,
    // so the value becomes "ab" with partial 2 and the characters after "*" are ignored.
    if (star == 0) {
      op = op == opEqual ? opIsNotNull : opIsNull;
      values.clear();
    } else if (star != std::string::npos) {
      values.front()->SetString(wanted.substr(0, star));
      leaf.partial = static_cast<int32_t>(star);
    }
  }
  if (op == opIn) {
    // IN drops its NULL elements because they can match nothing; an IN list made only of NULLs is
    // never.
    values.erase(std::remove_if(values.begin(), values.end(), [](const auto& value) { return value->GetIsNull(); }),
                 values.end());
    leaf.never = values.empty();
  } else {
    // For the other operators, any NULL operand (= NULL, BETWEEN 1 AND NULL) makes the leaf never.
    // IS [NOT] NULL has no values, so it is never never.
    leaf.never = std::any_of(values.begin(), values.end(), [](const auto& value) { return value->GetIsNull(); });
  }
  // Op is stored only here, after every check has passed.
  leaf.op = op;
  leaf.column = column;
  leaf.values = std::move(values);
  ChooseIndex(leaf);
  // Rows are collected only when an index was chosen; a never leaf has none.
  if (leaf.index >= 0) Collect(leaf);
}

void TKDBAccessPath::ChooseIndex(Node& leaf) {
  // A never leaf keeps index -1 and costs nothing.
  if (leaf.never) return;
  const auto& indexes = table_.Layout().indexes;
  const TKDBTypeDescriptor& type = table_.Layout().columns[static_cast<size_t>(leaf.column)].type;
  const bool text = HasCollation(type.DataType(), type.Subtype());
  for (size_t i = 0; i < indexes.size(); ++i) {
    const TKDBStoredIndex& index = indexes[i];
    // Text indexes and indexes without columns never answer these conditions.
    if (index.text || index.columns.empty()) continue;
    const TKDBStoredIndexColumn& first = index.columns.front();
    // The index's first column must be this column and ascending; later columns are not used.
    if (first.column != leaf.column || first.descending) continue;
    // For character columns the collations must match exactly, case-insensitive bit included, so a
    // folding compare never uses a case-sensitive index.
    if (text && first.collation != leaf.collation) continue;
    // The fewest columns wins, and strict < keeps the earlier index on a tie. Example: (a,b) at 0
    // and (a) at 1 pick 1; (a) at 0 and (a) at 2 pick 0.
    if (leaf.index < 0 || index.columns.size() < indexes[static_cast<size_t>(leaf.index)].columns.size()) {
      leaf.index = static_cast<int32_t>(i);
    }
  }
}

void TKDBAccessPath::Collect(Node& leaf) {
  // The navigator reads index leaf.index's entries in key order; keys builds and compares its
  // one-column keys.
  TKDBIndexNavigator navigator(table_.Indexes(), leaf.index);
  TKDBIndexKeyValues& keys = table_.Indexes().Keys(leaf.index);
  const auto key_of = [&](const TKDBValue& value) {
    std::vector<uint8_t> key(static_cast<size_t>(keys.KeySize()));
    keys.BuildFromValues({&value}, key.data());
    return key;
  };
  TKDBContainedValue null_value(table_.Layout().columns[static_cast<size_t>(leaf.column)].type);
  null_value.SetIsNull(true);
  // A key built from a NULL value lets the accept tests recognise NULL entries.
  const std::vector<uint8_t> null_key = key_of(null_value);
  // With no values (IS [NOT] NULL) the NULL key stands in, because the lambdas need some key to
  // capture.
  const std::vector<uint8_t> value_key = leaf.values.empty() ? null_key : key_of(*leaf.values.front());
  // Both tests compare only the first key column; equal compares only leaf.partial characters when
  // partial is set.
  const auto is_null = [&](const uint8_t* key) { return keys.Compare(key, null_key.data(), 1, 0) == 0; };
  const auto equal = [&](const uint8_t* key) { return keys.Compare(key, value_key.data(), 1, leaf.partial) == 0; };
  // Collects the entries from `start` to `end` that `accept` takes; a row already taken is not counted
  // again (IN lists that name a value twice).
  const auto walk = [&](const TKDBContainedValue* start, const TKDBContainedValue* end, int32_t partial,
                        const std::function<bool(const uint8_t*)>& accept) {
    std::vector<const TKDBValue*> from;
    std::vector<const TKDBValue*> to;
    if (start != nullptr) from.push_back(start);
    if (end != nullptr) to.push_back(end);
    // The partial length applies only to a bound that is given.
    navigator.SetRange(from, start != nullptr ? partial : 0, to, end != nullptr ? partial : 0);
    for (bool on = navigator.First(); on; on = navigator.Next()) {
      // Testing the bitmap first skips rows already taken, so keys counts distinct rows.
      if (leaf.rows.Test(navigator.RowNumber()) || !accept(navigator.Key())) continue;
      leaf.rows.Set(navigator.RowNumber());
      ++leaf.keys;
    }
  };
  const auto all = [](const uint8_t*) { return true; };
  const TKDBContainedValue* value = leaf.values.empty() ? nullptr : leaf.values.front().get();
  switch (leaf.op) {
    case opEqual:
    case opLike: walk(value, value, leaf.partial, all); break;
    // <> reads the whole index and drops NULL keys and the value's own keys.
    case opNotEqual: walk(nullptr, nullptr, 0, [&](const uint8_t* key) { return !is_null(key) && !equal(key); }); break;
    // < reads up to the value, then drops NULL keys and keys equal to the value.
    case opLess: walk(nullptr, value, 0, [&](const uint8_t* key) { return !is_null(key) && !equal(key); }); break;
    case opLessOrEqual: walk(nullptr, value, 0, [&](const uint8_t* key) { return !is_null(key); }); break;
    // > starts at the value and drops the keys equal to it.
    case opGreater: walk(value, nullptr, 0, [&](const uint8_t* key) { return !equal(key); }); break;
    case opGreaterOrEqual: walk(value, nullptr, 0, all); break;
    // values.back() is BETWEEN's high bound; both ends are kept.
    case opBetween: walk(value, leaf.values.back().get(), 0, all); break;
    case opIn:
      // Each IN element is its own point range; rows already taken by an earlier element are
      // skipped.
      for (const auto& element : leaf.values) walk(element.get(), element.get(), 0, all);
      break;
    case opIsNull: walk(&null_value, &null_value, 0, all); break;
    case opIsNotNull: walk(nullptr, nullptr, 0, [&](const uint8_t* key) { return !is_null(key); }); break;
    default: break;
  }
}

// ----- Counts and costs -----

int64_t TKDBAccessPath::RowBytes() const { return table_.Rows().RowSize(); }

void TKDBAccessPath::Estimate(Node& node, int64_t candidates) {
  // rows is the number of candidates a row scan here would test.
  const int64_t rows = candidates < 0 ? table_.Rows().RowCount() : candidates;
  if (node.type == Node::kLeaf) {
    if (node.never) {
      node.count = 0;
      node.cost = 0;
    } else if (node.RowScan()) {
      node.count = rows;
      // Example: 1,000 rows of 200 bytes cost 200,000.
      node.cost = rows * RowBytes();
    } else {
      // Keys per leaf page on average decide how many pages the scan reads; at least one.
      const TKDBIndexHeader& header = table_.Indexes().Header(node.index);
      const int64_t per_page = header.leaf_pages > 0 ? std::max(1, header.leaf_keys / header.leaf_pages) : 1;
      // Example: 1,000 leaf keys on 10 pages give 100 per page; 250 keys then need 3 pages, and
      // cost is 3 times the index page size. 0 keys still count one page.
      const int64_t pages = std::max<int64_t>(1, (node.keys + per_page - 1) / per_page);
      node.count = node.keys;
      node.cost = pages * table_.Layout().index_page_size;
    }
    return;
  }
  // Children are first estimated against the same candidates; an AND re-estimates its later
  // row-scan children below.
  for (auto& child : node.children) Estimate(*child, candidates);
  if (node.type == Node::kOr) {
    node.count = 0;
    node.cost = 0;
    for (const auto& child : node.children) {
      node.count += child->count;
      node.cost += child->cost;
    }
    // Overlaps between the children are not removed, so the count is only capped at the candidate
    // rows.
    node.count = std::min(node.count, rows);
    return;
  }
  // AND: the cheapest first (with costs), else the conditions that need no row scan first.
  std::stable_sort(node.children.begin(), node.children.end(), [&](const auto& a, const auto& b) {
    if (options_.use_costs) return a->cost < b->cost;
    return !a->AnyRowScan() && b->AnyRowScan();
  });
  const Node& first = *node.children.front();
  if (options_.use_costs) {
    for (size_t i = 1; i < node.children.size(); ++i) {
      Node& other = *node.children[i];
      if (other.type != Node::kLeaf || other.RowScan() || other.never) continue;
      // Example: the first costs 1,000 and leaves 5 rows of 100 bytes (500). An index leaf costing
      // 4,000 is lost, because scanning those 5 rows costs less. Its rows were already collected,
      // but Evaluate now treats it as a row scan.
      if (first.cost < other.cost && first.count * RowBytes() < other.cost) other.lost = true;
    }
  }
  // Each condition after the first is tested on, or intersected with, what the ones before it left.
  int64_t running = first.count;
  node.cost = first.cost;
  for (size_t i = 1; i < node.children.size(); ++i) {
    Node& other = *node.children[i];
    // Row-scan leaves, lost ones included, and nested nodes are re-estimated on the running
    // candidates; index leaves keep their index-based count and cost.
    if (other.type != Node::kLeaf || other.RowScan()) Estimate(other, running);
    running = std::min(running, other.count);
    node.cost += other.cost;
  }
  node.count = running;
}

// ----- Evaluation -----

void TKDBAccessPath::Evaluate(TKDBSparseBitmap& result) { Evaluate(*top_, nullptr, result); }

void TKDBAccessPath::Evaluate(Node& node, const TKDBSparseBitmap* candidates, TKDBSparseBitmap& result) {
  // The result starts empty, so a never leaf yields no rows.
  result.ClearAll();
  if (node.type == Node::kAnd) {
    std::unique_ptr<TKDBSparseBitmap> running;
    for (auto& child : node.children) {
      auto part = std::make_unique<TKDBSparseBitmap>();
      // Each AND child sees the previous child's result as its candidates, and the first child
      // sees the outer candidates; the last child's result is the answer.
      Evaluate(*child, running ? running.get() : candidates, *part);
      running = std::move(part);
    }
    result.Assign(*running);
  } else if (node.type == Node::kOr) {
    for (auto& child : node.children) {
      TKDBSparseBitmap part;
      // Each OR child gets the same outer candidates, and the parts are united.
      Evaluate(*child, candidates, part);
      result.Or(part);
    }
  } else if (node.never) {
    return;
  } else if (!node.RowScan()) {
    result.Assign(node.rows);
    // An index leaf's collected rows, cut down to the candidates.
    if (candidates != nullptr) result.And(*candidates);
  } else if (candidates != nullptr) {
    bool found = false;
    // Only the candidate rows are read and tested.
    for (int32_t row = candidates->NextSet(0, found); found; row = candidates->NextSet(row, found)) {
      // ReadRow fills row_, which the tree's column references and Matches read, so Holds tests
      // exactly this row.
      if (table_.ReadRow(row, row_) && Holds(node)) result.Set(row);
    }
  } else {
    const int32_t count = table_.Rows().BlockCount();
    // Row numbers run from 1 to the block count; a row that ReadRow does not read is skipped.
    for (int32_t row = 1; row <= count; ++row) {
      if (table_.ReadRow(row, row_) && Holds(node)) result.Set(row);
    }
  }
}

bool TKDBAccessPath::Holds() { return Holds(*top_); }

bool TKDBAccessPath::Holds(Node& node) {
  switch (node.type) {
    case Node::kAnd:
      // all_of and any_of stop at the first child that decides the result.
      return std::all_of(node.children.begin(), node.children.end(), [&](const auto& child) { return Holds(*child); });
    case Node::kOr:
      return std::any_of(node.children.begin(), node.children.end(), [&](const auto& child) { return Holds(*child); });
    case Node::kLeaf: break;
  }
  // The collected index rows are not used here: analysed leaves compare the current row with their
  // precomputed values, and the rest go to the evaluator.
  return node.op == 0 ? evaluator_.EvaluateCondition(*node.token) : Matches(node);
}

bool TKDBAccessPath::Matches(Node& leaf) {
  if (leaf.never) return false;
  const TKDBValue& value = row_.Value(leaf.column);
  // IS NULL holds exactly for a NULL value.
  if (leaf.op == opIsNull) return value.GetIsNull();
  // A NULL column value satisfies no other operator.
  if (value.GetIsNull()) return false;
  const auto compare = [&](size_t i) {
    // Passing partial and fold makes prefix matches and case folding behave as the index would.
    return value.Compare(*leaf.values[i], leaf.partial, leaf.collation, leaf.fold);
  };
  switch (leaf.op) {
    case opIsNotNull: return true;
    case opEqual:
    case opLike: return compare(0) == 0;
    case opNotEqual: return compare(0) != 0;
    case opLess: return compare(0) < 0;
    case opLessOrEqual: return compare(0) <= 0;
    case opGreater: return compare(0) > 0;
    case opGreaterOrEqual: return compare(0) >= 0;
    // BETWEEN includes both bounds.
    case opBetween: return compare(0) >= 0 && compare(1) <= 0;
    case opIn:
      for (size_t i = 0; i < leaf.values.size(); ++i) {
        if (compare(i) == 0) return true;
      }
      return false;
    default: return false;
  }
}

// ----- Plan -----

std::vector<TKDBAccessLine> TKDBAccessPath::Lines() const {
  std::vector<TKDBAccessLine> lines;
  // Empty before Prepare.
  if (top_) AddLines(*top_, lines);
  return lines;
}

void TKDBAccessPath::AddLines(const Node& node, std::vector<TKDBAccessLine>& lines) const {
  if (node.type != Node::kLeaf) {
    // Only leaves produce lines, in the AND order that Estimate set.
    for (const auto& child : node.children) AddLines(*child, lines);
    return;
  }
  TKDBAccessLine line;
  line.table = table_.Name();
  line.count = node.count;
  line.cost = node.cost;
  if (node.index >= 0 && !node.lost) {
    line.kind = akIndexScan;
    line.index = table_.Layout().indexes[static_cast<size_t>(node.index)].name;
    line.partial = node.partial;
  } else if (node.lost) {
    line.kind = akRowScanCheaper;
  } else if (node.op != 0 && !node.never) {
    line.hint_columns.push_back(table_.Layout().columns[static_cast<size_t>(node.column)].name);
  }
  lines.push_back(std::move(line));
}

}  // namespace kdb
