#include "sql/kdbsqlsplit.h"

#include "frame/kdberror.h"
#include "sql/kdblexer.h"

namespace kdb {

namespace {

// Scans text into pieces. With `tolerate_open_end`, a lexical error positioned at the end of the text
// (the text stops inside a string or comment) ends the scan quietly: the open statement, if any,
// becomes an unterminated last piece, and the return value is the offset at which the open text
// begins (the open statement, else the end of the last token before the open string or comment).
// Returns text.size() when the text does not end open.
size_t ScanPieces(const std::string& text, bool tolerate_open_end, std::vector<TKDBSQLPiece>* pieces) {
  TKDBLexer lexer(text, "statement");
  int depth = 0;  // open BEGIN and CASE levels
  bool in_piece = false;
  size_t previous_end = 0;  // end of the last token scanned
  TKDBSQLPiece piece;
  auto finish = [&](size_t end, bool terminated) {
    if (!in_piece) return;
    piece.text = text.substr(piece.offset, end - piece.offset);
    piece.terminated = terminated;
    pieces->push_back(piece);
    in_piece = false;
  };
  try {
    for (lexer.NextToken(); !lexer.IsKind(tkEnd); lexer.NextToken()) {
      previous_end = lexer.TokenStart() + lexer.TokenText().size();
      if (lexer.IsKind(';') && depth == 0) {
        finish(lexer.TokenStart(), true);
        continue;
      }
      if (!in_piece) {
        in_piece = true;
        piece.offset = lexer.TokenStart();
        piece.line = lexer.TokenLine();
        piece.column = lexer.TokenColumn();
      }
      if (lexer.IsWord("BEGIN") || lexer.IsWord("CASE")) {
        ++depth;
      } else if (lexer.IsWord("END") && depth > 0) {
        const bool closes_other = lexer.PeekWord("IF") || lexer.PeekWord("LOOP") || lexer.PeekWord("REPEAT") ||
                                  lexer.PeekWord("WHILE");
        if (!closes_other) --depth;
      }
    }
  } catch (const EKDBException&) {
    if (!tolerate_open_end || lexer.TokenStart() != text.size()) throw;
    const size_t open_at = in_piece ? piece.offset : previous_end;
    finish(text.size(), false);
    return open_at;
  }
  const size_t open_at = in_piece ? piece.offset : text.size();
  finish(text.size(), false);
  return open_at;
}

}  // namespace

void SplitSQLText(const std::string& text, std::vector<TKDBSQLPiece>* pieces) {
  ScanPieces(text, false, pieces);
}

size_t SplitTypedSQL(const std::string& text, std::vector<TKDBSQLPiece>* complete) {
  std::vector<TKDBSQLPiece> pieces;
  size_t rest = text.size();
  try {
    rest = ScanPieces(text, true, &pieces);
  } catch (...) {
    for (TKDBSQLPiece& piece : pieces) complete->push_back(std::move(piece));
    throw;
  }
  for (TKDBSQLPiece& piece : pieces) {
    if (piece.terminated) complete->push_back(std::move(piece));
  }
  return rest;
}

}  // namespace kdb
