// Splitting a text of several SQL statements into single statements.
//
// A statement ends at a ";" that stands outside strings, quoted identifiers and comments (the SQL
// lexer decides what is what) and outside a BEGIN ... END block or a CASE ... END, so that the bodies
// of routines and triggers, whose statements end with ";" too, stay whole. END IF, END LOOP,
// END REPEAT and END WHILE close constructs that never opened a level. Each piece keeps the line and
// column at which it starts in the whole text, so that errors in it can be reported there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kdb::tools {

struct TSQLPiece {
  std::string text;     // from the statement's first token up to, not including, its ";"
  int32_t line = 1;     // position of the first token in the whole text
  int32_t column = 1;
};

// Splits text into statements; pieces holding no token are dropped. Raises the lexer's
// EKDBException 700 (positioned in the whole text) when the text has an unterminated string, quoted
// identifier or comment; the pieces found before it are in *pieces.
void SplitSQLText(const std::string& text, std::vector<TSQLPiece>* pieces);

}  // namespace kdb::tools
