/*
 * Implements the SQL lexer declared in sql/kdblexer.h. NextToken skips blanks and comments,
 * records where the token starts, then picks a scanner by the token's first byte and leaves all
 * moving data in state_. Each scanner advances state_.position and calls ConsumeLineBreak on CR or
 * LF, so line and line_start stay correct for column counting. Look-ahead copies state_, scans,
 * then writes the copy back. The Expect, Skip and Consume helpers test the current token and raise
 * 700 errors through RaiseSyntaxError, which reports positions shifted by the origin.
 */
#include "sql/kdblexer.h"

#include <stdexcept>
#include <utility>

#include "frame/kdberror.h"
#include "frame/kdbstring.h"

namespace kdb {

namespace {

// Replaces every doubled quote character by a single one.
std::string CollapseDoubled(std::string_view text, char quote) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    result.push_back(text[i]);
    // Pushes the first quote of a pair and skips the second, so the body it''s gives it's. A run
    // of three quotes keeps two: the collapsed pair plus the lone one.
    if (text[i] == quote && i + 1 < text.size() && text[i + 1] == quote) ++i;
  }
  return result;
}

// Returns an empty view when the text is shorter than both ends together. For a binary string
// X'AB', front 2 and back 1 leave AB.
std::string_view StripEnds(std::string_view text, size_t front, size_t back) {
  if (text.size() < front + back) return {};
  return text.substr(front, text.size() - front - back);
}

}  // namespace

TKDBLexer::TKDBLexer(std::string text, std::string text_kind)
    : text_(std::move(text)), text_kind_(std::move(text_kind)) {}

void TKDBLexer::SetOrigin(int32_t line, int32_t column) {
  origin_line_ = line;
  origin_column_ = column;
}

TKDBTokenKind TKDBLexer::NextToken() {
  SkipBlanksAndComments();
  TKDBLexerState& s = state_;
  s.token_start = s.position;
  s.token_line = s.line;
  // Columns are 1-based from the line's first byte: a token at byte 10 of a line that starts at
  // byte 7 gets column 10 - 7 + 1 = 4.
  s.token_column = static_cast<int32_t>(s.position - s.line_start + 1);
  // At the end of the text the current token becomes tkEnd, positioned at the end, which is where
  // "Missing" errors point.
  if (AtEnd()) return s.kind = tkEnd;

  const char c = text_[s.position];
  const char next = At(s.position + 1);
  // Tested before identifiers because X and x are also identifier starts; an X with no quote after
  // it falls through and becomes an identifier.
  if ((c == 'X' || c == 'x') && next == '\'') {
    s.kind = ScanBinaryString();
  } else if (IsIdentStartChar(c)) {
    ++s.position;
    while (!AtEnd() && IsIdentPartChar(text_[s.position])) ++s.position;
    s.kind = tkIdentifier;
  } else if (c == '#' && IsDigitChar(next)) {
    ++s.position;
    while (!AtEnd() && IsDigitChar(text_[s.position])) ++s.position;
    s.kind = tkCharCode;
  } else if (c == '\'') {
    s.kind = ScanString();
  } else if (c == '"') {
    s.kind = ScanQuotedIdentifier();
  } else if (IsDigitChar(c) || (c == '.' && IsDigitChar(next))) {
    s.kind = ScanNumber();
  } else {
    ++s.position;
    // Symbol kinds are the byte value itself, read as unsigned, so bytes above 127 give kinds 128
    // to 255 rather than negative values.
    s.kind = static_cast<TKDBTokenKind>(static_cast<unsigned char>(c));
  }
  return s.kind;
}

void TKDBLexer::ConsumeLineBreak() {
  TKDBLexerState& s = state_;
  // Must be called with the scan position on a CR or LF. CR LF is consumed as one break and counts
  // one line, as does a lone CR or a lone LF.
  if (text_[s.position] == '\r' && At(s.position + 1) == '\n') ++s.position;
  ++s.position;
  ++s.line;
  s.line_start = s.position;
}

void TKDBLexer::SkipBlanksAndComments() {
  TKDBLexerState& s = state_;
  while (!AtEnd()) {
    const char c = text_[s.position];
    // Line breaks go through ConsumeLineBreak so line counting stays right. A "--" comment stops
    // before its line break, which the next round of the loop consumes.
    if (IsLineBreakChar(c)) {
      ConsumeLineBreak();
    } else if (IsWhitespaceChar(c)) {
      ++s.position;
    } else if (c == '-' && At(s.position + 1) == '-') {
      while (!AtEnd() && !IsLineBreakChar(text_[s.position])) ++s.position;
    } else if (c == '/' && At(s.position + 1) == '*') {
      SkipBlockComment();
    } else {
      return;
    }
  }
}

void TKDBLexer::SkipBlockComment() {
  TKDBLexerState& s = state_;
  s.position += 2;
  while (true) {
    // An unterminated comment is reported as Missing / at the end of the text.
    if (AtEnd()) RaiseMissingAt(text_.size(), "/");
    const char c = text_[s.position];
    if (c == '*' && At(s.position + 1) == '/') {
      s.position += 2;
      return;
    }
    if (IsLineBreakChar(c)) {
      ConsumeLineBreak();
    } else {
      ++s.position;
    }
  }
}

TKDBTokenKind TKDBLexer::ScanBinaryString() {
  TKDBLexerState& s = state_;
  s.position += 2;  // X and the opening quote
  while (true) {
    // No doubling rule applies here: the first quote ends the binary string, and its body may span
    // lines.
    if (AtEnd()) RaiseMissingAt(text_.size(), "'");
    const char c = text_[s.position];
    if (c == '\'') {
      ++s.position;
      return tkBinaryString;
    }
    if (IsLineBreakChar(c)) {
      ConsumeLineBreak();
    } else {
      ++s.position;
    }
  }
}

TKDBTokenKind TKDBLexer::ScanString() {
  TKDBLexerState& s = state_;
  ++s.position;
  while (true) {
    if (AtEnd()) RaiseMissingAt(text_.size(), "'");
    const char c = text_[s.position];
    if (c == '\'') {
      // A doubled quote stays part of the string body; TokenValue collapses it later.
      if (At(s.position + 1) == '\'') {
        s.position += 2;
        continue;
      }
      ++s.position;
      return tkString;
    }
    if (IsLineBreakChar(c)) {
      ConsumeLineBreak();
    } else {
      ++s.position;
    }
  }
}

TKDBTokenKind TKDBLexer::ScanQuotedIdentifier() {
  TKDBLexerState& s = state_;
  ++s.position;
  while (true) {
    if (AtEnd()) RaiseMissingAt(text_.size(), "\"");
    const char c = text_[s.position];
    // A line break inside a quoted identifier is reported as a missing closing quote at the
    // break's position, not at the end of the text.
    if (IsLineBreakChar(c)) RaiseMissingAt(s.position, "\"");
    if (c == '"') {
      if (At(s.position + 1) == '"') {
        s.position += 2;
        continue;
      }
      ++s.position;
      return tkQuotedIdentifier;
    }
    ++s.position;
  }
}

TKDBTokenKind TKDBLexer::ScanNumber() {
  TKDBLexerState& s = state_;
  bool only_digits = true;
  while (!AtEnd()) {
    const char c = text_[s.position];
    if (IsDigitChar(c)) {
      ++s.position;
    } else if (c == '.' || c == 'E' || c == 'e') {
      only_digits = false;
      ++s.position;
    } else if ((c == '+' || c == '-') && s.position > s.token_start &&
               (text_[s.position - 1] == 'E' || text_[s.position - 1] == 'e')) {
      ++s.position;
    } else {
      break;
    }
  }
  return only_digits ? tkInteger : tkReal;
}

std::string TKDBLexer::TokenText() const {
  return text_.substr(state_.token_start, state_.position - state_.token_start);
}

std::string TKDBLexer::TokenValue() const {
  const std::string_view raw(text_.data() + state_.token_start, state_.position - state_.token_start);
  switch (state_.kind) {
    case tkString:
      // Example: the token 'a''b' loses its outer quotes to give a''b, then CollapseDoubled gives
      // a'b.
      return CollapseDoubled(StripEnds(raw, 1, 1), '\'');
    case tkQuotedIdentifier:
      return CollapseDoubled(CollapseDoubled(StripEnds(raw, 1, 1), '\''), '"');
    case tkBinaryString:
      return std::string(StripEnds(raw, 2, 1));
    default:
      return CollapseDoubled(CollapseDoubled(raw, '\''), '"');
  }
}

int32_t TKDBLexer::TokenLine() const { return origin_line_ + state_.token_line - 1; }

int32_t TKDBLexer::TokenColumn() const {
  // Only the part's first line shares its line with the outer text, so only there is
  // origin_column_ - 1 added: column 5 with origin column 20 reports 24.
  return state_.token_line == 1 ? origin_column_ + state_.token_column - 1 : state_.token_column;
}

bool TKDBLexer::IsWord(std::string_view word) const {
  if (state_.kind != tkIdentifier) return false;
  return SameText(std::string_view(text_.data() + state_.token_start, state_.position - state_.token_start),
                  word);
}

bool TKDBLexer::PeekKind(TKDBTokenKind kind) {
  // The whole state is copied and written back, capture stack included, so the peek leaves no
  // trace in position, line counters or current kind.
  const TKDBLexerState saved = state_;
  NextToken();
  const bool result = IsKind(kind);
  state_ = saved;
  return result;
}

bool TKDBLexer::PeekWord(std::string_view word) {
  const TKDBLexerState saved = state_;
  NextToken();
  const bool result = IsWord(word);
  state_ = saved;
  return result;
}

void TKDBLexer::Expect(TKDBTokenKind kind) const { Expect(kind, TokenKindText(kind)); }

void TKDBLexer::Expect(TKDBTokenKind kind, std::string_view expected) const {
  if (!IsKind(kind)) RaiseExpected(expected);
}

void TKDBLexer::ExpectWord(std::string_view word) const {
  if (!IsWord(word)) RaiseExpected(word);
}

bool TKDBLexer::Skip(TKDBTokenKind kind) {
  if (!IsKind(kind)) return false;
  NextToken();
  return true;
}

bool TKDBLexer::SkipWord(std::string_view word) {
  if (!IsWord(word)) return false;
  NextToken();
  return true;
}

void TKDBLexer::Consume(TKDBTokenKind kind) {
  Expect(kind);
  NextToken();
}

void TKDBLexer::ConsumeWord(std::string_view word) {
  ExpectWord(word);
  NextToken();
}

void TKDBLexer::FinishStatement(bool terminator_required) {
  // The terminator character is turned into a symbol kind the same way NextToken does, through
  // unsigned char.
  const auto terminator = static_cast<TKDBTokenKind>(static_cast<unsigned char>(terminator_));
  // If the terminator was skipped, Expect(tkEnd) still rejects any token after it. If it is
  // missing, a required terminator raises Expected, and an optional one is only excused at the end
  // of the text.
  if (!Skip(terminator) && (terminator_required || !IsKind(tkEnd))) Expect(terminator);
  Expect(tkEnd);
}

// Records token_start, so the captured text begins at the current token itself, not at the
// whitespace before it.
void TKDBLexer::BeginCapture() { state_.captures.push_back(state_.token_start); }

std::string TKDBLexer::EndCapture() {
  if (state_.captures.empty()) throw std::logic_error("EndCapture without BeginCapture");
  const size_t from = state_.captures.back();
  state_.captures.pop_back();
  // When no token was consumed since BeginCapture, from equals token_start and the capture is
  // empty.
  if (from >= state_.token_start) return {};
  return text_.substr(from, state_.token_start - from);
}

void TKDBLexer::RaiseSyntaxError(const std::string& reason) const {
  const int32_t line = TokenLine();
  const int32_t column = TokenColumn();
  RaiseError(emParse, line, column, {text_kind_, line, column, reason});
}

void TKDBLexer::RaiseExpected(std::string_view expected) const {
  // RaiseSyntaxError never returns, so the second call runs only when the current token is not the
  // end.
  if (IsKind(tkEnd)) RaiseSyntaxError("Missing " + std::string(expected));
  RaiseSyntaxError("Expected " + std::string(expected) + " but instead found " + TokenText());
}

void TKDBLexer::RaiseMissingAt(size_t position, std::string_view expected) {
  TKDBLexerState& s = state_;
  // Moves the current token to position so the error reports there; token_line is the line the
  // scanner has reached.
  s.position = position;
  s.token_start = position;
  s.token_line = s.line;
  s.token_column = static_cast<int32_t>(position - s.line_start + 1);
  // Kind tkEnd makes the error look like a missing token at that spot, whatever was being scanned.
  s.kind = tkEnd;
  RaiseSyntaxError("Missing " + std::string(expected));
}

}  // namespace kdb
