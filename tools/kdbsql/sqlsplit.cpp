/*
 * Cuts a text into statements by walking its tokens, ending a piece at a ";" met while no BEGIN or
 * CASE level is open.
 */
#include "sqlsplit.h"

#include "sql/kdblexer.h"

namespace kdb::tools {

void SplitSQLText(const std::string& text, std::vector<TSQLPiece>* pieces) {
  TKDBLexer lexer(text, "statement");
  int depth = 0;  // open BEGIN and CASE levels
  bool in_piece = false;
  TSQLPiece piece;
  size_t piece_start = 0;
  // Does nothing when no token has come since the last cut, so empty statements such as ";;" yield
  // no piece.
  auto finish = [&](size_t end) {
    if (!in_piece) return;
    piece.text = text.substr(piece_start, end - piece_start);
    pieces->push_back(piece);
    in_piece = false;
  };
  for (lexer.NextToken(); !lexer.IsKind(tkEnd); lexer.NextToken()) {
    if (lexer.IsKind(';') && depth == 0) {
      finish(lexer.TokenStart());
      continue;
    }
    if (!in_piece) {
      in_piece = true;
      piece_start = lexer.TokenStart();
      piece.line = lexer.TokenLine();
      piece.column = lexer.TokenColumn();
    }
    if (lexer.IsWord("BEGIN") || lexer.IsWord("CASE")) {
      ++depth;
    } else if (lexer.IsWord("END") && depth > 0) {
      // END IF and the like do not close a BEGIN or CASE level.
      const bool closes_other = lexer.PeekWord("IF") || lexer.PeekWord("LOOP") || lexer.PeekWord("REPEAT") ||
                                lexer.PeekWord("WHILE");
      if (!closes_other) --depth;
    }
  }
  // A last statement without ";" runs to the end of the text, trailing spaces and comments
  // included.
  finish(text.size());
}

}  // namespace kdb::tools
