/*
 * Tests the SQL lexer, the keyword lookup tables and the named-parameter preprocessor through
 * their public calls. Tokenize drives a lexer to tkEnd and pairs each token's kind with its
 * decoded value, so table-driven cases can compare whole token lists. Other tests step the lexer
 * by hand to check positions, raw slices, peeking, saved state and nested capture.
 * ExpectParseError runs an action on a lexer labelled "filter expression" and requires an
 * EKDBException with code 700 whose line, column and full message all match. A seeded random test
 * feeds short byte strings to both scanners and checks that they finish and stay in bounds.
 */
#include "sql/kdblexer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "sql/kdbparamprep.h"
#include "sql/kdbtokens.h"

namespace kdb {
namespace {

// A single-character symbol's kind is its unsigned byte value; the cast through unsigned char
// turns '\xD7' into 215 instead of -41.
constexpr TKDBTokenKind Sym(char c) { return static_cast<TKDBTokenKind>(static_cast<unsigned char>(c)); }

struct Token {
  TKDBTokenKind kind;
  std::string value;
  // The defaulted comparison checks both kind and decoded value, so EXPECT_EQ on whole vectors
  // catches either mismatch.
  bool operator==(const Token&) const = default;
};

// Lets gtest print a mismatched token as its numeric kind and decoded value.
std::ostream& operator<<(std::ostream& out, const Token& token) {
  return out << "{" << static_cast<int>(token.kind) << ", \"" << token.value << "\"}";
}

// Stores every token before tkEnd but never tkEnd itself, so whitespace-only text yields an empty
// list.
std::vector<Token> Tokenize(const std::string& text) {
  TKDBLexer lexer(text);
  std::vector<Token> tokens;
  while (lexer.NextToken() != tkEnd) tokens.push_back({lexer.Kind(), lexer.TokenValue()});
  return tokens;
}

TEST(TKDBLexerTest, TokenKindsAndValues) {
  struct Case {
    std::string text;
    std::vector<Token> tokens;
  };
  // Doubled quotes collapse to one and strings may span lines. The number scanner keeps taking
  // digits and dots, so "1.2.3" is one real and "1e" is a real, but a sign joins only right after
  // e: "1e+5+3" splits at the second +. Operators such as <= and || come out as single-character
  // symbols. X'..' is a binary string only when X stands alone, so "AX'1'" is an identifier and
  // then a string. Comments vanish, and NUL and 0x01 act as separators while 0x7F is a symbol.
  const Case cases[] = {
      {"SELECT a, b FROM t;",
       {{tkIdentifier, "SELECT"}, {tkIdentifier, "a"}, {Sym(','), ","}, {tkIdentifier, "b"},
        {tkIdentifier, "FROM"}, {tkIdentifier, "t"}, {Sym(';'), ";"}}},
      {"'It''s' '' 'a\nb'", {{tkString, "It's"}, {tkString, ""}, {tkString, "a\nb"}}},
      {"\"A\"\"B\" \"it''s\" \"\"", {{tkQuotedIdentifier, "A\"B"}, {tkQuotedIdentifier, "it's"},
                                     {tkQuotedIdentifier, ""}}},
      {"1e5 1.5E-3 .5 1e 12abc 1.2.3 1e+5+3 007",
       {{tkReal, "1e5"}, {tkReal, "1.5E-3"}, {tkReal, ".5"}, {tkReal, "1e"}, {tkInteger, "12"},
        {tkIdentifier, "abc"}, {tkReal, "1.2.3"}, {tkReal, "1e+5"}, {Sym('+'), "+"}, {tkInteger, "3"},
        {tkInteger, "007"}}},
      {"t.c t.5 . 5-3", {{tkIdentifier, "t"}, {Sym('.'), "."}, {tkIdentifier, "c"}, {tkIdentifier, "t"},
                         {tkReal, ".5"}, {Sym('.'), "."}, {tkInteger, "5"}, {Sym('-'), "-"},
                         {tkInteger, "3"}}},
      {"#13 #256 # 1", {{tkCharCode, "#13"}, {tkCharCode, "#256"}, {Sym('#'), "#"}, {tkInteger, "1"}}},
      {"X'0aFF' x'' x'a\nb' Xy AX'1'",
       {{tkBinaryString, "0aFF"}, {tkBinaryString, ""}, {tkBinaryString, "a\nb"}, {tkIdentifier, "Xy"},
        {tkIdentifier, "AX"}, {tkString, "1"}}},
      {"a<=b||c<>d?:[x]",
       {{tkIdentifier, "a"}, {Sym('<'), "<"}, {Sym('='), "="}, {tkIdentifier, "b"}, {Sym('|'), "|"},
        {Sym('|'), "|"}, {tkIdentifier, "c"}, {Sym('<'), "<"}, {Sym('>'), ">"}, {tkIdentifier, "d"},
        {Sym('?'), "?"}, {Sym(':'), ":"}, {Sym('['), "["}, {tkIdentifier, "x"}, {Sym(']'), "]"}}},
      {"a -- c 'x\nb /* x\n 'y */ c - -1 /**/d--", {{tkIdentifier, "a"}, {tkIdentifier, "b"},
                                                   {tkIdentifier, "c"}, {Sym('-'), "-"}, {Sym('-'), "-"},
                                                   {tkInteger, "1"}, {tkIdentifier, "d"}}},
      {"/ * /*/ a */", {{Sym('/'), "/"}, {Sym('*'), "*"}}},
      // Windows-1252 letters are identifier characters; the multiplication sign and 128 are symbols.
      {"\xC9t\xE9 \xD7 _x1 \x83\x9F \x80", {{tkIdentifier, "\xC9t\xE9"}, {Sym('\xD7'), "\xD7"},
                                            {tkIdentifier, "_x1"}, {tkIdentifier, "\x83\x9F"},
                                            {Sym('\x80'), "\x80"}}},
      {std::string("a\0b\x01\x7F", 5), {{tkIdentifier, "a"}, {tkIdentifier, "b"}, {Sym('\x7F'), "\x7F"}}},
      {" \t\r\n ", {}},
  };
  // Streaming c.text names the failing case, because the loop shares one test.
  for (const Case& c : cases) EXPECT_EQ(Tokenize(c.text), c.tokens) << c.text;
}

TEST(TKDBLexerTest, TokenTextIsTheRawSlice) {
  // TokenText is the raw source slice with its quotes and doubled quotes kept, while TokenValue is
  // the decoded form.
  TKDBLexer lexer("'It''s' \"A\"\"B\" X'0a'");
  const char* raw[] = {"'It''s'", "\"A\"\"B\"", "X'0a'"};
  for (const char* expected : raw) {
    lexer.NextToken();
    EXPECT_EQ(lexer.TokenText(), expected);
  }
  EXPECT_EQ(lexer.NextToken(), tkEnd);
  EXPECT_EQ(lexer.TokenText(), "");
  EXPECT_EQ(lexer.NextToken(), tkEnd);  // stays at the end
}

TEST(TKDBLexerTest, LinesAndColumns) {
  struct Case {
    std::string text;
    int32_t origin_line;
    int32_t origin_column;
    std::vector<std::pair<int32_t, int32_t>> positions;  // of each token and of the end
  };
  const Case cases[] = {
      {"a\r\nb\rc\nd\r\n\r\ne", 1, 1, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {6, 1}, {6, 2}}},
      {"  a   bb", 1, 1, {{1, 3}, {1, 7}, {1, 9}}},
      {"x 'a\r\nb' y", 1, 1, {{1, 1}, {1, 3}, {2, 4}, {2, 5}}},
      {"/* c\r\n */ z -- q\n", 1, 1, {{2, 5}, {3, 1}}},
      {"x X'0\n1' y", 1, 1, {{1, 1}, {1, 3}, {2, 4}, {2, 5}}},
      // A part of a larger text: lines shift always, columns only on the part's first line.
      {"a\n  b", 5, 10, {{5, 10}, {6, 3}, {6, 4}}},
  };
  for (const Case& c : cases) {
    TKDBLexer lexer(c.text);
    lexer.SetOrigin(c.origin_line, c.origin_column);
    std::vector<std::pair<int32_t, int32_t>> seen;
    // A do-while is needed so the end position is recorded too, since the last NextToken returns
    // tkEnd before the check.
    do {
      lexer.NextToken();
      seen.emplace_back(lexer.TokenLine(), lexer.TokenColumn());
    } while (!lexer.IsKind(tkEnd));
    EXPECT_EQ(seen, c.positions) << c.text;
  }
}

// Expected reason text and the 1-based position the error must report.
struct ErrorCase {
  std::string text;
  std::string reason;
  int32_t line;
  int32_t column;
};

void ExpectParseError(const ErrorCase& c, const std::function<void(TKDBLexer&)>& action,
                      int32_t origin_line = 1, int32_t origin_column = 1) {
  TKDBLexer lexer(c.text, "filter expression");
  lexer.SetOrigin(origin_line, origin_column);
  try {
    action(lexer);
    ADD_FAILURE() << "no error for " << c.text;
  } catch (const EKDBException& e) {
    EXPECT_EQ(e.ErrorCode(), 700) << c.text;
    EXPECT_EQ(e.ErrorLine(), c.line) << c.text;
    EXPECT_EQ(e.ErrorColumn(), c.column) << c.text;
    EXPECT_EQ(e.ErrorMessage(), "An error was found in the filter expression at line " + std::to_string(c.line) +
                                    " and column " + std::to_string(c.column) + " (" + c.reason + ")")
        << c.text;
  }
}

// Only drives the scan, so any error raised comes from tokenizing itself.
void ScanAll(TKDBLexer& lexer) {
  while (lexer.NextToken() != tkEnd) {
  }
}

TEST(TKDBLexerTest, UnterminatedTextIsMissingItsCloser) {
  // Unterminated comments and strings report the position just past the end, for example column 5
  // for "'abc". A quoted identifier instead stops at the first CR or LF and reports that break's
  // own position: in "  \"ab\ncd\"" the LF is column 6. A NUL inside a string is consumed like any
  // other byte.
  const ErrorCase cases[] = {
      {"a /* x", "Missing /", 1, 7},
      {"a /* x\r\n*", "Missing /", 2, 2},
      {"'abc", "Missing '", 1, 5},
      {"a\n  'x\ny", "Missing '", 3, 2},
      {"'It''", "Missing '", 1, 6},
      {"x'0a", "Missing '", 1, 5},
      {"\"ab", "Missing \"", 1, 4},
      {"\"a\"\"", "Missing \"", 1, 5},
      {"  \"ab\ncd\"", "Missing \"", 1, 6},
      {"\"ab\r\"", "Missing \"", 1, 4},
      {std::string("'\0", 2), "Missing '", 1, 3},
  };
  for (const ErrorCase& c : cases) ExpectParseError(c, ScanAll);
  ExpectParseError({"\n\"ab\ncd\"", "Missing \"", 4, 4}, ScanAll, 3, 9);
  // On the origin line columns shift: the quote is at 9, so the LF after "ab" is at 9 + 3 = 12.
  ExpectParseError({"\"ab\ncd\"", "Missing \"", 3, 12}, ScanAll, 3, 9);
}

TEST(TKDBLexerTest, ExpectationsNameTheExpectedAndTheFoundToken) {
  // Reads the first token and then count more, so the action sees token number count + 1; for
  // "SELECT x FROM" with count 2 that is FROM at column 10.
  const auto skip_then = [](int count, std::function<void(TKDBLexer&)> then) {
    return [count, then](TKDBLexer& lexer) {
      lexer.NextToken();
      for (int i = 0; i < count; ++i) lexer.NextToken();
      then(lexer);
    };
  };
  ExpectParseError({"SELECT x FROM", "Expected WHERE but instead found FROM", 1, 10},
                   skip_then(2, [](TKDBLexer& l) { l.ExpectWord("WHERE"); }));
  // Consuming a missing closer at the end reports "Missing )" at the end position, column 3.
  ExpectParseError({"(a", "Missing )", 1, 3}, skip_then(2, [](TKDBLexer& l) { l.Consume(Sym(')')); }));
  ExpectParseError({"a ,", "Expected identifier but instead found ,", 1, 3},
                   skip_then(1, [](TKDBLexer& l) { l.Expect(tkIdentifier); }));
  ExpectParseError({"SELECT 'x''y'", "Expected date constant but instead found 'x''y'", 1, 8},
                   skip_then(1, [](TKDBLexer& l) { l.Expect(tkIdentifier, "date constant"); }));
  // ConsumeWord rejects a quoted identifier even when its text equals the word, and the message
  // quotes the raw token.
  ExpectParseError({"\"SELECT\"", "Expected SELECT but instead found \"SELECT\"", 1, 1},
                   skip_then(0, [](TKDBLexer& l) { l.ConsumeWord("SELECT"); }));
  ExpectParseError({"a\n", "bad thing", 2, 1}, skip_then(1, [](TKDBLexer& l) { l.RaiseSyntaxError("bad thing"); }));
}

TEST(TKDBLexerTest, FinishStatement) {
  struct Case {
    std::string text;
    bool required;
    std::string reason;  // empty: accepted
    int32_t column;
  };
  const Case cases[] = {
      {"a", false, "", 0},
      {"a ; -- done", false, "", 0},
      {"a;", true, "", 0},
      {"a", true, "Missing ;", 2},
      {"a b", false, "Expected ; but instead found b", 3},
      {"a; b", true, "Expected end of text but instead found b", 4},
      {"a;;", false, "Expected end of text but instead found ;", 3},
  };
  for (const Case& c : cases) {
    // Two reads leave the token after the first word current, which FinishStatement then judges.
    // An optional ; may be left out but no other token may follow, and after a ; only the end of
    // text is allowed.
    const auto finish = [&c](TKDBLexer& lexer) {
      lexer.NextToken();
      lexer.NextToken();
      lexer.FinishStatement(c.required);
    };
    if (c.reason.empty()) {
      TKDBLexer lexer(c.text);
      EXPECT_NO_THROW(finish(lexer)) << c.text;
    } else {
      ExpectParseError({c.text, c.reason, 1, c.column}, finish);
    }
  }
  TKDBLexer lexer("a /");
  // With '/' set as the terminator, it satisfies a required end in place of ;.
  lexer.SetStatementTerminator('/');
  lexer.NextToken();
  lexer.NextToken();
  EXPECT_NO_THROW(lexer.FinishStatement(true));
}

TEST(TKDBLexerTest, WordsNamesSkipAndPeek) {
  // IsWord matches whole identifiers without regard to case, and the Peek calls look one token
  // ahead. Skip and SkipWord move only when they match and return false otherwise.
  TKDBLexer lexer("select \"From\" from ( x");
  lexer.NextToken();
  EXPECT_TRUE(lexer.IsWord("SELECT"));
  EXPECT_FALSE(lexer.IsWord("SELECTS"));
  EXPECT_FALSE(lexer.IsWord("SELEC"));
  EXPECT_TRUE(lexer.IsName());
  EXPECT_FALSE(lexer.PeekWord("FROM"));  // a quoted identifier is never a keyword
  EXPECT_TRUE(lexer.PeekKind(tkQuotedIdentifier));
  EXPECT_TRUE(lexer.IsWord("select"));  // peeking left the position alone
  EXPECT_EQ(lexer.TokenColumn(), 1);
  EXPECT_FALSE(lexer.SkipWord("FROM"));
  EXPECT_TRUE(lexer.SkipWord("Select"));
  // After the skip, the current token is the quoted "From", which counts as a name but not as a
  // keyword.
  EXPECT_TRUE(lexer.IsName());
  EXPECT_EQ(lexer.TokenValue(), "From");
  EXPECT_TRUE(lexer.PeekWord("FROM"));
  EXPECT_FALSE(lexer.Skip(tkIdentifier));
  EXPECT_TRUE(lexer.Skip(tkQuotedIdentifier));
  lexer.ConsumeWord("FROM");
  EXPECT_FALSE(lexer.IsName());
  lexer.Consume(Sym('('));
  // After the ( is consumed, x is current and the peek sees the end of text.
  EXPECT_TRUE(lexer.PeekKind(tkEnd));
  EXPECT_TRUE(lexer.IsWord("x"));
}

TEST(TKDBLexerTest, RestoredStateRescansTheSameTokens) {
  TKDBLexer lexer("a\n 'b\nc' /* d */ e (f)");
  lexer.NextToken();
  // The state is saved with a current; both passes restore it and must then rescan identical
  // kinds, texts, lines and columns.
  const TKDBLexerState saved = lexer.SaveState();
  std::vector<std::tuple<TKDBTokenKind, std::string, int32_t, int32_t>> first;
  std::vector<std::tuple<TKDBTokenKind, std::string, int32_t, int32_t>> second;
  for (auto* into : {&first, &second}) {
    lexer.RestoreState(saved);
    EXPECT_TRUE(lexer.IsWord("a"));
    while (lexer.NextToken() != tkEnd) {
      into->emplace_back(lexer.Kind(), lexer.TokenText(), lexer.TokenLine(), lexer.TokenColumn());
    }
  }
  EXPECT_EQ(first.size(), 5u);
  EXPECT_EQ(first, second);
}

TEST(TKDBLexerTest, CaptureReturnsExactSourceUpToTheCurrentToken) {
  TKDBLexer lexer("CREATE VIEW v AS SELECT a /* c */ FROM (SELECT\r\n1) t ;");
  while (!lexer.IsWord("SELECT")) lexer.NextToken();
  // BeginCapture marks the start of the current token, and EndCapture returns the source from the
  // innermost mark up to, but not including, the current token. Marks nest and are closed last-in
  // first-out.
  lexer.BeginCapture();
  while (!lexer.IsKind(Sym('('))) lexer.NextToken();
  lexer.NextToken();
  lexer.BeginCapture();
  const TKDBLexerState saved = lexer.SaveState();
  while (!lexer.IsKind(Sym(')'))) lexer.NextToken();
  EXPECT_EQ(lexer.EndCapture(), "SELECT\r\n1");
  while (!lexer.IsKind(Sym(';'))) lexer.NextToken();
  // The outer capture keeps the comment, the CR LF and the space before the ;, because it copies
  // source rather than tokens.
  EXPECT_EQ(lexer.EndCapture(), "SELECT a /* c */ FROM (SELECT\r\n1) t ");
  // The capture stack is part of the saved state.
  lexer.RestoreState(saved);
  // Restoring brings back both open marks with the inner SELECT current; one step makes 1 current,
  // so both captures end just before it.
  lexer.NextToken();
  EXPECT_EQ(lexer.EndCapture(), "SELECT\r\n");
  EXPECT_EQ(lexer.EndCapture(), "SELECT a /* c */ FROM (SELECT\r\n");
  // With no open capture left, EndCapture throws.
  EXPECT_THROW(lexer.EndCapture(), std::logic_error);
}

TEST(KeywordTablesTest, SortedAndEveryEntryFound) {
  struct Table {
    TKDBKeywordTable table;
    int32_t (*lookup)(std::string_view);
  };
  const Table tables[] = {{StatementKeywords(), LookupStatement},
                          {ProceduralKeywords(), LookupProcedural},
                          {FunctionKeywords(), LookupFunction}};
  // Each table must be strictly ascending under CompareText and use positive codes. Lookup must
  // find every lowercased entry, showing case does not matter, and must reject the entry with "_"
  // appended, so prefixes never match.
  for (const Table& t : tables) {
    for (size_t i = 0; i < t.table.count; ++i) {
      const TKDBKeyword& entry = t.table.entries[i];
      if (i > 0) {
        EXPECT_LT(CompareText(t.table.entries[i - 1].word, entry.word), 0) << entry.word;
      }
      EXPECT_GT(entry.code, 0) << entry.word;
      std::string lower(entry.word);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(t.lookup(lower), entry.code) << entry.word;
      EXPECT_EQ(t.lookup(lower + "_"), 0) << entry.word;
    }
  }
}

TEST(KeywordTablesTest, CodesOfSynonymsAndNonMembers) {
  struct Case {
    int32_t (*lookup)(std::string_view);
    const char* word;
    int32_t code;
  };
  // Synonyms share a code, as "table" and "Select" both give 248. A code of 0 means no match,
  // which covers the empty word, words from another table and a word with a non-ASCII letter.
  const Case cases[] = {
      {LookupStatement, "table", 248},  {LookupStatement, "Select", 248},  {LookupStatement, "VERIFY", 254},
      {LookupStatement, "ABORT", 0},    {LookupStatement, "", 0},          {LookupProcedural, "while", 27},
      {LookupProcedural, "ABORT", 1},   {LookupProcedural, "SELECT", 0},   {LookupFunction, "char_length", 69},
      {LookupFunction, "Length", 69},   {LookupFunction, "ceiling", 29},   {LookupFunction, "Ceil", 29},
      {LookupFunction, "ALLTRIM", 104}, {LookupFunction, "ucase", 109},    {LookupFunction, "SELECT", 0},
      {LookupFunction, "CHAR", 0},      {LookupFunction, "\xC9XP", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.lookup(c.word), c.code) << c.word;
}

TEST(PrepareParamsTest, NamedParametersBecomeQuestionMarks) {
  struct Case {
    std::string text;
    TKDBParamPrepOptions options;
    std::string result;
    std::vector<std::string> names;
    size_t consumed;  // npos: the whole text
  };
  // kAll marks cases where the whole text is consumed.
  constexpr size_t kAll = std::string::npos;
  const TKDBParamPrepOptions plain;
  // Options are listed as escape handling, then stopping after one statement.
  const TKDBParamPrepOptions escapes{true, false};
  const TKDBParamPrepOptions single{false, true};
  // Each :name becomes ? with its names collected in order and repeated on reuse. Colons inside
  // strings, quoted identifiers and comments stay. A bare colon stays, and "::c" keeps the first
  // colon. Unterminated constructs are copied unchanged. In single mode, scanning stops at the
  // first ; outside quotes and comments; consumed includes that ; but the result does not, so "a =
  // :p;" gives 6. With escapes on, {fn, {D, {call and "{ oj" lose their openers and matching
  // closers, while braces like {x} stay.
  const Case cases[] = {
      {"SELECT * FROM t WHERE a = :A AND b=:b_2 OR c = :A", plain,
       "SELECT * FROM t WHERE a = ? AND b=? OR c = ?", {"A", "b_2", "A"}, kAll},
      {"':x' 'it'':s' \":y\" -- :z\n/* :w */ :v", plain, "':x' 'it'':s' \":y\" -- :z\n/* :w */ ?", {"v"}, kAll},
      {":\"my name\", :\"a\"\"b\" :1", plain, "?, ? ?", {"my name", "a\"b", "1"}, kAll},
      {"a : b : ::c :", plain, "a : b : :? :", {"c"}, kAll},
      {"'abc :p", plain, "'abc :p", {}, kAll},
      {"/* :p", plain, "/* :p", {}, kAll},
      {":\"abc", plain, ":\"abc", {}, kAll},
      {"a = :p; b = :q", single, "a = ?", {"p"}, 6},
      {"'a;b' -- ;\n; c", single, "'a;b' -- ;\n", {}, 11},
      {"a = :p; b", plain, "a = ?; b", {"p"}, kAll},
      {"SELECT {fn UCASE(:p)} FROM t WHERE d = {D '2024-01-01'} AND {x} {{ oj a} } {call p(1)}", escapes,
       "SELECT  UCASE(?) FROM t WHERE d =  '2024-01-01' AND {x} { a }  p(1)", {"p"}, kAll},
      {"{fn x} '{d}' }", escapes, " x '{d}' }", {}, kAll},
      {"{fn x}", plain, "{fn x}", {}, kAll},
  };
  for (const Case& c : cases) {
    const TKDBPreparedParams prepared = PrepareParams(c.text, c.options);
    EXPECT_EQ(prepared.text, c.result) << c.text;
    EXPECT_EQ(prepared.names, c.names) << c.text;
    EXPECT_EQ(prepared.consumed, c.consumed == kAll ? c.text.size() : c.consumed) << c.text;
  }
}

// Random texts from the characters that matter to both scanners: lexing ends at the end or with a
// positioned error 700, every token moves forward, and text without ":" or braces passes the
// parameter preprocessor unchanged.
TEST(TKDBLexerTest, ArbitraryBytesNeverBreakTheScanners) {
  // The alphabet mixes quote, number, comment, line-break, escape and parameter characters with
  // high bytes and NUL, and texts are at most 23 bytes long. The fixed seed makes any failure
  // repeat.
  const std::string alphabet = std::string("'\"Xx#.0e+-/*\r\n :;{}a\xE9\xD7\xFF") + std::string(1, '\0');
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 24, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    TKDBLexer lexer(text);
    size_t last_end = 0;
    try {
      while (lexer.NextToken() != tkEnd) {
        // Tokens must never overlap or be empty, and must end within the text.
        ASSERT_GE(lexer.TokenStart(), last_end) << text;
        ASSERT_FALSE(lexer.TokenText().empty()) << text;
        last_end = lexer.TokenStart() + lexer.TokenText().size();
        ASSERT_LE(last_end, text.size()) << text;
      }
      // A clean run must leave the end-of-text token at the very end of the text.
      ASSERT_EQ(lexer.TokenStart(), text.size()) << text;
    } catch (const EKDBException& e) {
      ASSERT_EQ(e.ErrorCode(), 700) << text;
      ASSERT_GE(e.ErrorLine(), 1) << text;
      ASSERT_GE(e.ErrorColumn(), 1) << text;
    }
    // Without single-statement mode, the preprocessor must always consume the whole text.
    const TKDBPreparedParams prepared = PrepareParams(text, {true, false});
    ASSERT_EQ(prepared.consumed, text.size());
    // Only colons and braces may change the output, so text without them must pass through byte
    // for byte.
    if (text.find_first_of(":{}") == std::string::npos) {
      ASSERT_EQ(prepared.text, text);
    }
  }
}

}  // namespace
}  // namespace kdb
