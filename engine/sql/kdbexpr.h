// Expression holders: the objects that own an SQL text and the tree compiled from it.
//
// TKDBExpr is the base of every holder. It names the holder in messages ("expression"; filter
// expressions, statements, scripts and catalog objects give their own description) and offers the
// hooks a holder overrides: whether it wants compiling, clearing and attaching its tree, compiling and
// uncompiling.
//
// TKDBCompiledExpr owns a source text and drives the pipeline that turns it into a bound tree:
//   ParseText  the parser (sql/kdbparser.h) with the owner's flags builds the tree; the text kind
//              chooses the entry point (expression, statement, routine body or script);
//   Validate   TKDBExprValidater (sql/kdbvalidater.h) resolves names through the holder's scope,
//              stamps types, derives result-column names and checks the structural rules;
//   Bind       prepares the tree for evaluation (nothing in this class).
// Compile runs the three once. When any of them raises, the tree is discarded, the holder stays
// uncompiled and the error propagates. Compiling a compiled holder does nothing; a Compile called
// while the same holder is compiling (from a hook or a scope lookup) returns at once.
//
// Positions: the line and column offsets say where the text starts inside a larger text (a statement
// of a script, a routine body inside its CREATE statement). The parser is given them as the text's
// origin, so every node position and every error message of the holder is already shifted by them.
//
// Not thread-safe; a holder belongs to one session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sql/kdbexprcodes.h"
#include "sql/kdbexprscope.h"
#include "sql/kdbexprtoken.h"
#include "sql/kdbexprtyper.h"

namespace kdb {

using TKDBExprTokenPtr = std::unique_ptr<TKDBExprToken>;

class TKDBExpr {
 public:
  virtual ~TKDBExpr() = default;

  // The noun that names the holder in messages: "An error was found in the <description> ...".
  virtual std::string Description() const { return "expression"; }
  // Whether the holder needs its text compiled before use.
  virtual bool WantsCompile() const { return true; }
  // Frees the tree, if any.
  virtual void ClearTree() {}
  // Takes ownership of a tree built elsewhere.
  virtual void AttachTree(TKDBExprTokenPtr tree) { (void)tree; }
  virtual void Compile() {}
  virtual void Uncompile() {}
};

// Which whole-text entry point of the parser a holder's text goes through.
enum TKDBExprTextKind { xkExpression, xkStatement, xkRoutineBody, xkScript };

class TKDBCompiledExpr : public TKDBExpr, public TKDBCompileErrorSink {
 public:
  explicit TKDBCompiledExpr(std::string text = "", TKDBExprTextKind text_kind = xkExpression,
                            TKDBParseFlags flags = cfStatementDefault);
  TKDBCompiledExpr(const TKDBCompiledExpr&) = delete;
  TKDBCompiledExpr& operator=(const TKDBCompiledExpr&) = delete;

  // Replacing the text uncompiles the holder.
  void SetText(std::string text);
  const std::string& Text() const { return text_; }
  size_t TextLength() const { return text_.size(); }

  TKDBExprTextKind TextKind() const { return text_kind_; }
  void SetTextKind(TKDBExprTextKind kind) { text_kind_ = kind; }
  TKDBParseFlags ParseFlags() const { return parse_flags_; }
  void SetParseFlags(TKDBParseFlags flags) { parse_flags_ = flags; }

  // Lines before the text and columns before its first line inside the enclosing text.
  void SetOffsets(int32_t line_offset, int32_t column_offset);
  int32_t LineOffset() const { return line_offset_; }
  int32_t ColumnOffset() const { return column_offset_; }

  // The names the text may refer to besides its own. Not owned; must outlive the holder's compiles.
  // nullptr restores the empty scope.
  void SetScope(const TKDBExprScope* scope);
  const TKDBExprScope& Scope() const { return *scope_; }

  // The compiled tree; nullptr while uncompiled. Owned by the holder.
  TKDBExprToken* Tree() const { return tree_.get(); }
  bool Compiled() const { return compiled_; }

  // Result columns of a compiled query (SELECT statement or query expression text): names as the
  // naming rules derive them, with wildcards expanded, and their types. Empty for other texts.
  const std::vector<TKDBScopeColumn>& ResultColumns() const { return result_columns_; }

  void ClearTree() override;
  void AttachTree(TKDBExprTokenPtr tree) override;
  void Compile() override;
  void Uncompile() override;

  // Renames every reference node of `kind` whose name equals old_name (ignoring case): the node takes
  // new_name, and the stored text gets new_name (as a quoted identifier) in place of the name as it
  // was written there, qualifiers left as written. Offsets of later nodes shift by the length
  // difference. Requires: compiled. Returns how many references were renamed.
  int32_t RenameReferences(TKDBNodeKind kind, const std::string& old_name, const std::string& new_name);

  // Raises code 700 "An error was found in the <description> at line <l> and column <c> (<message>)".
  // Line and column are positions of the tree, which already include the holder's offsets.
  [[noreturn]] void RaiseCompileError(const std::string& message, int32_t line, int32_t column) override;

 protected:
  // Builds the tree from the text with the parser, the parse flags, the offsets and the description.
  virtual TKDBExprTokenPtr ParseText();
  // Validates the attached tree against the scope; fills the result columns.
  virtual void Validate();
  // Prepares the validated tree for evaluation.
  virtual void Bind() {}

 private:
  std::string text_;
  TKDBExprTextKind text_kind_;
  TKDBParseFlags parse_flags_;
  int32_t line_offset_ = 0;
  int32_t column_offset_ = 0;
  const TKDBExprScope* scope_;  // not owned; the empty scope by default
  TKDBExprTokenPtr tree_;
  bool compiled_ = false;
  bool compiling_ = false;  // guards against a Compile from inside a Compile
  std::vector<TKDBScopeColumn> result_columns_;
};

}  // namespace kdb
