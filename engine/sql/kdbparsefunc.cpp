// Argument syntax of the built-in functions. A function node (kind 18) carries the function code as
// its sub-code and its arguments as children in a fixed order per function; an optional argument
// that was not written is an empty entry. Wherever a keyword separates arguments (FOR, FROM, IN,
// WITH, TO, USING, THEN, ELSE, AS) a comma is accepted in its place.
//
// The argument layouts and their named places are listed with the function codes in
// sql/kdbtypefuncs.h.
#include <utility>

#include "frame/kdbstring.h"
#include "sql/kdbparser.h"
#include "sql/kdbtokens.h"
#include "sql/kdbtypefuncs.h"

namespace kdb {

namespace {

// Function codes (sql/kdbtokens.h keyword table).
constexpr int32_t kAborted = 17, kAtan2 = 22, kAvg = 23, kBof = 24, kCardinality = 25, kCast = 28;
// `ParseFunction`, `IsAggregate` and the switches below compare `LookupFunction` results against
// these codes. Each code fits the uint8_t node sub-code.
constexpr int32_t kCoalesce = 30, kColumnCount = 31, kColumnName = 32, kConcat = 33, kCount = 36;
constexpr int32_t kCurrentComputer = 37, kCurrentDatabase = 38, kCurrentDate = 39, kCurrentGuid = 40;
constexpr int32_t kCurrentTime = 41, kCurrentTimestamp = 42, kCurrentUser = 43, kCurrentVersion = 44;
constexpr int32_t kEof = 46, kErrorCode = 47, kErrorMsg = 48, kExists = 49, kExtract = 51;
constexpr int32_t kCase = 63, kIfNull = 64, kIf = 65, kInTransaction = 66, kLastIdentity = 67;
constexpr int32_t kLeft = 68, kList = 70, kLoadingUpdates = 71, kMax = 75, kMin = 76, kNullIf = 77;
constexpr int32_t kOccurs = 78, kOperation = 79, kPi = 80, kPosition = 81, kPower = 82, kQuotedStr = 83;
constexpr int32_t kRand = 85, kRepeat = 86, kReplace = 87, kRight = 88, kRound = 89, kRowCount = 90;
constexpr int32_t kRowsAffected = 91, kRunSum = 92, kSensitive = 93, kStdDev = 97, kStmtResult = 98;
constexpr int32_t kSubstring = 99, kSum = 100, kTrim = 103, kAllTrim = 104, kLTrim = 105, kRTrim = 106;
constexpr int32_t kTruncate = 107;

// EXTRACT parts in code order from 52.
constexpr std::string_view kExtractParts[] = {"YEAR", "MONTH",  "WEEK",   "DAY",    "DAYOFWEEK",
                                              "DAYOFYEAR", "HOUR", "MINUTE", "SECOND", "MSECOND"};
// Lists the same words as `kExtractParts` in the same order, for the error raised when none
// matches.
constexpr std::string_view kExtractExpected =
    "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND";

// Aggregates are diverted to `ParseAggregate` before the name token is consumed or any other check
// runs.
bool IsAggregate(int32_t code) {
  return code == kAvg || code == kCount || code == kList || code == kMax || code == kMin || code == kRunSum ||
         code == kStdDev || code == kSum;
}

}  // namespace

// The separator is required: a comma or the given keyword, otherwise it raises naming the keyword.
void TKDBExprParser::ConsumeSeparator(std::string_view word) {
  if (!SkipSeparator(word)) RaiseExpected(word);
}

bool TKDBExprParser::SkipSeparator(std::string_view word) { return lexer_.Skip(',') || lexer_.SkipWord(word); }

// Reads a bare name, not an expression, into a node of the given kind, e.g. a cursor name.
TKDBExprTokenPtr TKDBExprParser::ParseNameArgument(TKDBNodeKind kind, std::string_view expected) {
  TKDBExprTokenPtr node = NewToken(kind);
  node->SetName(ParseName(expected));
  return node;
}

TKDBExprTokenPtr TKDBExprParser::ParseFunction(int32_t code, TKDBParseFlags flags) {
  TDepthGuard guard(*this);
  // The node is made while the current token is still the function name, so it carries that
  // position.
  TKDBExprTokenPtr node = NewToken(nkFunction, static_cast<uint8_t>(code));
  if (IsAggregate(code)) return ParseAggregate(std::move(node), flags);
  // Checked before the name is consumed.
  if ((code == kErrorCode || code == kErrorMsg) && (flags & cfExceptions) == 0) {
    RaiseInvalid("exception handling statements and functions not allowed");
  }
  lexer_.NextToken();
  switch (code) {
    // CASE has no parentheses and receives the caller's flags. `ParseCase` strips what it needs.
    case kCase:
      return ParseCase(std::move(node), flags);
    case kCurrentDate:
    case kCurrentTime:
    case kCurrentTimestamp:
      return ParseClockFunction(std::move(node));
    case kCurrentGuid:
    case kCurrentUser:
    case kCurrentDatabase:
    case kCurrentComputer:
    case kCurrentVersion:
    case kAborted:
    case kLoadingUpdates:
    case kOperation:
    case kErrorCode:
    case kErrorMsg:
      // No arguments; the empty parentheses are optional.
      if (lexer_.Skip('(')) lexer_.Consume(')');
      return node;
    default:
      break;
  }
  // Inside parentheses an aggregate, a bare `*`, INTO or RANGE is rejected, e.g. an aggregate
  // nested in another function's argument.
  const TKDBParseFlags argument_flags = flags & ~(cfAggregates | cfWildcard | cfInto | cfRange);
  lexer_.Consume('(');
  switch (code) {
    case kCast:
      node = ParseCast(std::move(node), argument_flags);
      break;
    case kTrim:
    case kAllTrim:
    case kLTrim:
    case kRTrim:
      node = ParseTrim(std::move(node), argument_flags);
      break;
    case kExtract:
      node = ParseExtract(std::move(node), argument_flags);
      break;
    // Empty parentheses, `PI()`.
    case kPi:
      break;
    case kAtan2:
    case kNullIf:
      node->Add(ParseEmbeddedExpression(argument_flags));
      lexer_.Consume(',');
      node->Add(ParseEmbeddedExpression(argument_flags));
      break;
    case kPower:
    case kConcat:
      node->Add(ParseEmbeddedExpression(argument_flags));
      ConsumeSeparator(code == kPower ? "TO" : "WITH");
      node->Add(ParseEmbeddedExpression(argument_flags));
      break;
    case kRound:
    case kTruncate:
      node->Add(ParseEmbeddedExpression(argument_flags));
      // `ROUND(x TO 2)` and `ROUND(x, 2)` both give [x, 2]; `ROUND(x)` gives [x, empty].
      node->Add(SkipSeparator("TO") ? ParseEmbeddedExpression(argument_flags) : nullptr);
      break;
    case kRand:
      // RANGE has no comma alternative. Without it there is one empty child.
      node->Add(lexer_.SkipWord("RANGE") ? ParseEmbeddedExpression(argument_flags) : nullptr);
      break;
    case kSubstring:
      node->Add(ParseEmbeddedExpression(argument_flags));
      ConsumeSeparator("FROM");
      node->Add(ParseEmbeddedExpression(argument_flags));
      // `SUBSTRING(s FROM 2 FOR 3)` and `SUBSTRING(s, 2, 3)` both give [s, 2, 3], and the length
      // is empty when omitted.
      node->Add(SkipSeparator("FOR") ? ParseEmbeddedExpression(argument_flags) : nullptr);
      break;
    case kLeft:
    case kRight:
    case kRepeat:
      node->Add(ParseEmbeddedExpression(argument_flags));
      ConsumeSeparator("FOR");
      node->Add(ParseEmbeddedExpression(argument_flags));
      break;
    case kPosition:
    case kOccurs:
      // The argument before IN stops short of the predicates, or IN would read as one.
      node->Add(ParseAdditive(argument_flags));
      ConsumeSeparator("IN");
      node->Add(ParseEmbeddedExpression(argument_flags));
      break;
    case kReplace:
      node->Add(ParseEmbeddedExpression(argument_flags));
      ConsumeSeparator("WITH");
      // The replacement is additive-level for the same reason as POSITION, so the following IN is
      // not taken as a predicate.
      node->Add(ParseAdditive(argument_flags));
      ConsumeSeparator("IN");
      node->Add(ParseEmbeddedExpression(argument_flags));
      break;
    case kQuotedStr:
      node->Add(ParseEmbeddedExpression(argument_flags));
      node->Add(SkipSeparator("USING") ? ParseEmbeddedExpression(argument_flags) : nullptr);
      break;
    case kIf:
    case kIfNull:
      node->Add(ParseEmbeddedExpression(argument_flags));
      ConsumeSeparator("THEN");
      node->Add(ParseEmbeddedExpression(argument_flags));
      ConsumeSeparator("ELSE");
      node->Add(ParseEmbeddedExpression(argument_flags));
      break;
    case kCoalesce:
      // At least one argument; there is no upper count.
      do {
        node->Add(ParseEmbeddedExpression(argument_flags));
      } while (lexer_.Skip(','));
      break;
    case kBof:
    case kEof:
    case kRowCount:
    case kColumnCount:
    case kSensitive:
      // These take a cursor name, not an expression.
      node->Add(ParseNameArgument(nkCursorName, "cursor name"));
      break;
    case kColumnName:
      node->Add(ParseNameArgument(nkCursorName, "cursor name"));
      lexer_.Consume(',');
      node->Add(ParseEmbeddedExpression(argument_flags));
      break;
    case kRowsAffected:
    case kStmtResult:
      node->Add(ParseNameArgument(nkStatementName, "statement name"));
      break;
    case kCardinality:
      node->Add(ParseNameArgument(nkArrayVariable, "variable name"));
      break;
    case kInTransaction:
      // The argument is optional, and when absent no child is added at all, rather than an empty
      // entry.
      if (!lexer_.IsKind(')')) node->Add(ParseEmbeddedExpression(argument_flags));
      break;
    case kLastIdentity:
      node->Add(ParseEmbeddedExpression(argument_flags));
      lexer_.Consume(',');
      node->Add(ParseEmbeddedExpression(argument_flags));
      break;
    case kExists:
      // Requires a subquery and passes the caller's flags, not `argument_flags`. `ParseSubquery`
      // strips INTO and RANGE itself.
      if (!lexer_.IsWord("SELECT") && !lexer_.IsWord("TABLE")) RaiseExpected("SELECT");
      node->Add(ParseSubquery(flags));
      break;
    default:  // one argument
      node->Add(ParseEmbeddedExpression(argument_flags));
      break;
  }
  // Every case that reaches here, including PI, must end with `)`.
  lexer_.Consume(')');
  return node;
}

// Children are [argument, DISTINCT clause or empty], plus a third for LIST (the USING separator or
// empty). `COUNT(*)` is only recognised without DISTINCT. `COUNT(DISTINCT *)` goes to the
// expression parser with `cfWildcard` cleared and raises.
TKDBExprTokenPtr TKDBExprParser::ParseAggregate(TKDBExprTokenPtr node, TKDBParseFlags flags) {
  if ((flags & cfAggregates) == 0) RaiseInvalid("aggregate functions not allowed");
  const TKDBParseFlags argument_flags = flags & ~(cfAggregates | cfWildcard | cfInto | cfRange);
  lexer_.NextToken();
  lexer_.Consume('(');
  TKDBExprTokenPtr quantifier;
  if (lexer_.IsWord("DISTINCT")) {
    quantifier = NewToken(nkClause, ccDistinct);
    lexer_.NextToken();
  }
  if (node->Code() == kCount && !quantifier && lexer_.IsKind('*')) {
    TKDBExprTokenPtr wildcard = NewToken(nkColumn);
    wildcard->SetName("*");
    lexer_.NextToken();
    node->Add(std::move(wildcard));
  } else {
    node->Add(ParseEmbeddedExpression(argument_flags));
  }
  node->Add(std::move(quantifier));
  // `LIST(x, ';')` and `LIST(x USING ';')` both give a separator child.
  if (node->Code() == kList) node->Add(SkipSeparator("USING") ? ParseEmbeddedExpression(argument_flags) : nullptr);
  lexer_.Consume(')');
  return node;
}

// Children are [operand or empty, ELSE or empty, then WHEN/THEN pairs]. A WHEN right after CASE
// means a searched CASE. `CASE x WHEN 1 THEN 'a' ELSE 'b' END` gives [x, 'b', 1, 'a']. At least
// one WHEN is required.
TKDBExprTokenPtr TKDBExprParser::ParseCase(TKDBExprTokenPtr node, TKDBParseFlags flags) {
  flags &= ~(cfWildcard | cfInto | cfRange);
  node->Add(lexer_.IsWord("WHEN") ? nullptr : ParseEmbeddedExpression(flags));
  node->Add(nullptr);  // ELSE, filled below
  lexer_.ExpectWord("WHEN");
  while (lexer_.SkipWord("WHEN")) {
    node->Add(ParseEmbeddedExpression(flags));
    lexer_.ConsumeWord("THEN");
    node->Add(ParseEmbeddedExpression(flags));
  }
  if (lexer_.SkipWord("ELSE")) node->SetChild(kCaseElse, ParseEmbeddedExpression(flags));
  lexer_.ConsumeWord("END");
  return node;
}

TKDBExprTokenPtr TKDBExprParser::ParseCast(TKDBExprTokenPtr node, TKDBParseFlags flags) {
  node->Add(ParseEmbeddedExpression(flags));
  ConsumeSeparator("AS");
  node->Add(ParseDataType(false));
  // Format options, each at most once and stored at a fixed index.
  node->SetChild(kCastFalseLiteral, nullptr);
  for (;;) {
    size_t index = 0;
    if (lexer_.IsWord("DATE")) {
      lexer_.NextToken();
      lexer_.ConsumeWord("FORMAT");
      index = kCastDateFormat;
    } else if (lexer_.IsWord("TIME")) {
      lexer_.NextToken();
      lexer_.ConsumeWord("FORMAT");
      index = kCastTimeFormat;
    } else if (lexer_.IsWord("AM") || lexer_.IsWord("PM")) {
      index = lexer_.IsWord("AM") ? kCastAmLiteral : kCastPmLiteral;
      lexer_.NextToken();
      lexer_.ConsumeWord("LITERAL");
    } else if (lexer_.IsWord("DECIMAL")) {
      lexer_.NextToken();
      lexer_.ConsumeWord("CHAR");
      index = kCastDecimalChar;
    } else if (lexer_.IsWord("BOOLEAN")) {
      lexer_.NextToken();
      // A second BOOLEAN option is detected by the true-literal slot already being filled, and is
      // reported as expecting `)`.
      if (node->Child(kCastTrueLiteral) != nullptr) RaiseExpected(")");
      lexer_.ConsumeWord("TRUE");
      lexer_.ConsumeWord("LITERAL");
      node->SetChild(kCastTrueLiteral, ParseCharacterConstant());
      lexer_.ConsumeWord("FALSE");
      lexer_.ConsumeWord("LITERAL");
      // The false literal is stored by the shared code below. Its duplicate was already caught
      // above, which is why the next check exempts it.
      index = kCastFalseLiteral;
    } else {
      return node;
    }
    // A repeated option, such as two DATE FORMAT clauses, raises expecting `)`.
    if (node->Child(index) != nullptr && index != kCastFalseLiteral) RaiseExpected(")");
    node->SetChild(index, ParseCharacterConstant());
  }
}

TKDBExprTokenPtr TKDBExprParser::ParseTrim(TKDBExprTokenPtr node, TKDBParseFlags flags) {
  // LTRIM, RTRIM and ALLTRIM take one argument and give [s, empty].
  if (node->Code() != kTrim) {
    node->Add(ParseEmbeddedExpression(flags));
    node->Add(nullptr);
    return node;
  }
  uint8_t code = kAllTrim;
  if (lexer_.SkipWord("LEADING")) {
    code = kLTrim;
  } else if (lexer_.SkipWord("TRAILING")) {
    code = kRTrim;
  } else {
    lexer_.SkipWord("BOTH");
  }
  // TRIM is recoded as ALLTRIM, LTRIM or RTRIM, so the node no longer carries the TRIM code.
  node->SetCode(code);
  // [c] FROM s, or just s.
  TKDBExprTokenPtr character;
  if (!lexer_.IsWord("FROM")) character = ParseEmbeddedExpression(flags);
  // `TRIM(LEADING 'x' FROM s)` gives kLTrim [s, 'x']; `TRIM('x', s)` gives [s, 'x']; `TRIM(FROM
  // s)` and `TRIM(s)` give [s, empty].
  if (SkipSeparator("FROM")) {
    node->Add(ParseEmbeddedExpression(flags));
    node->Add(std::move(character));
  } else {
    if (!character) RaiseExpected("FROM");
    node->Add(std::move(character));
    node->Add(nullptr);
  }
  return node;
}

TKDBExprTokenPtr TKDBExprParser::ParseExtract(TKDBExprTokenPtr node, TKDBParseFlags flags) {
  int32_t part = -1;
  // The part words are distinct, so at most one index matches even though the loop does not stop
  // early.
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kExtractParts)); ++i) {
    if (lexer_.IsWord(kExtractParts[i])) part = i;
  }
  if (part < 0) RaiseExpected(kExtractExpected);
  lexer_.NextToken();
  // The code is replaced by the part's own code: MONTH, at index 1, gives 51 + 1 + 1 = 53.
  node->SetCode(static_cast<uint8_t>(kExtract + 1 + part));
  ConsumeSeparator("FROM");
  node->Add(ParseEmbeddedExpression(flags));
  return node;
}

TKDBExprTokenPtr TKDBExprParser::ParseClockFunction(TKDBExprTokenPtr node) {
  // The parentheses are optional. Inside them only the name UTC, matched case-insensitively, is
  // accepted, and it is stored as the text `UTC`.
  if (!lexer_.Skip('(')) return node;
  if (lexer_.IsName()) {
    if (!SameText(lexer_.TokenValue(), "UTC")) RaiseExpected("UTC");
    node->SetText("UTC");
    lexer_.NextToken();
  }
  lexer_.Consume(')');
  return node;
}

}  // namespace kdb
