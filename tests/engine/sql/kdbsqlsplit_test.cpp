// Splitting scripts and typed text into statements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/test_errors.h"
#include "sql/kdbsqlsplit.h"

namespace kdb {
namespace {

using testing::ErrorOf;

// Keeps just the text of each piece, so one vector comparison checks every split.
std::vector<std::string> Texts(const std::vector<TKDBSQLPiece>& pieces) {
  std::vector<std::string> texts;
  for (const TKDBSQLPiece& piece : pieces) texts.push_back(piece.text);
  return texts;
}

// Semicolons inside strings, comments and a BEGIN ... END body with nested IF and CASE do not end
// a statement; each piece drops its leading comment, surrounding blanks and terminating semicolon.
TEST(SQLSplitTest, ScriptPiecesKeepTheirPositionAndEnding) {
  const std::string text =
      "-- head; comment\n"
      "SELECT 'a;b' FROM t;  /* ; */ INSERT INTO t\n"
      "  VALUES (1);\n"
      "CREATE TRIGGER x BEFORE INSERT ON t BEGIN IF a THEN SET b = CASE WHEN c THEN 1 END; END IF; END;\n"
      "DELETE FROM t";
  std::vector<TKDBSQLPiece> pieces;
  SplitSQLText(text, &pieces);
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(Texts(pieces),
            (std::vector<std::string>{"SELECT 'a;b' FROM t", "INSERT INTO t\n  VALUES (1)",
                                      "CREATE TRIGGER x BEFORE INSERT ON t BEGIN IF a THEN SET b = CASE WHEN c THEN 1 "
                                      "END; END IF; END",
                                      "DELETE FROM t"}));
  EXPECT_EQ(pieces[1].line, 2);
  EXPECT_EQ(pieces[1].column, 31);
  EXPECT_EQ(text.compare(pieces[1].offset, 6, "INSERT"), 0);
  EXPECT_TRUE(pieces[2].terminated);
  // The last statement has no semicolon, so it counts as unterminated.
  EXPECT_FALSE(pieces[3].terminated);
}

// An unclosed string fails with 700, yet the statement split before it stays in pieces.
TEST(SQLSplitTest, AScriptEndingInsideAStringFails) {
  std::vector<TKDBSQLPiece> pieces;
  const auto error = ErrorOf([&] { SplitSQLText("SELECT 1;\nSELECT 'open", &pieces); });
  EXPECT_EQ(error.first, 700);
  EXPECT_EQ(Texts(pieces), std::vector<std::string>{"SELECT 1"});
}

// Typed text: which statements are finished, and where the text that waits for more lines begins.
TEST(SQLSplitTest, TypedTextRunsOnlyFinishedStatements) {
  struct Case {
    std::string text;
    std::vector<std::string> complete;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"SELECT 1;", {"SELECT 1"}, ""},
      {"SELECT 1; SELECT", {"SELECT 1"}, "SELECT"},
      {"SELECT 1;  \n-- done\n", {"SELECT 1"}, ""},
      {"SELECT 'a;\nb", {}, "SELECT 'a;\nb"},
      {"SELECT 1; /* open ; comment", {"SELECT 1"}, " /* open ; comment"},
      {"CREATE PROCEDURE p() BEGIN SET a = 1;\n", {}, "CREATE PROCEDURE p() BEGIN SET a = 1;\n"},
      {"CREATE PROCEDURE p() BEGIN SET a = 1; END; SELECT X'0A", {"CREATE PROCEDURE p() BEGIN SET a = 1; END"},
       "SELECT X'0A"},
      {"", {}, ""},
  };
  // The returned offset marks where unfinished text starts: blanks and a whole comment after the
  // last semicolon leave nothing waiting, while an open comment stays, leading blank included.
  for (const Case& c : cases) {
    std::vector<TKDBSQLPiece> complete;
    const size_t rest = SplitTypedSQL(c.text, &complete);
    EXPECT_EQ(Texts(complete), c.complete) << c.text;
    EXPECT_EQ(c.text.substr(rest), c.rest) << c.text;
  }
}

// A double-quoted name broken by a line break cannot be mended by more lines, so it fails with 700
// instead of waiting; earlier statements stay.
TEST(SQLSplitTest, TypedTextWithAnErrorNoLineCanMendFails) {
  std::vector<TKDBSQLPiece> complete;
  const auto error = ErrorOf([&] { SplitTypedSQL("SELECT 1; SELECT \"broken\nname\" FROM t;", &complete); });
  EXPECT_EQ(error.first, 700);
  EXPECT_EQ(Texts(complete), std::vector<std::string>{"SELECT 1"});
}

}  // namespace
}  // namespace kdb
