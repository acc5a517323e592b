// Splitting a text of several SQL statements into single statements.
//
// A statement ends at a ";" that stands outside strings, quoted identifiers and comments (the SQL
// lexer decides what is what) and outside a BEGIN ... END block or a CASE ... END, so that the bodies
// of routines and triggers, whose statements end with ";" too, stay whole. END IF, END LOOP,
// END REPEAT and END WHILE close constructs that never opened a level. Each piece keeps the line and
// column at which it starts in the whole text, so that errors in it can be reported there.
//
// Two uses: a whole script (SplitSQLText: every statement, the last one with or without its ";"),
// and text typed line by line (SplitTypedSQL: only the statements the text has finished; the rest
// waits for more lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kdb {

struct TKDBSQLPiece {
  std::string text;         // from the statement's first token up to, not including, its ";"
  int32_t line = 1;         // position of the first token in the whole text
  int32_t column = 1;
  size_t offset = 0;        // byte offset of the first token in the whole text
  bool terminated = false;  // ended by ";" (false for a last statement without one)
};

// Splits text into statements; pieces holding no token are dropped. Raises the lexer's
// EKDBException 700 (positioned in the whole text) when the text has an unterminated string, quoted
// identifier or comment; the pieces found before it are in *pieces.
void SplitSQLText(const std::string& text, std::vector<TKDBSQLPiece>* pieces);

// Splits the statements that text typed so far has finished (ended by ";" at the outer level) into
// *complete and returns the offset at which the unfinished rest begins (text.size() when only
// blanks and comments follow the last ";"). Text that ends inside a string, binary string or comment
// is unfinished, not wrong: more lines may close it. Raises 700 only for lexical errors that no
// further line can mend (a quoted identifier broken by a line end); *complete then holds the
// statements finished before it.
size_t SplitTypedSQL(const std::string& text, std::vector<TKDBSQLPiece>* complete);

}  // namespace kdb
