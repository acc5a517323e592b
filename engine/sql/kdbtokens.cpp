/*
 * Builds the lexer's character-class table and three keyword tables at compile time, and answers
 * lookups on them. Each Lookup* function wraps its array with TableOf and binary-searches it with
 * CompareText, so a word is found only while its table stays sorted in that order. Character tests
 * read the byte as unsigned and index a 256-entry table, so bytes 128 to 255 are classified like
 * any other byte.
 */
#include "sql/kdbtokens.h"

#include <array>

#include "frame/kdbstring.h"

namespace kdb {

namespace {

// Identifier-start bytes of Windows-1252 beyond ASCII: the accented letters and the letters
// Š Œ Ž š œ ž Ÿ ƒ; not the multiplication (215) and division (247) signs.
constexpr std::array<bool, 256> MakeIdentStartTable() {
  // Value-initialized with {}, so every byte not set below is false, the digits included. Being
  // constexpr, the whole table is computed at compile time into kIdentStart.
  std::array<bool, 256> table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  table['_'] = true;
  for (int c : {131, 138, 140, 142, 154, 156, 158, 159}) table[c] = true;
  // Assigning the comparison, rather than setting true, lets one loop cover 192 to 255 while
  // leaving the two sign bytes false.
  for (int c = 192; c <= 255; ++c) table[c] = c != 215 && c != 247;
  return table;
}

constexpr std::array<bool, 256> kIdentStart = MakeIdentStartTable();

// Must stay in CompareText order for Lookup to find its words. TABLE carries SELECT's code, so
// both words return the same value.
constexpr TKDBKeyword kStatements[] = {
    {"ALTER", 215},   {"BACKUP", 216},    {"COPY", 218},     {"CREATE", 219},   {"DELETE", 220},
    {"DISABLE", 222}, {"DISCONNECT", 223}, {"DROP", 224},    {"EMPTY", 225},    {"ENABLE", 226},
    {"EXPORT", 227},  {"GRANT", 229},     {"IMPORT", 232},   {"INSERT", 233},   {"LOAD", 234},
    {"MIGRATE", 235}, {"OPTIMIZE", 236},  {"PUBLISH", 237},  {"REMOVE", 238},   {"RENAME", 239},
    {"REPAIR", 241},  {"RESTORE", 243},   {"REVOKE", 244},   {"SAVE", 247},     {"SELECT", 248},
    {"SET", 249},     {"TABLE", 248},     {"UNPUBLISH", 251}, {"UPDATE", 252},  {"VERIFY", 254},
};

// CASE, DELETE, IF, INSERT, REPEAT, SET and UPDATE also appear in other tables. Each table is
// searched on its own, so one word can have a different code in each.
constexpr TKDBKeyword kProcedurals[] = {
    {"ABORT", 1},     {"CALL", 2},      {"CASE", 3},    {"CLOSE", 4},      {"COMMIT", 5},
    {"DECLARE", 6},   {"DELETE", 7},    {"EXECUTE", 8}, {"FETCH", 9},      {"IF", 10},
    {"INSERT", 11},   {"ITERATE", 12},  {"LEAVE", 13},  {"LOOP", 14},      {"OPEN", 15},
    {"PREPARE", 16},  {"RAISE", 17},    {"REFRESH", 18}, {"REPEAT", 19},   {"RETRY", 20},
    {"ROLLBACK", 21}, {"SET", 22},      {"START", 23},  {"UNPREPARE", 24}, {"UPDATE", 25},
    {"USE", 26},      {"WHILE", 27},
};

// Read row by row, two entries to a row. Synonyms share a code (CEIL and CEILING, LN and LOG,
// LCASE and LOWER). CHARACTER_LENGTH precedes CHAR_LENGTH because "_" sorts after the letters.
constexpr TKDBKeyword kFunctions[] = {
    {"ABORTED", 17},           {"ABS", 18},
    {"ACOS", 19},              {"ALLTRIM", 104},
    {"ASIN", 20},              {"ATAN", 21},
    {"ATAN2", 22},             {"AVG", 23},
    {"BOF", 24},               {"CARDINALITY", 25},
    {"CASE", 63},              {"CAST", 28},
    {"CEIL", 29},              {"CEILING", 29},
    {"CHARACTER_LENGTH", 69},  {"CHAR_LENGTH", 69},
    {"COALESCE", 30},          {"COLUMNCOUNT", 31},
    {"COLUMNNAME", 32},        {"CONCAT", 33},
    {"COS", 34},               {"COT", 35},
    {"COUNT", 36},             {"CURRENT_COMPUTER", 37},
    {"CURRENT_DATABASE", 38},  {"CURRENT_DATE", 39},
    {"CURRENT_GUID", 40},      {"CURRENT_TIME", 41},
    {"CURRENT_TIMESTAMP", 42}, {"CURRENT_USER", 43},
    {"CURRENT_VERSION", 44},   {"DEGREES", 45},
    {"EOF", 46},               {"ERRORCODE", 47},
    {"ERRORMSG", 48},          {"EXISTS", 49},
    {"EXP", 50},               {"EXTRACT", 51},
    {"FLOOR", 62},             {"IF", 65},
    {"IFNULL", 64},            {"INTRANSACTION", 66},
    {"LASTIDENTITY", 67},      {"LCASE", 74},
    {"LEFT", 68},              {"LENGTH", 69},
    {"LIST", 70},              {"LN", 72},
    {"LOADINGUPDATES", 71},    {"LOG", 72},
    {"LOG10", 73},             {"LOWER", 74},
    {"LTRIM", 105},            {"MAX", 75},
    {"MIN", 76},               {"NULLIF", 77},
    {"OCCURS", 78},            {"OPERATION", 79},
    {"PI", 80},                {"POS", 81},
    {"POSITION", 81},          {"POWER", 82},
    {"QUOTEDSTR", 83},         {"RADIANS", 84},
    {"RAND", 85},              {"REPEAT", 86},
    {"REPLACE", 87},           {"RIGHT", 88},
    {"ROUND", 89},             {"ROWCOUNT", 90},
    {"ROWSAFFECTED", 91},      {"RTRIM", 106},
    {"RUNSUM", 92},            {"SENSITIVE", 93},
    {"SIGN", 94},              {"SIN", 95},
    {"SQRT", 96},              {"STDDEV", 97},
    {"STMTRESULT", 98},        {"SUBSTR", 99},
    {"SUBSTRING", 99},         {"SUM", 100},
    {"TAN", 102},              {"TRIM", 103},
    {"TRUNC", 107},            {"TRUNCATE", 107},
    {"UCASE", 109},            {"UPPER", 109},
};

// N is deduced from the array itself, so the count cannot disagree with the entries.
template <size_t N>
constexpr TKDBKeywordTable TableOf(const TKDBKeyword (&entries)[N]) {
  return {entries, N};
}

// Binary search over the half-open range [low, high). Example for "SELECT" in the 30 statement
// entries: middle 15 (MIGRATE) sorts before it, so low becomes 16; middle 23 (SAVE) sorts before
// it, so low becomes 24; middle 27 (UNPUBLISH) sorts after it, so high becomes 27; middle 25 (SET)
// sorts after it, so high becomes 25; middle 24 matches and returns 248.
int32_t Lookup(TKDBKeywordTable table, std::string_view word) {
  size_t low = 0;
  size_t high = table.count;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const int order = CompareText(table.entries[middle].word, word);
    if (order == 0) return table.entries[middle].code;
    // A negative order means the entry sorts before the word, so the search continues in the upper
    // half.
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // Zero also means not found, so an entry with code 0 could not be told apart from a missing
  // word.
  return 0;
}

}  // namespace

// Every byte above 8 counts as a symbol here, including bytes 128 to 255.
bool IsSymbolKind(TKDBTokenKind kind) { return kind == 2 || kind > tkBinaryString; }

std::string TokenKindText(TKDBTokenKind kind) {
  switch (kind) {
    case tkEnd:
      return "end of text";
    case tkIdentifier:
      return "identifier";
    case tkString:
      return "string";
    case tkQuotedIdentifier:
      return "quoted identifier";
    case tkCharCode:
      return "character code";
    case tkInteger:
      return "integer";
    case tkReal:
      return "real number";
    case tkBinaryString:
      return "binary string";
    default:
      // A symbol's kind is its own byte, so kind 59 prints as ";".
      return std::string(1, static_cast<char>(kind));
  }
}

// The unsigned cast keeps bytes from 128 up out of this class. Read as a signed char, byte 200
// would be -56, which is at most 32, and would count as whitespace.
bool IsWhitespaceChar(char c) { return static_cast<unsigned char>(c) <= 32; }
bool IsLineBreakChar(char c) { return c == '\r' || c == '\n'; }
// The cast keeps the index within 0 to 255; a negative signed char would index outside the table.
bool IsIdentStartChar(char c) { return kIdentStart[static_cast<unsigned char>(c)]; }
bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }
bool IsIdentPartChar(char c) { return IsIdentStartChar(c) || IsDigitChar(c); }

TKDBKeywordTable StatementKeywords() { return TableOf(kStatements); }
TKDBKeywordTable ProceduralKeywords() { return TableOf(kProcedurals); }
TKDBKeywordTable FunctionKeywords() { return TableOf(kFunctions); }

int32_t LookupStatement(std::string_view word) { return Lookup(StatementKeywords(), word); }
int32_t LookupProcedural(std::string_view word) { return Lookup(ProceduralKeywords(), word); }
int32_t LookupFunction(std::string_view word) { return Lookup(FunctionKeywords(), word); }

}  // namespace kdb
