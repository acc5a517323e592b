// The expression grammar, lowest precedence first: OR, AND, NOT, comparison and predicates (one per
// operand), "+" "-" "||", "*" "/" MOD, prefix "+" and "-", primaries. Binary levels are
// left-associative. Multi-character operators are read as two one-character symbols, so "< =" with
// a blank is "<=" too.
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <utility>

#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "sql/kdbparser.h"
#include "sql/kdbtokens.h"
#include "types/kdbtypes.h"

namespace kdb {

namespace {

// Shared message for a wildcard rejected by `CheckNotWildcard` and for a bare or qualified `*`
// that `ParsePrimary` and `ParseNameReference` reject when `cfWildcard` is clear.
constexpr std::string_view kWildcardNotAllowed = "columns wildcard (*) not allowed";

// A parenthesised `(*)` is not treated as a wildcard here, because `ParseParenthesised` marks its
// result before any caller checks it.
bool IsWildcard(const TKDBExprToken& node) {
  return node.Kind() == nkColumn && node.Name() == "*" && !node.Parenthesised();
}

// `ParseParenthesised` uses these words to tell whether an interval qualifier follows a closing
// parenthesis, as in `(d1 - d2) DAY`.
bool IsIntervalFieldWord(const TKDBLexer& lexer) {
  for (std::string_view word : {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND", "MSECOND"}) {
    if (lexer.IsWord(word)) return true;
  }
  return false;
}

}  // namespace

// Nested expressions (IN lists, function arguments, subscripts, parenthesised terms) re-enter the
// grammar here at the OR level under a depth guard, so each nesting is counted.
TKDBExprTokenPtr TKDBExprParser::ParseEmbeddedExpression(TKDBParseFlags flags) {
  TDepthGuard guard(*this);
  return ParseOr(flags);
}

// Callers take the place before an operator is read, so a binary node reports where its operator
// stood, not where its right operand begins.
TKDBExprParser::TPlace TKDBExprParser::CurrentPlace() const {
  return {lexer_.TokenLine(), lexer_.TokenColumn(), lexer_.TokenStart()};
}

// The node always has exactly two children, left then right.
TKDBExprTokenPtr TKDBExprParser::MakeBinary(uint8_t code, TKDBExprTokenPtr left, TKDBExprTokenPtr right,
                                            const TPlace& at) const {
  auto node = std::make_unique<TKDBExprToken>(nkBinaryOperator, code, at.line, at.column);
  node->SetSourceOffset(at.offset);
  node->Add(std::move(left));
  node->Add(std::move(right));
  return node;
}

// The error text names the wildcard as written, e.g. `t.*` when `ParseNameReference` set the
// correlation `t`, otherwise `*`.
void TKDBExprParser::CheckNotWildcard(const TKDBExprToken& operand) const {
  if (IsWildcard(operand)) {
    const std::string text = operand.Correlation().empty() ? "*" : operand.Correlation() + ".*";
    RaiseInvalidAt(operand, text, kWildcardNotAllowed);
  }
}

// Builds left-associative trees: `a - b - c` becomes Subtract(Subtract(a, b), c). A lone operand
// is returned unchecked, so a bare `*` reaches the caller untouched; it is rejected only when an
// operator joins it to something.
TKDBExprTokenPtr TKDBExprParser::ParseChain(TKDBParseFlags flags, TOperandParser operand,
                                            TOperatorReader read_operator) {
  TKDBExprTokenPtr left = (this->*operand)(flags);
  for (;;) {
    const TPlace at = CurrentPlace();
    const uint8_t code = (this->*read_operator)();
    // A zero code means the reader consumed nothing, so the pending token is left for the
    // enclosing level.
    if (code == 0) return left;
    CheckNotWildcard(*left);
    TKDBExprTokenPtr right = (this->*operand)(flags);
    CheckNotWildcard(*right);
    left = MakeBinary(code, std::move(left), std::move(right), at);
  }
}

uint8_t TKDBExprParser::ReadOrOperator() { return lexer_.SkipWord("OR") ? opOr : 0; }

uint8_t TKDBExprParser::ReadAndOperator() { return lexer_.SkipWord("AND") ? opAnd : 0; }

uint8_t TKDBExprParser::ReadAdditiveOperator() {
  if (lexer_.Skip('+')) return opAdd;
  if (lexer_.Skip('-')) return opSubtract;
  if (!lexer_.Skip('|')) return 0;
  // After one `|` a second is required; a single `|` raises. `||` concatenation gets the same code
  // as `+`.
  lexer_.Consume('|');  // "||" is two symbols
  return opAdd;
}

uint8_t TKDBExprParser::ReadMultiplicativeOperator() {
  if (lexer_.Skip('*')) return opMultiply;
  if (lexer_.Skip('/')) return opDivide;
  return lexer_.SkipWord("MOD") ? opMod : 0;
}

TKDBExprTokenPtr TKDBExprParser::ParseOr(TKDBParseFlags flags) {
  return ParseChain(flags, &TKDBExprParser::ParseAnd, &TKDBExprParser::ReadOrOperator);
}

TKDBExprTokenPtr TKDBExprParser::ParseAnd(TKDBParseFlags flags) {
  return ParseChain(flags, &TKDBExprParser::ParseNot, &TKDBExprParser::ReadAndOperator);
}

TKDBExprTokenPtr TKDBExprParser::ParseNot(TKDBParseFlags flags) {
  // NOT binds looser than comparison, so `NOT a = b` is NOT(a = b), and `NOT NOT a` nests through
  // the recursion.
  if (!lexer_.IsWord("NOT")) return ParseComparison(flags);
  TDepthGuard guard(*this);
  // The node is made before the keyword is skipped, so it takes the position of NOT.
  TKDBExprTokenPtr node = NewToken(nkUnaryOperator, opNot);
  lexer_.NextToken();
  TKDBExprTokenPtr operand = ParseNot(flags);
  CheckNotWildcard(*operand);
  node->Add(std::move(operand));
  return node;
}

// At most one comparison per operand: in `a < b < c` the second `<` is left unread for the caller.
// A comparison and a predicate tail never both apply to the same left operand.
TKDBExprTokenPtr TKDBExprParser::ParseComparison(TKDBParseFlags flags) {
  TKDBExprTokenPtr left = ParseAdditive(flags);
  const TPlace at = CurrentPlace();
  uint8_t code = 0;
  if (lexer_.IsKind('=')) {
    code = opEqual;
    lexer_.NextToken();
  } else if (lexer_.IsKind('<')) {
    lexer_.NextToken();
    // `<>` gives not-equal, `<=` less-or-equal, and a lone `<` less. On the `>` side `><` is also
    // read as not-equal.
    code = lexer_.Skip('>') ? opNotEqual : lexer_.Skip('=') ? opLessOrEqual : opLess;
  } else if (lexer_.IsKind('>')) {
    lexer_.NextToken();
    code = lexer_.Skip('<') ? opNotEqual : lexer_.Skip('=') ? opGreaterOrEqual : opGreater;
  }
  if (code != 0) {
    CheckNotWildcard(*left);
    TKDBExprTokenPtr right = ParseAdditive(flags);
    CheckNotWildcard(*right);
    return MakeBinary(code, std::move(left), std::move(right), at);
  }
  return ParsePredicateTail(std::move(left), flags);
}

// The predicate node is made before the keyword is known and dropped if none follows. Its child 0
// is the left operand, and the later children depend on the kind.
TKDBExprTokenPtr TKDBExprParser::ParsePredicateTail(TKDBExprTokenPtr left, TKDBParseFlags flags) {
  TKDBExprTokenPtr node = NewToken(nkPredicate);
  // NOT is consumed only when BETWEEN, LIKE or IN follows it, using lookahead. Any other word
  // after NOT leaves it unread and ends the predicate check.
  const bool negated = lexer_.IsWord("NOT") &&
                       (lexer_.PeekWord("BETWEEN") || lexer_.PeekWord("LIKE") || lexer_.PeekWord("IN"));
  if (negated) lexer_.NextToken();
  if (lexer_.IsWord("BETWEEN")) {
    node->SetCode(negated ? opNotBetween : opBetween);
  } else if (lexer_.IsWord("LIKE")) {
    node->SetCode(negated ? opNotLike : opLike);
  } else if (lexer_.IsWord("IN")) {
    node->SetCode(negated ? opNotIn : opIn);
  } else if (lexer_.IsWord("IS")) {
    // IS takes its optional NOT after the keyword, and that is handled below, so `a NOT IS NULL`
    // is not accepted.
    node->SetCode(opIsNull);
  } else if (lexer_.IsWord("CONTAINS")) {
    node->SetCode(opContains);
  } else if (lexer_.IsWord("DOES")) {
    node->SetCode(opNotContains);
  } else {
    // No predicate keyword follows, so the operand passes through unchanged.
    return left;
  }
  CheckNotWildcard(*left);
  node->Add(std::move(left));
  switch (node->Code()) {
    case opBetween:
    case opNotBetween:
      // BETWEEN gives children [left, low, high]. The bounds are parsed at the additive level so
      // the separating AND is not taken as boolean AND: `x BETWEEN 1 AND 2 AND y` is (x BETWEEN 1
      // AND 2) AND y.
      lexer_.NextToken();
      node->Add(ParseAdditive(flags));
      lexer_.ConsumeWord("AND");
      node->Add(ParseAdditive(flags));
      break;
    case opLike:
    case opNotLike:
      lexer_.NextToken();
      node->Add(ParseAdditive(flags));
      // LIKE always has three children; the third is empty when no ESCAPE is written.
      node->Add(lexer_.SkipWord("ESCAPE") ? ParseAdditive(flags) : nullptr);
      break;
    case opIn:
    case opNotIn:
      lexer_.NextToken();
      // Returns directly because `ParseInList` checks its own elements for wildcards, so the loop
      // at the end is skipped.
      return ParseInList(std::move(node), flags);
    case opIsNull:
      lexer_.NextToken();
      if (lexer_.SkipWord("NOT")) node->SetCode(opIsNotNull);
      lexer_.ConsumeWord("NULL");
      break;
    default: {  // CONTAINS [ANY] term, DOES NOT CONTAIN [ANY] term
      // The flag is checked before any token is consumed, while the current token is still
      // CONTAINS or DOES.
      if ((flags & cfContains) == 0) RaiseInvalid("CONTAINS and DOES NOT CONTAIN operators not allowed");
      const bool does = lexer_.IsWord("DOES");
      lexer_.NextToken();
      if (does) {
        lexer_.ConsumeWord("NOT");
        lexer_.ConsumeWord("CONTAIN");
      }
      // `CONTAINS ANY` becomes opContainsAny and `DOES NOT CONTAIN ANY` becomes opNotContainsAny.
      if (lexer_.SkipWord("ANY")) node->SetCode(does ? opNotContainsAny : opContainsAny);
      node->Add(ParseAdditive(flags));
      break;
    }
  }
  // Starts at 1 because the left operand was already checked, and skips the empty ESCAPE entry.
  for (size_t i = 1; i < node->ChildCount(); ++i) {
    if (node->Child(i) != nullptr) CheckNotWildcard(*node->Child(i));
  }
  return node;
}

// The subquery, or each listed value, is appended after the left operand: `x IN (1, 2, 3)` gives
// [x, 1, 2, 3]. Each value is a full expression, and an empty `()` raises because at least one is
// required.
TKDBExprTokenPtr TKDBExprParser::ParseInList(TKDBExprTokenPtr predicate, TKDBParseFlags flags) {
  lexer_.Consume('(');
  if (lexer_.IsWord("SELECT") || lexer_.IsWord("TABLE")) {
    predicate->Add(ParseSubquery(flags));
  } else {
    do {
      TKDBExprTokenPtr value = ParseEmbeddedExpression(flags);
      CheckNotWildcard(*value);
      predicate->Add(std::move(value));
    } while (lexer_.Skip(','));
  }
  lexer_.Consume(')');
  return predicate;
}

TKDBExprTokenPtr TKDBExprParser::ParseAdditive(TKDBParseFlags flags) {
  return ParseChain(flags, &TKDBExprParser::ParseMultiplicative, &TKDBExprParser::ReadAdditiveOperator);
}

TKDBExprTokenPtr TKDBExprParser::ParseMultiplicative(TKDBParseFlags flags) {
  return ParseChain(flags, &TKDBExprParser::ParseUnary, &TKDBExprParser::ReadMultiplicativeOperator);
}

// Unary plus makes no node, so `+ - x` yields Negate(x). A minus sign applies to the literal
// rather than being part of it: for `-2147483648`, the literal `2147483648` exceeds the int32
// maximum, so it becomes BigInt under the negate.
TKDBExprTokenPtr TKDBExprParser::ParseUnary(TKDBParseFlags flags) {
  if (lexer_.IsKind('+')) {
    TDepthGuard guard(*this);
    lexer_.NextToken();
    return ParseUnary(flags);
  }
  if (lexer_.IsKind('-')) {
    TDepthGuard guard(*this);
    TKDBExprTokenPtr node = NewToken(nkUnaryOperator, opNegate);
    lexer_.NextToken();
    TKDBExprTokenPtr operand = ParseUnary(flags);
    CheckNotWildcard(*operand);
    node->Add(std::move(operand));
    return node;
  }
  return ParsePrimary(flags);
}

// The keywords TRUE, FALSE, NULL, DATE, TIME, TIMESTAMP, INTERVAL, SELECT and TABLE, and built-in
// function names, are tested before a name reference, so an unquoted word of that kind never reads
// as a column. Quoted identifiers skip these tests.
TKDBExprTokenPtr TKDBExprParser::ParsePrimary(TKDBParseFlags flags) {
  switch (lexer_.Kind()) {
    case tkIdentifier: {
      if (lexer_.IsWord("TRUE") || lexer_.IsWord("FALSE")) {
        TKDBExprTokenPtr node = NewToken(nkConstant);
        node->SetDataType(TypeBoolean);
        // Stored in upper case, so `true` becomes the text `TRUE`.
        node->SetText(UpperText(lexer_.TokenText()));
        lexer_.NextToken();
        return node;
      }
      if (lexer_.IsWord("NULL")) {
        TKDBExprTokenPtr node = NewToken(nkConstant);
        // A NULL constant is given no data type.
        node->SetText("NULL");
        lexer_.NextToken();
        return node;
      }
      if (lexer_.IsWord("DATE")) return ParseTypedLiteral(TypeDate, "date constant");
      if (lexer_.IsWord("TIME")) return ParseTypedLiteral(TypeTime, "time constant");
      if (lexer_.IsWord("TIMESTAMP")) return ParseTypedLiteral(TypeTimestamp, "timestamp constant");
      if (lexer_.IsWord("INTERVAL")) return ParseIntervalLiteral();
      if (lexer_.IsWord("SELECT") || lexer_.IsWord("TABLE")) return ParseSubquery(flags);
      const int32_t function = LookupFunction(lexer_.TokenText());
      // A nonzero code marks a built-in function. Unknown names fall through to columns or user
      // functions.
      if (function != 0) return ParseFunction(function, flags);
      return ParseNameReference(flags);
    }
    case tkQuotedIdentifier:
      return ParseNameReference(flags);
    case tkString:
    case tkCharCode:
    case tkInteger:
    case tkReal:
    case tkBinaryString:
      return ParseLiteral();
    case '(':
      return ParseParenthesised(flags);
    case '*': {
      if ((flags & cfWildcard) == 0) RaiseInvalid(kWildcardNotAllowed);
      TKDBExprTokenPtr node = NewToken(nkColumn);
      node->SetName("*");
      lexer_.NextToken();
      return node;
    }
    case '?': {
      if ((flags & cfDynamicParams) == 0) RaiseInvalid("dynamic parameter references not allowed");
      TKDBExprTokenPtr node = NewToken(nkDynamicParam);
      // Parameters are numbered from 1 in order of appearance. The counter lives on the parser, so
      // numbering continues across the expressions one parser reads.
      node->SetObjectKind(++dynamic_params_);
      lexer_.NextToken();
      return node;
    }
    default:
      RaiseExpected("expression");
  }
}

// `(a)` returns a marked parenthesised, and `(a, b)` returns a row value with children a and b.
// The row-value node is made first so it holds the position of `(`; if no comma follows, it is
// discarded.
TKDBExprTokenPtr TKDBExprParser::ParseParenthesised(TKDBParseFlags flags) {
  TDepthGuard guard(*this);
  TKDBExprTokenPtr open = NewToken(nkRowValue);
  lexer_.NextToken();
  TKDBExprTokenPtr result;
  if (lexer_.IsWord("SELECT") || lexer_.IsWord("TABLE")) {
    result = ParseSubquery(flags);
  } else {
    result = ParseEmbeddedExpression(flags);
    if (lexer_.IsKind(',')) {
      if ((flags & cfRowValues) == 0) RaiseInvalid("row values not allowed");
      open->Add(std::move(result));
      while (lexer_.Skip(',')) open->Add(ParseEmbeddedExpression(flags));
      // Elements are checked only after all are read, since any of them may be `*` while
      // `cfWildcard` is set.
      for (size_t i = 0; i < open->ChildCount(); ++i) CheckNotWildcard(*open->Child(i));
      result = std::move(open);
    }
  }
  lexer_.Consume(')');
  result->SetParenthesised(true);
  // A qualifier after the parenthesis wraps the whole term in a unary node whose subtype and data
  // type come from `ParseIntervalQualifier`.
  if (IsIntervalFieldWord(lexer_)) {
    TKDBExprTokenPtr node = NewToken(nkUnaryOperator, opIntervalQualifier);
    int32_t data_type = 0;
    node->SetSubtype(ParseIntervalQualifier(&data_type));
    node->SetDataType(data_type);
    node->Add(std::move(result));
    return node;
  }
  return result;
}

TKDBExprTokenPtr TKDBExprParser::ParseSubquery(TKDBParseFlags flags) {
  // INTO and RANGE are removed for the nested query. The source text between `BeginCapture` and
  // `EndCapture` becomes the node's text, so `BeginCapture` must run before any query token is
  // consumed.
  if ((flags & cfQuery) == 0) RaiseInvalid("query expression not allowed");
  TDepthGuard guard(*this);
  BeginCapture();
  TKDBExprTokenPtr query = ParseQueryExpression(flags & ~(cfInto | cfRange));
  query->SetText(EndCapture());
  return query;
}

TKDBExprTokenPtr TKDBExprParser::ParseNameReference(TKDBParseFlags flags) {
  TKDBExprTokenPtr node = NewToken(nkColumn);
  // The raw token text is kept before `ParseName` advances, for use in error messages that point
  // at the name.
  const std::string first_text = lexer_.TokenText();
  std::string name = ParseName("column name");
  if (lexer_.IsKind('.')) {
    lexer_.NextToken();
    // OLDROW and NEWROW, matched case-insensitively, are row variables only under
    // `cfRowVariables`. They bypass the table-qualifier check and cannot take `.*`.
    const bool row_variable =
        (flags & cfRowVariables) != 0 && (SameText(name, "OLDROW") || SameText(name, "NEWROW"));
    if (!row_variable && (flags & cfTableQualifier) == 0) {
      RaiseInvalidAt(*node, first_text, "table qualifier not allowed");
    }
    if (lexer_.IsKind('*') && !row_variable) {
      if ((flags & cfWildcard) == 0) RaiseInvalid(kWildcardNotAllowed);
      lexer_.NextToken();
      node->SetCorrelation(std::move(name));
      node->SetName("*");
      return node;
    }
    if (row_variable) node->SetKind(nkRowVariable);
    node->SetCorrelation(std::move(name));
    node->SetName(ParseName("column name"));
    return node;
  }
  // `name[expr]` becomes an array element with the subscript as its only child.
  if (lexer_.IsKind('[')) {
    TDepthGuard guard(*this);
    node->SetKind(nkArrayElement);
    node->SetName(std::move(name));
    lexer_.NextToken();
    node->Add(ParseEmbeddedExpression(flags));
    lexer_.Consume(']');
    return node;
  }
  // Any name followed by `(` that is not a built-in is a user function. `f()` is accepted with no
  // children.
  if (lexer_.IsKind('(')) {
    if ((flags & cfUserFunctions) == 0) {
      RaiseInvalidAt(*node, first_text, "user-defined function references not allowed");
    }
    TDepthGuard guard(*this);
    node->SetKind(nkUserFunction);
    node->SetName(std::move(name));
    lexer_.NextToken();
    if (!lexer_.IsKind(')')) {
      do {
        TKDBExprTokenPtr argument = ParseEmbeddedExpression(flags);
        CheckNotWildcard(*argument);
        node->Add(std::move(argument));
      } while (lexer_.Skip(','));
    }
    lexer_.Consume(')');
    return node;
  }
  node->SetName(std::move(name));
  return node;
}

TKDBExprTokenPtr TKDBExprParser::ParseLiteral() {
  TKDBExprTokenPtr node = NewToken(nkConstant);
  switch (lexer_.Kind()) {
    case tkString: {
      // The length is the size of the token's value.
      std::string value = lexer_.TokenValue();
      node->SetDataType(TypeCharacter);
      node->SetLength(static_cast<int32_t>(value.size()));
      node->SetText(std::move(value));
      break;
    }
    case tkCharCode: {
      // The first character of the token text is dropped. More than three digits is forced out of
      // range without converting, so `300` and `1234` both raise, while `65` gives a one-character
      // fixed string.
      const std::string digits = lexer_.TokenText().substr(1);
      errno = 0;
      const unsigned long code = digits.size() > 3 ? 256 : std::strtoul(digits.c_str(), nullptr, 10);
      if (code > 255) RaiseExpected("character constant");
      node->SetDataType(TypeCharacter);
      node->SetSubtype(SubtypeFixed);
      node->SetLength(1);
      node->SetText(std::string(1, static_cast<char>(code)));
      break;
    }
    case tkInteger: {
      std::string digits = lexer_.TokenText();
      errno = 0;
      const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
      // `2147483647` stays Integer, while `2147483648`, or any overflow that sets errno, becomes
      // BigInt. In both cases the text is kept as written.
      const bool fits = errno == 0 && value <= static_cast<unsigned long long>(std::numeric_limits<int32_t>::max());
      node->SetDataType(fits ? TypeInteger : TypeBigInt);
      node->SetText(std::move(digits));
      break;
    }
    case tkReal:
      node->SetDataType(TypeFloat);
      node->SetText(lexer_.TokenText());
      break;
    case tkBinaryString: {
      std::string hex = lexer_.TokenValue();
      node->SetDataType(TypeBinary);
      // The length is half the hex digit count, so 6 digits give 3 bytes.
      node->SetLength(static_cast<int32_t>(hex.size() / 2));
      node->SetText(std::move(hex));
      break;
    }
    default:
      RaiseExpected("expression");
  }
  lexer_.NextToken();
  return node;
}

TKDBExprTokenPtr TKDBExprParser::ParseTypedLiteral(int32_t data_type, std::string_view expected) {
  TKDBExprTokenPtr node = NewToken(nkConstant);
  node->SetDataType(data_type);
  lexer_.NextToken();
  // The keyword is skipped, then a string value is required. The text is stored unparsed, tagged
  // with the type.
  node->SetText(ParseStringValue(expected));
  return node;
}

TKDBExprTokenPtr TKDBExprParser::ParseIntervalLiteral() {
  TKDBExprTokenPtr node = NewToken(nkConstant);
  lexer_.NextToken();
  node->SetText(ParseStringValue("interval constant"));
  int32_t data_type = 0;
  // The data type comes from the qualifier after the string, not from the INTERVAL keyword.
  const int32_t subtype = ParseIntervalQualifier(&data_type);
  node->SetDataType(data_type);
  node->SetSubtype(subtype);
  return node;
}

}  // namespace kdb
