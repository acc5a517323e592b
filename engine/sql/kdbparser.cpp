// Entry points and shared services of the parser. The grammar itself lives in kdbparseexpr.cpp
// (expressions), kdbparsefunc.cpp (built-in functions), kdbparsequery.cpp (queries and data changes),
// kdbparseroutine.cpp (procedural bodies) and kdbparsestatement.cpp (the statement dispatcher, which
// hands definition statements to the definition parser built on this one).
#include "sql/kdbparser.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <utility>

#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "sql/kdbtokens.h"
#include "types/kdbtypes.h"

namespace kdb {

namespace {

// Words after a table reference that end it rather than name its alias. FULL is among them so that
// FULL [OUTER] JOIN reaches the join grammar and is refused there.
constexpr std::string_view kCorrelationStops[] = {
    "SET",         "LEFT",    "RIGHT",      "INNER", "JOIN",  "ON",    "WHERE", "ORDER",
    "GROUP",       "HAVING",  "RANGE",      "NOJOINOPTIMIZE",  "JOINOPTIMIZECOSTS",   "UNION",
    "INTERSECT",   "EXCEPT",  "DESCRIPTION", "VERSION", "ATTRIBUTES", "WITH", "WITHOUT", "FULL"};

}  // namespace

// No token is read here; every entry point calls NextToken before parsing.
TKDBExprParser::TKDBExprParser(std::string text, std::string text_kind)
    : lexer_(std::move(text), std::move(text_kind)) {}

TKDBExprParser::TDepthGuard::TDepthGuard(TKDBExprParser& parser) : parser_(parser) {
  // The nesting count is checked before it is incremented, so depth never exceeds
  // kMaxNestingDepth.
  if (parser_.depth_ >= kMaxNestingDepth) parser_.RaiseInvalid("expression nesting too deep");
  ++parser_.depth_;
}

// --- Whole texts ---

TKDBExprTokenPtr TKDBExprParser::ParseExpression(TKDBParseFlags flags) {
  lexer_.NextToken();
  TKDBExprTokenPtr result = ParseEmbeddedExpression(flags);
  // Any token left after the expression raises an error instead of being ignored.
  if (!lexer_.IsKind(tkEnd)) RaiseExpected("end of expression");
  return result;
}

TKDBExprTokenPtr TKDBExprParser::ParseRoutineBody(TKDBParseFlags flags) {
  lexer_.NextToken();
  TKDBExprTokenPtr result = ParseBlock(flags);
  lexer_.FinishStatement(false);
  return result;
}

TKDBExprTokenPtr TKDBExprParser::ParseScript(TKDBParseFlags flags) {
  // A script always gets output parameters, result cursors and database operations, whatever flags
  // the caller passes.
  flags |= cfOutputParams | cfResultCursors | cfDatabaseOps;
  lexer_.NextToken();
  TKDBExprTokenPtr script = NewToken(nkProcedural, psScript);
  lexer_.ConsumeWord("SCRIPT");
  // The parameter list is optional; its slot holds null when absent.
  script->Add(lexer_.IsKind('(') ? ParseRoutineParameters(flags) : nullptr);
  script->Add(ParseBlock(flags));
  lexer_.FinishStatement(false);
  return script;
}

// --- Services ---

TKDBExprTokenPtr TKDBExprParser::NewToken(TKDBNodeKind kind, uint8_t code) const {
  // The node is positioned at the current token's line, column and start offset, so callers create
  // a node before consuming the token it should point at.
  auto node = std::make_unique<TKDBExprToken>(kind, code, lexer_.TokenLine(), lexer_.TokenColumn());
  node->SetSourceOffset(lexer_.TokenStart());
  return node;
}

void TKDBExprParser::RaiseExpected(std::string_view expected) const { lexer_.RaiseExpected(expected); }

void TKDBExprParser::RaiseInvalid(std::string_view reason) const {
  // The message names the text of the current token.
  lexer_.RaiseSyntaxError("Invalid expression " + lexer_.TokenText() + " found, " + std::string(reason));
}

void TKDBExprParser::RaiseInvalidAt(const TKDBExprToken& node, std::string_view token_text,
                                    std::string_view reason) const {
  const std::string message =
      "Invalid expression " + std::string(token_text) + " found, " + std::string(reason);
  // The error is reported at the node's stored position rather than the lexer's current one, which
  // has already moved past the named parts.
  RaiseError(emParse, node.Line(), node.Column(), {lexer_.TextKind(), node.Line(), node.Column(), message});
}

std::string TKDBExprParser::EndCapture() { return lexer_.EndCapture(); }

std::string TKDBExprParser::ParseName(std::string_view expected) {
  // Returns the token's value rather than its raw text and advances past it.
  if (!lexer_.IsName()) RaiseExpected(expected);
  std::string name = lexer_.TokenValue();
  lexer_.NextToken();
  return name;
}

TKDBExprTokenPtr TKDBExprParser::ParseObjectName(std::string_view expected) {
  TKDBExprTokenPtr node = NewToken(nkObjectName);
  node->SetName(ParseName(expected));
  return node;
}

// Reads up to three dot-separated names. After three, a further '.' is not consumed.
TKDBExprTokenPtr TKDBExprParser::ParseTableName(TKDBParseFlags flags) {
  TKDBExprTokenPtr node = NewToken(nkTableName);
  std::string parts[3];
  int count = 0;
  parts[count++] = ParseName("table name");
  while (count < 3 && lexer_.IsKind('.')) {
    lexer_.NextToken();
    parts[count++] = ParseName("table name");
  }
  // database.schema.table requires both qualifier flags.
  if (count == 3) {
    if ((flags & cfDatabaseQualifier) == 0) RaiseInvalidAt(*node, parts[0], "database qualifier not allowed");
    if ((flags & cfSchemaQualifier) == 0) RaiseInvalidAt(*node, parts[1], "schema qualifier not allowed");
    node->SetDatabase(parts[0]);
    node->SetSchema(parts[1]);
  } else if (count == 2) {
    // For two parts, Information or Default as the first part is a schema and anything else is a
    // database. For example, Information.Tables sets the schema and sales.orders sets the database
    // sales.
    if (SameText(parts[0], "Information") || SameText(parts[0], "Default")) {
      if ((flags & cfSchemaQualifier) == 0) RaiseInvalidAt(*node, parts[0], "schema qualifier not allowed");
      node->SetSchema(parts[0]);
    } else {
      if ((flags & cfDatabaseQualifier) == 0) RaiseInvalidAt(*node, parts[0], "database qualifier not allowed");
      node->SetDatabase(parts[0]);
    }
  }
  // The last part read is always the object name.
  node->SetName(parts[count - 1]);
  return node;
}

// Returns an empty string when there is no correlation name. AS forces a name, and a quoted
// identifier is always an alias. A plain identifier is an alias unless it is a stop word.
std::string TKDBExprParser::ParseCorrelation() {
  if (lexer_.SkipWord("AS")) return ParseName("table or query correlation name");
  if (lexer_.IsKind(tkQuotedIdentifier)) return ParseName("table or query correlation name");
  if (!lexer_.IsKind(tkIdentifier)) return {};
  for (std::string_view stop : kCorrelationStops) {
    if (lexer_.IsWord(stop)) return {};
  }
  return ParseName("table or query correlation name");
}

int32_t TKDBExprParser::ParseIntervalQualifier(int32_t* data_type) {
  struct Field {
    std::string_view word;
    int32_t bit;
  };
  static constexpr Field kFields[] = {{"YEAR", kIntervalYear},     {"MONTH", kIntervalMonth},
                                      {"DAY", kIntervalDay},       {"HOUR", kIntervalHour},
                                      {"MINUTE", kIntervalMinute}, {"SECOND", kIntervalSecond},
                                      {"MSECOND", kIntervalMSecond}};
  constexpr size_t kFieldCount = sizeof(kFields) / sizeof(kFields[0]);
  // lead stays at kFieldCount when no field word matches. At most one word matches.
  size_t lead = kFieldCount;
  for (size_t i = 0; i < kFieldCount; ++i) {
    if (lexer_.IsWord(kFields[i].word)) lead = i;
  }
  if (lead == kFieldCount) RaiseExpected("YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND");
  lexer_.NextToken();
  size_t last = lead;
  // Which fields may end a qualifier that starts at each lead field.
  const bool year_month = lead <= 1;
  // TO is not consumed after MONTH, which closes the year-month group, or after MSECOND, the last
  // field.
  if (lexer_.IsWord("TO") && lead != 1 && lead != kFieldCount - 1) {
    lexer_.NextToken();
    std::string expected;
    const size_t first_end = lead + 1;
    // The end field must come after the lead within the same group: up to MONTH for YEAR, and up
    // to MSECOND for day-time leads.
    const size_t last_end = year_month ? 1 : kFieldCount - 1;
    for (size_t i = first_end; i <= last_end; ++i) {
      if (lexer_.IsWord(kFields[i].word)) last = i;
      expected += (expected.empty() ? "" : ", ") + std::string(kFields[i].word);
    }
    // last equal to lead means no allowed end word was found. The message lists the allowed words,
    // e.g. after HOUR TO it lists MINUTE, SECOND, MSECOND.
    if (last == lead) RaiseExpected(expected);
    lexer_.NextToken();
  }
  int32_t bits = 0;
  // The result ORs every field from lead to last. For example, DAY TO MINUTE gives Day|Hour|Minute
  // with a day-time type.
  for (size_t i = lead; i <= last; ++i) bits |= kFields[i].bit;
  *data_type = year_month ? TypeYearMonthInterval : TypeDayTimeInterval;
  return bits;
}

TKDBExprTokenPtr TKDBExprParser::ParseNumericConstant(std::string_view expected) {
  TKDBExprTokenPtr node = NewToken(nkConstant);  // positioned at the sign when there is one
  std::string sign;
  // Only a minus sign is kept in the text; a plus sign is dropped.
  if (lexer_.IsKind('-') || lexer_.IsKind('+')) {
    if (lexer_.IsKind('-')) sign = "-";
    lexer_.NextToken();
  }
  if (!lexer_.IsKind(tkInteger) && !lexer_.IsKind(tkReal)) RaiseExpected(expected);
  const TKDBExprTokenPtr literal = ParseLiteral();
  node->SetText(sign + literal->Text());
  // The unsigned literal 2147483648 needs 64 bits; negated it fits 32.
  const bool smallest_integer = literal->DataType() == TypeBigInt && node->Text() == "-2147483648";
  node->SetDataType(smallest_integer ? TypeInteger : literal->DataType());
  return node;
}

TKDBExprTokenPtr TKDBExprParser::ParseCharacterConstant(std::string_view expected) {
  if (!lexer_.IsKind(tkString)) RaiseExpected(expected);
  return ParseLiteral();
}

std::string TKDBExprParser::ParseStringValue(std::string_view expected) {
  if (!lexer_.IsKind(tkString)) RaiseExpected(expected);
  std::string value = lexer_.TokenValue();
  lexer_.NextToken();
  return value;
}

// Parses an optional sign and integer digits; real literals are refused. The range is checked
// after the sign is applied, so -2147483648 is accepted and 2147483648 is rejected.
int32_t TKDBExprParser::ParseInt32Value(std::string_view expected) {
  bool negative = false;
  if (lexer_.IsKind('-') || lexer_.IsKind('+')) {
    negative = lexer_.IsKind('-');
    lexer_.NextToken();
  }
  if (!lexer_.IsKind(tkInteger)) RaiseExpected(expected);
  const std::string digits = lexer_.TokenText();
  // errno is cleared because strtoll sets it only on failure, such as an out-of-range value.
  errno = 0;
  const long long value = std::strtoll(digits.c_str(), nullptr, 10);
  const long long signed_value = negative ? -value : value;
  if (errno != 0 || signed_value < std::numeric_limits<int32_t>::min() ||
      signed_value > std::numeric_limits<int32_t>::max()) {
    RaiseExpected(expected);
  }
  lexer_.NextToken();
  return static_cast<int32_t>(signed_value);
}

}  // namespace kdb
