/*
 * Holds an expression's source text and compiles it into a typed, bound tree. Compile parses
 * according to the text kind, validates against the scope and binds, in that order; on any failure
 * it clears the tree and rethrows. A compiled or compiling object ignores further Compile calls
 * until SetText or Uncompile resets it. RenameReferences renames matching nodes and splices the
 * quoted new name into the text. It shifts the source offsets of later nodes so the tree and the
 * text stay aligned.
 */
#include "sql/kdbexpr.h"

#include <algorithm>
#include <utility>

#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "sql/kdblexer.h"
#include "sql/kdbparser.h"
#include "sql/kdbvalidater.h"

namespace kdb {

namespace {

// The scope of holders whose owner supplies none: nothing resolves.
const TKDBExprScope& EmptyScope() {
  // One shared empty scope, so scope_ is never null.
  static const TKDBExprScope scope;
  return scope;
}

void CollectReferences(TKDBExprToken& root, TKDBNodeKind kind, const std::string& name,
                       std::vector<TKDBExprToken*>& found) {
  ForEachNode(root, [&](TKDBExprToken& node) {
    // Collects every node of the kind whose name matches by SameText, in walk order.
    if (node.Kind() == kind && SameText(node.Name(), name)) found.push_back(&node);
  });
}

void ShiftOffsets(TKDBExprToken& root, size_t after, std::ptrdiff_t delta) {
  ForEachNode(root, [&](TKDBExprToken& node) {
    // Only offsets strictly after `after` move. Replacing a 3-byte name at 10 with a 5-byte quoted
    // one gives delta 2, so a node at 20 moves to 22 and the node at 10 stays.
    if (node.SourceOffset() > after) {
      node.SetSourceOffset(static_cast<size_t>(static_cast<std::ptrdiff_t>(node.SourceOffset()) + delta));
    }
  });
}

// Where a reference's name was written: the byte range of the name part equal to `name` in the dotted
// name that starts at `offset` (a leading CALL is skipped). Returns false when none is found.
bool FindNameToken(const std::string& text, size_t offset, const std::string& name, size_t* start, size_t* length) {
  if (offset >= text.size()) return false;
  // The lexer sees only the text from `offset` on, so offset is added to its token starts.
  TKDBLexer lexer(text.substr(offset));
  lexer.NextToken();
  if (lexer.IsWord("CALL")) lexer.NextToken();
  bool found = false;
  // Walks the dotted name parts; when several parts match, the last one wins.
  while (lexer.IsName()) {
    if (SameText(lexer.TokenValue(), name)) {
      *start = offset + lexer.TokenStart();
      *length = lexer.TokenText().size();
      found = true;
    }
    lexer.NextToken();
    // The name ends at the first part that is not followed by a dot.
    if (!lexer.IsKind('.')) break;
    lexer.NextToken();
  }
  return found;
}

std::string QuoteName(const std::string& name) {
  // Wraps the name in double quotes and doubles any inner ones, so a"b becomes "a""b".
  std::string quoted = "\"";
  for (char c : name) {
    quoted.push_back(c);
    if (c == '"') quoted.push_back('"');
  }
  return quoted + "\"";
}

}  // namespace

TKDBCompiledExpr::TKDBCompiledExpr(std::string text, TKDBExprTextKind text_kind, TKDBParseFlags flags)
    : text_(std::move(text)), text_kind_(text_kind), parse_flags_(flags), scope_(&EmptyScope()) {}

void TKDBCompiledExpr::SetText(std::string text) {
  Uncompile();
  text_ = std::move(text);
}

void TKDBCompiledExpr::SetOffsets(int32_t line_offset, int32_t column_offset) {
  line_offset_ = line_offset;
  column_offset_ = column_offset;
}

void TKDBCompiledExpr::SetScope(const TKDBExprScope* scope) { scope_ = scope != nullptr ? scope : &EmptyScope(); }

void TKDBCompiledExpr::ClearTree() {
  tree_.reset();
  result_columns_.clear();
}

void TKDBCompiledExpr::AttachTree(TKDBExprTokenPtr tree) { tree_ = std::move(tree); }

void TKDBCompiledExpr::Compile() {
  // Also prevents reentry while compiling.
  if (compiled_ || compiling_) return;
  compiling_ = true;
  try {
    AttachTree(ParseText());
    Validate();
    Bind();
  } catch (...) {
    // Any failure leaves no partial tree and allows a later retry.
    ClearTree();
    compiling_ = false;
    throw;
  }
  compiling_ = false;
  compiled_ = true;
}

void TKDBCompiledExpr::Uncompile() {
  ClearTree();
  compiled_ = false;
}

TKDBExprTokenPtr TKDBCompiledExpr::ParseText() {
  TKDBExprParser parser(text_, Description());
  // The stored offsets are zero-based, while the lexer origin is one-based.
  parser.Lexer().SetOrigin(line_offset_ + 1, column_offset_ + 1);
  switch (text_kind_) {
    case xkStatement:
      return parser.ParseStatement(parse_flags_);
    case xkRoutineBody:
      return parser.ParseRoutineBody(parse_flags_);
    case xkScript:
      return parser.ParseScript(parse_flags_);
    case xkExpression:
      break;
  }
  // Expressions, and any kind not listed, parse as a single expression.
  return parser.ParseExpression(parse_flags_);
}

void TKDBCompiledExpr::Validate() {
  TKDBExprValidater validater(*scope_, *this);
  validater.Validate(*tree_);
  result_columns_ = validater.ResultColumns();
}

int32_t TKDBCompiledExpr::RenameReferences(TKDBNodeKind kind, const std::string& old_name,
                                           const std::string& new_name) {
  // Nothing is renamed before the text is compiled.
  if (tree_ == nullptr) return 0;
  std::vector<TKDBExprToken*> found;
  CollectReferences(*tree_, kind, old_name, found);
  // Splice from the end of the text backwards so that earlier offsets stay valid while splicing.
  std::stable_sort(found.begin(), found.end(), [](const TKDBExprToken* a, const TKDBExprToken* b) {
    return a->SourceOffset() > b->SourceOffset();
  });
  const std::string replacement = QuoteName(new_name);
  int32_t renamed = 0;
  for (TKDBExprToken* node : found) {
    node->SetName(new_name);
    // A node counts as renamed even when its name is not found in the text.
    ++renamed;
    size_t start = 0;
    size_t length = 0;
    if (!FindNameToken(text_, node->SourceOffset(), old_name, &start, &length)) continue;
    text_.replace(start, length, replacement);
    const auto delta = static_cast<std::ptrdiff_t>(replacement.size()) - static_cast<std::ptrdiff_t>(length);
    // Shifts the offsets of nodes after the splice. The nodes still to be processed lie earlier in
    // the text, so they are unaffected.
    ShiftOffsets(*tree_, start, delta);
  }
  return renamed;
}

void TKDBCompiledExpr::RaiseCompileError(const std::string& message, int32_t line, int32_t column) {
  RaiseError(emParse, line, column, {Description(), line, column, message});
}

}  // namespace kdb
