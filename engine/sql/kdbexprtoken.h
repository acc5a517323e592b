// TKDBExprToken: one node of the SQL tree built by the parser (sql/kdbparser.h).
//
// A node records what the parser saw and nothing it would need the catalog for: its kind and
// sub-code (sql/kdbexprcodes.h), the object kind a statement acts on, the five type attributes of a
// data type or typed constant, its literal or captured source text, the name parts of a reference
// (database, schema, name, correlation name), whether it was written in parentheses, and the source
// position of its first token. Children are ordered; a clause that was not written is an empty entry
// (nullptr) so that every clause keeps a fixed index in its parent. The node owns its children; the
// owner link points back at the parent (nullptr for the root) and never owns.
//
// Validation (types) and binding (result values) fill the remaining fields later. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sql/kdbexprcodes.h"
#include "types/kdbvalue.h"

namespace kdb {

class TKDBExprEvaluator;
class TKDBExprToken;

// The routine that computes a bound node's value (see TKDBExprEvaluator::Bind).
using TKDBEvalHandler = void (*)(TKDBExprEvaluator& evaluator, TKDBExprToken& node);

class TKDBExprToken {
 public:
  TKDBExprToken(TKDBNodeKind kind, uint8_t code, int32_t line, int32_t column);
  // Frees the subtree recursively down to a fixed depth and from a list below it, so that a deep tree
  // cannot exhaust the stack.
  ~TKDBExprToken();
  TKDBExprToken(const TKDBExprToken&) = delete;
  TKDBExprToken& operator=(const TKDBExprToken&) = delete;

  TKDBNodeKind Kind() const { return kind_; }
  void SetKind(TKDBNodeKind kind) { kind_ = kind; }
  uint8_t Code() const { return code_; }
  void SetCode(uint8_t code) { code_ = code; }
  int32_t ObjectKind() const { return object_kind_; }
  void SetObjectKind(int32_t object_kind) { object_kind_ = object_kind; }

  // Type attributes (data type holders, typed constants, interval qualifiers, parameters).
  int32_t DataType() const { return data_type_; }
  int32_t Subtype() const { return subtype_; }
  int32_t Length() const { return length_; }
  int32_t Scale() const { return scale_; }
  int32_t Collation() const { return collation_; }
  void SetDataType(int32_t data_type) { data_type_ = data_type; }
  void SetSubtype(int32_t subtype) { subtype_ = subtype; }
  void SetLength(int32_t length) { length_ = length; }
  void SetScale(int32_t scale) { scale_ = scale; }
  void SetCollation(int32_t collation) { collation_ = collation; }
  // The collation as written ("ANSI", "ANSI_CI", a locale code); resolved to a number later.
  const std::string& CollationName() const { return collation_name_; }
  void SetCollationName(std::string name) { collation_name_ = std::move(name); }

  // Literal text of a constant, captured source text of a definition or sub-query.
  const std::string& Text() const { return text_; }
  void SetText(std::string text) { text_ = std::move(text); }

  // Name parts. For a column reference the correlation name is the table qualifier; for a table
  // name, a derived table or a select item it is the alias.
  const std::string& Database() const { return database_; }
  const std::string& Schema() const { return schema_; }
  const std::string& Name() const { return name_; }
  const std::string& Correlation() const { return correlation_; }
  void SetDatabase(std::string database) { database_ = std::move(database); }
  void SetSchema(std::string schema) { schema_ = std::move(schema); }
  void SetName(std::string name) { name_ = std::move(name); }
  void SetCorrelation(std::string correlation) { correlation_ = std::move(correlation); }

  bool Parenthesised() const { return parenthesised_; }
  void SetParenthesised(bool parenthesised) { parenthesised_ = parenthesised; }

  // Position of the node's first token (shifted by the text's origin) and its byte offset in the
  // parsed text.
  int32_t Line() const { return line_; }
  int32_t Column() const { return column_; }
  size_t SourceOffset() const { return source_offset_; }
  void SetSourceOffset(size_t offset) { source_offset_ = offset; }

  // Children. Child(i) is nullptr for an absent clause and for i past the end.
  size_t ChildCount() const { return children_.size(); }
  TKDBExprToken* Child(size_t index) const;
  // Appends a child (nullptr for an absent clause), takes ownership, sets its owner; returns it.
  TKDBExprToken* Add(std::unique_ptr<TKDBExprToken> child);
  // Replaces child `index` (growing the list with empty entries as needed); returns the new child.
  TKDBExprToken* SetChild(size_t index, std::unique_ptr<TKDBExprToken> child);
  // Gives up child `index`, leaving an empty entry; the result's owner is cleared.
  std::unique_ptr<TKDBExprToken> Release(size_t index);
  TKDBExprToken* Owner() const { return owner_; }

  // Result value, created when the tree is bound; owned by the node.
  TKDBValue* Value() const { return value_.get(); }
  void SetValue(std::unique_ptr<TKDBValue> value) { value_ = std::move(value); }

  // Handler chosen when the tree is bound, and a data word only that handler reads (operand layout,
  // a precompiled pattern's shape, a table index). nullptr until bound; binding again replaces both.
  TKDBEvalHandler Handler() const { return handler_; }
  uint64_t HandlerData() const { return handler_data_; }
  void SetHandler(TKDBEvalHandler handler, uint64_t data) {
    handler_ = handler;
    handler_data_ = data;
  }

  // Compact one-line form of the subtree, used to compare trees in tests and traces:
  //   (tag[:code] [attributes] children...)   an absent child is "-".
  // Attributes appear only when set: names as db.schema.name, "@alias", type as "<type,sub,len,scale>"
  // with "/collation", "'text'" (single quotes inside doubled), "()" when parenthesised, "#kind" for
  // an object kind.
  std::string Dump() const;

 private:
  TKDBNodeKind kind_;
  uint8_t code_;
  int32_t object_kind_ = 0;
  int32_t data_type_ = 0;
  int32_t subtype_ = 0;
  int32_t length_ = 0;
  int32_t scale_ = 0;
  int32_t collation_ = 0;
  std::string collation_name_;
  std::string text_;
  std::string database_;
  std::string schema_;
  std::string name_;
  std::string correlation_;
  bool parenthesised_ = false;
  int32_t line_;
  int32_t column_;
  size_t source_offset_ = 0;
  std::vector<std::unique_ptr<TKDBExprToken>> children_;
  TKDBExprToken* owner_ = nullptr;  // the parent; not owned
  std::unique_ptr<TKDBValue> value_;
  TKDBEvalHandler handler_ = nullptr;
  uint64_t handler_data_ = 0;
};

// The short tag Dump uses for a node kind ("op", "const", "select", ...).
std::string NodeKindTag(TKDBNodeKind kind);

// --- Walking deep trees ---
// An operator chain written without parentheses (a OR b OR c ..., a + b - c ...) is a left-deep tree
// as deep as the chain is long, and generated conditions hold many thousand terms. Code that walks
// trees does not recurse along a chain: it finds the chain's innermost link and visits the links
// outwards through their owners, recursing only into the other operands, whose depth the parser's
// nesting limit bounds.

// True for a binary operator node with both operands: a link of an operator chain.
bool IsChainLink(const TKDBExprToken& node);
// The innermost link of the chain whose outermost link is `top`: follows left operands for as long as
// they are links by `is_link`. requires: `top` is a link by `is_link`. Walking back from the result
// through Owner() reaches `top`.
TKDBExprToken& InnermostLink(TKDBExprToken& top, bool (*is_link)(const TKDBExprToken&) = IsChainLink);
// Calls `visit` on every node under `root` (root included; parents before their children, children in
// order) without recursion.
void ForEachNode(TKDBExprToken& root, const std::function<void(TKDBExprToken&)>& visit);

}  // namespace kdb
