/*
 * Implements the SQL tree node: ordered children it owns, with a back link to the parent that it
 * does not own, plus a one-line dump and helpers that walk deep trees without recursion. Add,
 * SetChild and Release keep each child's owner link in step with where it sits, so Owner() from
 * any attached node leads to its parent. Destruction, ForEachNode and InnermostLink all limit
 * stack use, so operator chains many thousand links deep can be freed and walked.
 */
#include "sql/kdbexprtoken.h"

#include <utility>

namespace kdb {

namespace {

// Single quotes around text, inner single quotes doubled.
std::string QuoteText(const std::string& text) {
  // Each single quote is written twice, so it's comes out as 'it''s'; Dump calls this only for
  // non-empty text.
  std::string result = "'";
  for (char c : text) {
    result.push_back(c);
    if (c == '\'') result.push_back('\'');
  }
  result.push_back('\'');
  return result;
}

}  // namespace

// A kind without a tag prints as "kind" plus its enum number, so a kind added later still shows up
// in a dump.
std::string NodeKindTag(TKDBNodeKind kind) {
  switch (kind) {
    case nkArrayElement: return "elem";
    case nkObjectName: return "obj";
    case nkBinaryOperator: return "op";
    case nkBlock: return "block";
    case nkClause: return "clause";
    case nkColumn: return "col";
    case nkConstant: return "const";
    case nkConstraint: return "constraint";
    case nkFunction: return "fn";
    case nkUserFunction: return "udf";
    case nkDataType: return "type";
    case nkDynamicParam: return "param";
    case nkStatement: return "stmt";
    case nkPredicate: return "pred";
    case nkImplicitJoin: return "comma";
    case nkRoutineParam: return "rparam";
    case nkQuerySpecification: return "query";
    case nkRowValue: return "row";
    case nkRowVariable: return "rowvar";
    case nkSelectItem: return "item";
    case nkOrderItem: return "order";
    case nkCursorName: return "cursor";
    case nkStatementName: return "stmtname";
    case nkTableName: return "table";
    case nkDerivedTable: return "derived";
    case nkUnaryOperator: return "unop";
    case nkVariable: return "var";
    case nkArrayVariable: return "array";
    case nkProcedural: return "proc";
    case nkDeclaration: return "declare";
    default: return "kind" + std::to_string(kind);
  }
}

// Attributes not passed here start at zero or empty, which Dump treats as unset and leaves out.
TKDBExprToken::TKDBExprToken(TKDBNodeKind kind, uint8_t code, int32_t line, int32_t column)
    : kind_(kind), code_(code), line_(line), column_(column) {}

TKDBExprToken::~TKDBExprToken() {
  // Subtrees are freed recursively down to a fixed depth, which costs no allocation for the trees
  // statements make; below that depth a subtree goes through a list whose entries have their children
  // taken away before they are freed, so that a deep tree cannot exhaust the stack.
  constexpr int kRecursiveFreeDepth = 256;
  // Counts the node destructors that are currently nested on this thread, so each thread tracks
  // its own depth.
  thread_local int depth = 0;
  if (children_.empty()) return;
  // Inside clear() every child's destructor sees the depth one higher, so the count equals the
  // number of enclosing destructors.
  if (depth < kRecursiveFreeDepth) {
    ++depth;
    children_.clear();
    --depth;
    return;
  }
  // Past the limit each popped node gives its children to the pending list and clears its own list
  // first, so its destructor at the end of the loop body stops at the empty check and the stack
  // stays flat.
  std::vector<std::unique_ptr<TKDBExprToken>> pending = std::move(children_);
  while (!pending.empty()) {
    std::unique_ptr<TKDBExprToken> node = std::move(pending.back());
    pending.pop_back();
    // Empty entries (absent clauses) have nothing to free.
    if (node == nullptr) continue;
    for (auto& child : node->children_) pending.push_back(std::move(child));
    node->children_.clear();
  }
}

TKDBExprToken* TKDBExprToken::Child(size_t index) const {
  // An index past the end answers nullptr, the same as an absent clause, so callers need no
  // separate bounds check.
  return index < children_.size() ? children_[index].get() : nullptr;
}

TKDBExprToken* TKDBExprToken::Add(std::unique_ptr<TKDBExprToken> child) {
  // A nullptr child still appends an entry, which reserves the clause's index; the pointer
  // returned is then nullptr.
  if (child) child->owner_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

TKDBExprToken* TKDBExprToken::SetChild(size_t index, std::unique_ptr<TKDBExprToken> child) {
  // For example, SetChild(3, c) on a node with one child grows the list to four, with entries 1
  // and 2 empty.
  if (children_.size() <= index) children_.resize(index + 1);
  if (child) child->owner_ = this;
  children_[index] = std::move(child);
  return children_[index].get();
}

// The entry stays in place as nullptr, so the other children keep their indexes; the caller now
// owns the child.
std::unique_ptr<TKDBExprToken> TKDBExprToken::Release(size_t index) {
  if (index >= children_.size()) return nullptr;
  std::unique_ptr<TKDBExprToken> child = std::move(children_[index]);
  if (child) child->owner_ = nullptr;
  return child;
}

std::string TKDBExprToken::Dump() const {
  std::string out = "(" + NodeKindTag(kind_);
  // Code 0 and object kind 0 are the defaults and are left out.
  if (code_ != 0) out += ":" + std::to_string(code_);
  if (object_kind_ != 0) out += " #" + std::to_string(object_kind_);
  if (!name_.empty() || !schema_.empty() || !database_.empty()) {
    out += " ";
    if (!database_.empty()) out += database_ + ".";
    if (!schema_.empty()) out += schema_ + ".";
    out += name_;
  }
  if (!correlation_.empty()) out += " @" + correlation_;
  // The numeric collation is never printed; only the name as written appears, after the type.
  if (data_type_ != 0 || subtype_ != 0 || length_ != 0 || scale_ != 0) {
    out += " <" + std::to_string(data_type_) + "," + std::to_string(subtype_) + "," +
           std::to_string(length_) + "," + std::to_string(scale_) + ">";
  }
  if (!collation_name_.empty()) out += "/" + collation_name_;
  if (!text_.empty()) out += " " + QuoteText(text_);
  if (parenthesised_) out += " ()";
  // Children are dumped recursively in order, and an empty entry prints as "-" so that index
  // positions can be compared.
  for (const auto& child : children_) out += child ? " " + child->Dump() : " -";
  out += ")";
  return out;
}

bool IsChainLink(const TKDBExprToken& node) {
  return node.Kind() == nkBinaryOperator && node.Child(kLeftOperand) != nullptr &&
         node.Child(kRightOperand) != nullptr;
}

// Example: for the left-deep tree of a OR b OR c, that is ((a OR b) OR c), the loop steps from the
// top to (a OR b), whose left operand a is not a link, and returns (a OR b).
TKDBExprToken& InnermostLink(TKDBExprToken& top, bool (*is_link)(const TKDBExprToken&)) {
  TKDBExprToken* link = &top;
  while (link->Child(kLeftOperand) != nullptr && is_link(*link->Child(kLeftOperand))) {
    link = link->Child(kLeftOperand);
  }
  return *link;
}

void ForEachNode(TKDBExprToken& root, const std::function<void(TKDBExprToken&)>& visit) {
  // Uses an explicit stack. Children are pushed last to first, so child 0 is popped next, which
  // gives parent-first, in-order visits; empty entries are skipped.
  std::vector<TKDBExprToken*> pending{&root};
  while (!pending.empty()) {
    TKDBExprToken& node = *pending.back();
    pending.pop_back();
    visit(node);
    for (size_t i = node.ChildCount(); i > 0; --i) {
      if (TKDBExprToken* child = node.Child(i - 1)) pending.push_back(child);
    }
  }
}

}  // namespace kdb
