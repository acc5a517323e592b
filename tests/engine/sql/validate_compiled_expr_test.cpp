/*
 * Tests the compile lifecycle of TKDBCompiledExpr: compiling at most once until Uncompile or
 * SetText clears it, leaving no tree after a failed compile, shifting reported positions by
 * SetOffsets, and splicing renamed references into the text. Each test builds a one-table scope
 * with Tables and sets it on the holder before Compile, because names are resolved through that
 * scope during the compile. TCountingExpr hooks ParseText and Bind so that a test can count parses
 * and can re-enter Compile from inside binding. Errors are read back as message text through
 * ErrorOf.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/test_scope.h"
#include "engine/test_errors.h"
#include "sql/kdbexpr.h"
#include "sql/kdbparser.h"

namespace kdb {
namespace {

using testing::ErrorOf;
using testing::Integer;
using testing::TTestScope;
using testing::VarChar;

// Returns the scope by value, so each test holds its own copy, and that copy must outlive every
// holder compiled against it.
TTestScope Tables() {
  TTestScope scope;
  scope.AddTable("t", {{"a", Integer()}, {"b", VarChar(10)}});
  return scope;
}

// A holder that counts its parses and may compile itself again from inside its Bind.
class TCountingExpr : public TKDBCompiledExpr {
 public:
  using TKDBCompiledExpr::TKDBCompiledExpr;
  // The description is put into error messages: this holder reports "in the filter expression",
  // while a plain TKDBCompiledExpr reports "in the expression", as the offsets test shows.
  std::string Description() const override { return "filter expression"; }
  // Counts calls to ParseText, so a test can tell a real compile from one that returned early.
  int parses = 0;
  // When set, Bind calls Compile again while the first Compile is still running.
  bool compile_from_bind = false;

 protected:
  // Counts the call, then parses as the base class does, so the tree is unchanged.
  TKDBExprTokenPtr ParseText() override {
    ++parses;
    return TKDBCompiledExpr::ParseText();
  }
  // Replaces the base Bind without calling it; its only effect here is the optional nested
  // Compile.
  void Bind() override {
    if (compile_from_bind) Compile();
  }
};

TEST(CompiledExprTest, CompilesOnceAndUncompiles) {
  const TTestScope scope = Tables();
  TCountingExpr expr("SELECT a FROM t", xkStatement);
  expr.SetScope(&scope);
  expr.compile_from_bind = true;  // the nested Compile returns at once
  expr.Compile();
  EXPECT_TRUE(expr.Compiled());
  ASSERT_NE(expr.Tree(), nullptr);
  EXPECT_EQ(expr.parses, 1);
  // A second Compile on a compiled holder leaves parses at 1, so it does not parse again.
  expr.Compile();
  EXPECT_EQ(expr.parses, 1);
  EXPECT_EQ(expr.ResultColumns().size(), 1u);

  expr.Uncompile();
  EXPECT_FALSE(expr.Compiled());
  EXPECT_EQ(expr.Tree(), nullptr);
  EXPECT_TRUE(expr.ResultColumns().empty());
  // Compiling after Uncompile parses again, so the count goes from 1 to 2.
  expr.Compile();
  EXPECT_EQ(expr.parses, 2);

  // SetText drops the compiled state, and the next Compile reads the new text, so the single
  // result column becomes b.
  expr.SetText("SELECT b FROM t");
  EXPECT_FALSE(expr.Compiled());
  expr.Compile();
  EXPECT_EQ(expr.ResultColumns().at(0).name, "b");
}

// In "a = " the text is 4 characters long, so the missing operand is reported at column 5, one
// past the end.
TEST(CompiledExprTest, AFailedCompileLeavesTheHolderUncompiled) {
  const TTestScope scope = Tables();
  TCountingExpr expr("a = ", xkExpression);
  expr.SetScope(&scope);
  EXPECT_EQ(ErrorOf([&] { expr.Compile(); }).second,
            "An error was found in the filter expression at line 1 and column 5 (Missing expression)");
  EXPECT_FALSE(expr.Compiled());
  EXPECT_EQ(expr.Tree(), nullptr);

  expr.SetText("a = 1");  // no table row in scope: the name does not resolve
  EXPECT_EQ(ErrorOf([&] { expr.Compile(); }).second,
            "An error was found in the filter expression at line 1 and column 1 (The column a does not exist)");
  EXPECT_FALSE(expr.Compiled());
  EXPECT_EQ(expr.Tree(), nullptr);

  // Giving the holder a scope whose row table is t lets the bare name a resolve on the next
  // Compile, and the test expects the tree's first child to be Integer.
  TTestScope row = Tables();
  row.SetRowTable("t");
  expr.SetScope(&row);
  expr.Compile();
  EXPECT_TRUE(expr.Compiled());
  EXPECT_EQ(expr.Tree()->Child(0)->DataType(), TypeInteger);
}

TEST(CompiledExprTest, OffsetsShiftEveryReportedPosition) {
  const TTestScope scope = Tables();
  TKDBCompiledExpr expr("SELECT q FROM t", xkStatement);
  expr.SetScope(&scope);
  expr.SetOffsets(4, 10);
  EXPECT_EQ(ErrorOf([&] { expr.Compile(); }).second,
            "An error was found in the expression at line 5 and column 18 (The column q does not exist)");
  expr.SetText("SELECT a\r\nFROM t WHERE q = 1");
  EXPECT_EQ(ErrorOf([&] { expr.Compile(); }).second,
            "An error was found in the expression at line 6 and column 14 (The column q does not exist)");
  // The 13-character text ends too early, so the error falls at column 14, and with the offset of
  // 10 it is reported at column 24.
  expr.SetText("SELECT a FROM");
  EXPECT_EQ(ErrorOf([&] { expr.Compile(); }).second.substr(0, 60),
            "An error was found in the expression at line 5 and column 24");
}

// Renames every matching reference in the text and returns how many were changed, then checks that
// the tree's source offsets point into the new text.
TEST(CompiledExprTest, RenameReferencesSplicesTheTextAndShiftsLaterOffsets) {
  TTestScope scope = Tables();
  scope.AddTable("Accounts", {{"a", Integer()}, {"b", VarChar(10)}});
  TKDBCompiledExpr expr("SELECT a, t.a, b FROM t WHERE a > 1", xkStatement);
  expr.SetScope(&scope);
  expr.Compile();
  // "A" matches the column a without regard to case, and the select item, the t.a reference and
  // the WHERE operand give a count of 3. The new name holds a space, so it is written with double
  // quotes.
  EXPECT_EQ(expr.RenameReferences(nkColumn, "A", "Total Amount"), 3);
  EXPECT_EQ(expr.Text(), "SELECT \"Total Amount\", t.\"Total Amount\", b FROM t WHERE \"Total Amount\" > 1");
  const TKDBExprToken* query = expr.Tree()->Child(0);
  const TKDBExprToken* b = query->Child(TKDBExprParser::kQuerySelectList)->Child(2)->Child(0);
  // b's offset moved right by the longer names placed before it, yet it still points at the letter
  // b.
  EXPECT_EQ(expr.Text().substr(b->SourceOffset(), 1), "b");
  const TKDBExprToken* where = query->Child(TKDBExprParser::kQueryWhere);
  EXPECT_EQ(where->Child(0)->Name(), "Total Amount");
  EXPECT_EQ(expr.Text().substr(where->Child(0)->SourceOffset(), 14), "\"Total Amount\"");

  // Only the FROM source t is counted: the qualifier t in t.a stays as written.
  EXPECT_EQ(expr.RenameReferences(nkTableName, "t", "Accounts"), 1);
  EXPECT_EQ(expr.Text(), "SELECT \"Total Amount\", t.\"Total Amount\", b FROM \"Accounts\" WHERE \"Total Amount\" > 1");
  // A name that matches nothing returns 0 and leaves the text unchanged.
  EXPECT_EQ(expr.RenameReferences(nkColumn, "missing", "x"), 0);
}

}  // namespace
}  // namespace kdb
