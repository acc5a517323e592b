// Token kinds, character classes and keyword tables of the SQL lexer.
//
// A token kind is one byte. Kinds 0 to 8 name the token forms below; every other kind is a symbol, a
// single character whose kind is its own byte value ("(" is 40, ";" is 59). No symbol collides with
// the named kinds because bytes 0 to 32 are whitespace and never become tokens.
//
// Keywords are not reserved by the lexer: the parser compares identifier tokens with the words it
// expects, ignoring case. Three sorted tables classify an identifier as a statement starter, a
// procedural statement starter or a built-in function; they are searched by binary search under the
// same case-insensitive order (CompareText: letters folded to upper case, then byte order, so "_"
// sorts after the letters).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kdb {

using TKDBTokenKind = uint8_t;

inline constexpr TKDBTokenKind tkEnd = 0;              // no more text
inline constexpr TKDBTokenKind tkIdentifier = 1;       // identifier start, then identifier parts
inline constexpr TKDBTokenKind tkString = 3;           // '...', '' stands for one quote
inline constexpr TKDBTokenKind tkQuotedIdentifier = 4; // "...", "" stands for one double quote
inline constexpr TKDBTokenKind tkCharCode = 5;         // # followed by digits
inline constexpr TKDBTokenKind tkInteger = 6;          // digits only
inline constexpr TKDBTokenKind tkReal = 7;             // digits with "." and/or an exponent
inline constexpr TKDBTokenKind tkBinaryString = 8;     // X'...' or x'...'

// True for the kinds above 8 and for the unused kind 2: a one-character symbol.
bool IsSymbolKind(TKDBTokenKind kind);

// What an error message calls a token kind when it is expected: the character itself for a symbol,
// else a noun ("identifier", "string", ..., "end of text" for kind 0).
std::string TokenKindText(TKDBTokenKind kind);

// Character classes of Windows-1252 text.
bool IsWhitespaceChar(char c);  // bytes 0 to 32
bool IsLineBreakChar(char c);   // CR or LF
bool IsIdentStartChar(char c);  // letters (ASCII and Windows-1252), "_"
bool IsIdentPartChar(char c);   // identifier start or digit
bool IsDigitChar(char c);

// The code of an identifier in each keyword table, 0 when it is not there. Statement starters map to
// the statement codes (DELETE, COPY and SET to the codes of their plain forms, TABLE to SELECT);
// built-in functions to the function codes, synonyms sharing one code; procedural statement starters
// to their 1-based position in the alphabetical table.
int32_t LookupStatement(std::string_view word);
int32_t LookupProcedural(std::string_view word);
int32_t LookupFunction(std::string_view word);

// One entry of a keyword table; exposed so that tests can check the tables' order.
struct TKDBKeyword {
  std::string_view word;
  int32_t code;
};

struct TKDBKeywordTable {
  const TKDBKeyword* entries;
  size_t count;
};

TKDBKeywordTable StatementKeywords();
TKDBKeywordTable ProceduralKeywords();
TKDBKeywordTable FunctionKeywords();

}  // namespace kdb
