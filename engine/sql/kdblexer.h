// The SQL lexer: turns statement, script, routine and expression text into tokens, one at a time, for
// the recursive-descent parser built on it.
//
// Tokens (kinds in sql/kdbtokens.h):
//   identifier      identifier start, then identifier parts; "X'" or "x'" begins a binary string instead
//   string          '...'; '' stands for one quote; may span lines
//   quoted ident.   "..."; "" stands for one double quote; may not contain CR or LF
//   character code  # followed by digits
//   integer, real   digits; then digits, ".", E/e and a sign directly after E/e continue the number,
//                   which is real unless only digits were read; "." followed by a digit starts a real
//   symbol          any other single character; "<=" and "||" are two symbols
// Whitespace (bytes 0 to 32), "--" comments up to the line break and "/* ... */" comments separate
// tokens. A line ends at CR, LF or CR LF.
//
// Positions: lines and columns are 1-based; the column of a token is counted from the first byte of
// its line. When the text is part of a larger text (a statement of a script, a routine body), the
// owner sets the origin (line and column of the part's first byte) and every reported position is
// shifted by it: lines always, columns only on the part's first line.
//
// Errors: every lexical or syntax error is an EKDBException 700, "An error was found in the <text
// kind> at line <l> and column <c> (<reason>)", positioned at the current token. A text that ends
// while something is still expected gives "Missing <x>" positioned at the end of the text; another
// token where one was expected gives "Expected <x> but instead found <raw token text>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sql/kdbtokens.h"

namespace kdb {

// Everything that moves while scanning. Saving and restoring it as one value is the look-ahead.
struct TKDBLexerState {
  size_t position = 0;           // next byte to scan (0-based)
  size_t token_start = 0;        // first byte of the current token
  int32_t line = 1;              // line of the scan position (unshifted)
  size_t line_start = 0;         // first byte of that line
  int32_t token_line = 1;        // line of the current token's first byte (unshifted)
  int32_t token_column = 1;      // column of the current token's first byte (unshifted)
  TKDBTokenKind kind = tkEnd;    // current token kind; tkEnd until the first NextToken
  std::vector<size_t> captures;  // token starts pushed by BeginCapture
};

class TKDBLexer {
 public:
  // text_kind names the text in error messages ("expression", "filter expression", "SQL", ...).
  explicit TKDBLexer(std::string text, std::string text_kind = "expression");

  // Line and column (1-based) at which this text begins inside the text it was cut from.
  void SetOrigin(int32_t line, int32_t column);
  // The character that ends a statement (";" unless changed).
  void SetStatementTerminator(char terminator) { terminator_ = terminator; }
  char StatementTerminator() const { return terminator_; }

  const std::string& Text() const { return text_; }
  const std::string& TextKind() const { return text_kind_; }

  // Scans the next token, makes it current and returns its kind. Raises 700 on an unterminated
  // comment, string, binary string or quoted identifier.
  TKDBTokenKind NextToken();

  TKDBTokenKind Kind() const { return state_.kind; }
  // The source slice of the current token, quotes included.
  std::string TokenText() const;
  // The token's text with the surrounding quotes removed (strings, quoted identifiers, binary strings)
  // and doubled quotes collapsed: '' for strings; '' then "" for every other kind.
  std::string TokenValue() const;
  // Position of the current token, shifted by the origin.
  int32_t TokenLine() const;
  int32_t TokenColumn() const;
  size_t TokenStart() const { return state_.token_start; }

  bool IsKind(TKDBTokenKind kind) const { return state_.kind == kind; }
  // The current token is an identifier (not a quoted one) equal to word, ignoring case.
  bool IsWord(std::string_view word) const;
  // The current token can be a name: identifier or quoted identifier.
  bool IsName() const { return state_.kind == tkIdentifier || state_.kind == tkQuotedIdentifier; }

  // The same tests on the token after the current one; the position is left unchanged.
  bool PeekKind(TKDBTokenKind kind);
  bool PeekWord(std::string_view word);

  // Raise unless the test holds; expected is the text the message shows (default: TokenKindText).
  void Expect(TKDBTokenKind kind) const;
  void Expect(TKDBTokenKind kind, std::string_view expected) const;
  void ExpectWord(std::string_view word) const;
  // Advance past the current token when the test holds; tell whether it did.
  bool Skip(TKDBTokenKind kind);
  bool SkipWord(std::string_view word);
  // Expect, then advance.
  void Consume(TKDBTokenKind kind);
  void ConsumeWord(std::string_view word);

  // Ends a statement: the terminator may stand here (must, when required); then only the end of the
  // text may follow.
  void FinishStatement(bool terminator_required);

  TKDBLexerState SaveState() const { return state_; }
  void RestoreState(const TKDBLexerState& state) { state_ = state; }

  // Remembers the current token's start. EndCapture forgets the innermost remembered start and
  // returns the exact source text from there up to the start of the current token (whitespace and
  // comments before the current token included). Requires: a matching BeginCapture.
  void BeginCapture();
  std::string EndCapture();

  // Raise a 700 error at the current token with the given reason.
  [[noreturn]] void RaiseSyntaxError(const std::string& reason) const;
  // "Missing <expected>" when the current token is the end, else "Expected <expected> but instead
  // found <raw text>".
  [[noreturn]] void RaiseExpected(std::string_view expected) const;

 private:
  // The byte at position, NUL past the end: compare it only with characters other than NUL.
  char At(size_t position) const { return position < text_.size() ? text_[position] : '\0'; }
  bool AtEnd() const { return state_.position >= text_.size(); }
  // Consumes the line break at the scan position (CR LF counts as one).
  void ConsumeLineBreak();
  void SkipBlanksAndComments();
  void SkipBlockComment();
  TKDBTokenKind ScanBinaryString();
  TKDBTokenKind ScanString();
  TKDBTokenKind ScanQuotedIdentifier();
  TKDBTokenKind ScanNumber();
  // Makes the token at position (on the scan line) current as the end and raises "Missing <expected>".
  [[noreturn]] void RaiseMissingAt(size_t position, std::string_view expected);

  std::string text_;
  std::string text_kind_;
  int32_t origin_line_ = 1;
  int32_t origin_column_ = 1;
  char terminator_ = ';';
  TKDBLexerState state_;
};

}  // namespace kdb
