// TKDBExprParser: the recursive-descent parser of SQL expressions, statements, routine bodies and
// scripts. It owns a TKDBLexer over the text and builds a tree of TKDBExprToken nodes
// (sql/kdbexprtoken.h, codes in sql/kdbexprcodes.h). It knows nothing of the catalog: it checks
// syntax and the context rules its caller gives as flags, and records names, literals, data types
// and captured source texts.
//
// Token convention of every embedded parse service below:
//   requires: the current token of Lexer() is the first token of the construct;
//   guarantees: on return the current token is the first token after it.
// The whole-text entry points (ParseExpression, ParseStatement, ParseRoutineBody, ParseScript) read
// the first token themselves and check that the text ends.
//
// Errors: every syntax error is an EKDBException 700 positioned at the offending token, with the
// reason "Missing <x>" (the text ended), "Expected <x> but instead found <token>" or "Invalid
// expression <token> found, <reason>" (a construct the flags do not permit). Parsing stops at the
// first error; every partially built subtree is freed (nodes are owned by std::unique_ptr).
// Nesting deeper than kMaxNestingDepth is rejected with a 700 error rather than exhausting the stack.
//
// Not thread-safe; one parser per text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sql/kdbexprcodes.h"
#include "sql/kdbexprtoken.h"
#include "sql/kdblexer.h"

namespace kdb {

using TKDBExprTokenPtr = std::unique_ptr<TKDBExprToken>;

class TKDBExprParser {
 public:
  // Trees nested deeper than this fail with a 700 error. A level is one nested construct (a
  // parenthesis counts twice, a sub-query a few times). An operator chain such as a OR b OR c is
  // read in a loop and adds no level however long it is: every stage that walks trees walks chains
  // in loops too (see IsChainLink). Each level costs at most a dozen small stack frames, so 1000
  // levels stay well inside an 8 MB stack also under the address sanitizer.
  static constexpr int kMaxNestingDepth = 1000;

  // text_kind names the text in error messages ("expression", "SQL", "script", ...).
  explicit TKDBExprParser(std::string text, std::string text_kind = "expression");

  TKDBLexer& Lexer() { return lexer_; }

  // --- Whole texts ---

  // One expression; the end of the text must follow ("end of expression" expected otherwise).
  TKDBExprTokenPtr ParseExpression(TKDBParseFlags flags);
  // One statement: SELECT, TABLE, INSERT, UPDATE, DELETE or a definition statement. After it the
  // text's terminator may follow (must, when terminator_required) and then only the end.
  TKDBExprTokenPtr ParseStatement(TKDBParseFlags flags, bool terminator_required = false);
  // A routine, trigger or job body: one BEGIN ... END block, optionally followed by the terminator.
  TKDBExprTokenPtr ParseRoutineBody(TKDBParseFlags flags);
  // SCRIPT ["(" parameter {"," parameter} ")"] block, optionally followed by the terminator. Scripts
  // may use OUT parameters, result cursors and USE; flags add to that.
  TKDBExprTokenPtr ParseScript(TKDBParseFlags flags);

  // --- Embedded parse services (token convention above) ---

  // An expression with no end check.
  TKDBExprTokenPtr ParseEmbeddedExpression(TKDBParseFlags flags);
  // A query expression: SELECT block {set operation SELECT block} [ORDER BY ...]
  // [RANGE first [TO last]] [NOJOINOPTIMIZE] [JOINOPTIMIZECOSTS]; also TABLE name and a query in
  // parentheses. Returns the head SELECT block (kind 39), set operations chained through
  // child kQuerySetOperation. Does not check cfQuery: the caller asked for a query.
  TKDBExprTokenPtr ParseQueryExpression(TKDBParseFlags flags);
  // [database "."] [schema "."] name (kind 50). With two parts the first is a schema when it is
  // "Information" or "Default", else a database. Qualifiers are refused unless the flags permit them
  // (cfSchemaQualifier, cfDatabaseQualifier). The alias is not parsed here (see ParseCorrelation).
  TKDBExprTokenPtr ParseTableName(TKDBParseFlags flags);
  // An optional correlation name after a table reference: AS name, or a bare name that is not one of
  // the clause words that may follow a table. Returns "" when there is none.
  std::string ParseCorrelation();
  // A name (identifier or quoted identifier) as a named object reference (kind 5); expected is the
  // description shown when something else stands there ("database name", "user name", ...).
  TKDBExprTokenPtr ParseObjectName(std::string_view expected);
  // The value of a name token; raises with `expected` unless the current token is a name.
  std::string ParseName(std::string_view expected);
  // A data type (kind 20) with its COLLATE clause. With length_required, VARCHAR and VARBYTE must be
  // followed by "(" length ")".
  TKDBExprTokenPtr ParseDataType(bool length_required);
  // An INTERVAL qualifier (YEAR [TO MONTH] ...); returns the subtype bits and sets *data_type to the
  // year-month or day-time interval type.
  int32_t ParseIntervalQualifier(int32_t* data_type);
  // A numeric constant, optionally signed (kind 14, Integer, BigInt or Float as the literal is).
  TKDBExprTokenPtr ParseNumericConstant(std::string_view expected = "numeric constant");
  // A string constant (kind 14, VarChar).
  TKDBExprTokenPtr ParseCharacterConstant(std::string_view expected = "character constant");
  // The value of a string token; raises with `expected` unless the current token is a string.
  std::string ParseStringValue(std::string_view expected = "character constant");
  // An integer constant's value, optionally signed; raises with `expected` unless one stands there
  // or when it does not fit 32 bits.
  int32_t ParseInt32Value(std::string_view expected = "numeric constant");
  // One BEGIN ... END block (kind 7) with the procedural grammar.
  TKDBExprTokenPtr ParseBlock(TKDBParseFlags flags);
  // "(" [parameter {"," parameter} ")"] of a procedure, function or script: [IN | OUT | INOUT] name
  // data-type [DESCRIPTION 'text'] (kind 34). OUT and INOUT need cfOutputParams.
  TKDBExprTokenPtr ParseRoutineParameters(TKDBParseFlags flags);

  // --- Building blocks ---

  // A node positioned at the current token.
  TKDBExprTokenPtr NewToken(TKDBNodeKind kind, uint8_t code = 0) const;
  // "Missing <expected>" at the end, else "Expected <expected> but instead found <token>".
  [[noreturn]] void RaiseExpected(std::string_view expected) const;
  // "Invalid expression <current token> found, <reason>".
  [[noreturn]] void RaiseInvalid(std::string_view reason) const;
  // Remember the current token's start; EndCapture returns the text from there to the current token.
  void BeginCapture() { lexer_.BeginCapture(); }
  std::string EndCapture();

  // Counts one level of nesting for as long as it lives; raises 700 past kMaxNestingDepth.
  class TDepthGuard {
   public:
    explicit TDepthGuard(TKDBExprParser& parser);
    ~TDepthGuard() { --parser_.depth_; }
    TDepthGuard(const TDepthGuard&) = delete;
    TDepthGuard& operator=(const TDepthGuard&) = delete;

   private:
    TKDBExprParser& parser_;
  };

  // Fixed child indexes of a SELECT block (kind 39).
  static constexpr size_t kQueryQuantifier = 0;    // DISTINCT / ALL clause
  static constexpr size_t kQuerySelectList = 1;    // clause of select items (kind 45)
  static constexpr size_t kQueryInto = 2;          // clause of targets
  static constexpr size_t kQueryFrom = 3;          // clause: source {join | comma marker}
  static constexpr size_t kQueryWhere = 4;
  static constexpr size_t kQueryGroupBy = 5;       // clause of order items (kind 46)
  static constexpr size_t kQueryHaving = 6;
  static constexpr size_t kQuerySetOperation = 7;  // clause UNION/EXCEPT/INTERSECT: [query]
  static constexpr size_t kQueryOrderBy = 8;       // clause of order items; head of a chain only
  static constexpr size_t kQueryRange = 9;         // clause RANGE: [first, last|-]
  static constexpr size_t kQueryNoJoinOptimize = 10;
  static constexpr size_t kQueryJoinOptimizeCosts = 11;
  static constexpr size_t kQueryChildCount = 12;

  // Fixed child indexes of the data statements (kind 23; shapes in kdbparsequery.cpp).
  static constexpr size_t kSelectQuery = 0;        // SELECT: [query]
  static constexpr size_t kInsertTable = 0;        // INSERT: [table, columns|-, VALUES clause | query]
  static constexpr size_t kInsertColumns = 1;
  static constexpr size_t kInsertSource = 2;
  static constexpr size_t kUpdateTable = 0;        // UPDATE: [table, assignments clause, where|-]
  static constexpr size_t kUpdateAssignments = 1;
  static constexpr size_t kUpdateWhere = 2;
  static constexpr size_t kDeleteTable = 0;        // DELETE: [table, where|-]
  static constexpr size_t kDeleteWhere = 1;

 private:
  // Expression levels (kdbparseexpr.cpp).
  using TOperandParser = TKDBExprTokenPtr (TKDBExprParser::*)(TKDBParseFlags);
  using TOperatorReader = uint8_t (TKDBExprParser::*)();
  // operand {operator operand}, left-associative, read in a loop (a chain adds no nesting level);
  // read_operator consumes an operator of the level and returns its code, or returns 0 and consumes
  // nothing.
  TKDBExprTokenPtr ParseChain(TKDBParseFlags flags, TOperandParser operand, TOperatorReader read_operator);
  uint8_t ReadOrOperator();
  uint8_t ReadAndOperator();
  uint8_t ReadAdditiveOperator();
  uint8_t ReadMultiplicativeOperator();
  TKDBExprTokenPtr ParseOr(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseAnd(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseNot(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseComparison(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseAdditive(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseMultiplicative(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseUnary(TKDBParseFlags flags);
  TKDBExprTokenPtr ParsePrimary(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseParenthesised(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseNameReference(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseLiteral();
  TKDBExprTokenPtr ParseTypedLiteral(int32_t data_type, std::string_view expected);
  TKDBExprTokenPtr ParseIntervalLiteral();
  TKDBExprTokenPtr ParseSubquery(TKDBParseFlags flags);
  TKDBExprTokenPtr ParsePredicateTail(TKDBExprTokenPtr left, TKDBParseFlags flags);
  TKDBExprTokenPtr ParseInList(TKDBExprTokenPtr predicate, TKDBParseFlags flags);
  // Where the current token starts: taken before an operator is read, so that its node is made only
  // once the operator is known.
  struct TPlace {
    int32_t line;
    int32_t column;
    size_t offset;
  };
  TPlace CurrentPlace() const;
  TKDBExprTokenPtr MakeBinary(uint8_t code, TKDBExprTokenPtr left, TKDBExprTokenPtr right, const TPlace& at) const;
  void CheckNotWildcard(const TKDBExprToken& operand) const;
  void RaiseInvalidAt(const TKDBExprToken& node, std::string_view token_text,
                      std::string_view reason) const;

  // Built-in functions (kdbparsefunc.cpp). Requires: the current token is the function's name.
  TKDBExprTokenPtr ParseFunction(int32_t code, TKDBParseFlags flags);
  TKDBExprTokenPtr ParseAggregate(TKDBExprTokenPtr node, TKDBParseFlags flags);
  TKDBExprTokenPtr ParseCase(TKDBExprTokenPtr node, TKDBParseFlags flags);
  TKDBExprTokenPtr ParseCast(TKDBExprTokenPtr node, TKDBParseFlags flags);
  TKDBExprTokenPtr ParseTrim(TKDBExprTokenPtr node, TKDBParseFlags flags);
  TKDBExprTokenPtr ParseExtract(TKDBExprTokenPtr node, TKDBParseFlags flags);
  TKDBExprTokenPtr ParseClockFunction(TKDBExprTokenPtr node);
  TKDBExprTokenPtr ParseNameArgument(TKDBNodeKind kind, std::string_view expected);
  // Skips a keyword separator or a comma in its place; raises with the keyword as expected.
  void ConsumeSeparator(std::string_view word);
  bool SkipSeparator(std::string_view word);

  // Queries and data changes (kdbparsequery.cpp).
  TKDBExprTokenPtr ParseQuerySpecification(TKDBParseFlags flags, bool chain_head);
  TKDBExprTokenPtr ParseTableQuery(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseSelectList(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseFromClause(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseSource(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseOrderList(TKDBParseFlags flags, bool with_direction);
  TKDBExprTokenPtr ParseTargetList(TKDBParseFlags flags);
  void ParseQueryTail(TKDBExprToken& head, TKDBParseFlags flags);
  TKDBExprTokenPtr ParseSelectStatement(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseInsert(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseUpdate(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseDelete(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseColumnList();
  // Every statement but the four above, through the definition parser (kdbparsestatement.cpp).
  TKDBExprTokenPtr ParseDefinitionStatement(TKDBParseFlags flags);

  // Procedural grammar (kdbparseroutine.cpp).
  TKDBExprTokenPtr ParseStatementList(TKDBParseFlags flags, bool* ended_by_return);
  bool AtListEnd() const;
  TKDBExprTokenPtr ParseProceduralStatement(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseLabelled(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseDeclaration(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseSetStatement(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseIf(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseCaseStatement(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseLoop(TKDBParseFlags flags, const std::string& label);
  TKDBExprTokenPtr ParseRepeat(TKDBParseFlags flags, const std::string& label);
  TKDBExprTokenPtr ParseWhile(TKDBParseFlags flags, const std::string& label);
  void ParseLoopEnd(std::string_view word, const std::string& label);
  TKDBExprTokenPtr ParsePrepare(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseExecute(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseUsing(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseCursorStatement(uint8_t code, TKDBParseFlags flags);
  TKDBExprTokenPtr ParseFetch(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseCursorInsert(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseCursorUpdate(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseCursorDelete(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseCall(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseStartTransaction(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseTransactionEnd(uint8_t code);
  TKDBExprTokenPtr ParseUse(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseRaise(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseNameExpression(TKDBParseFlags flags);
  TKDBExprTokenPtr ParseNameExpressionList(TKDBParseFlags flags);
  // "=" value after an assignment's target: the "=" node [target, value].
  TKDBExprTokenPtr ParseAssignment(TKDBExprTokenPtr target, TKDBParseFlags flags);
  TKDBExprTokenPtr ParseExpressionList(TKDBParseFlags flags);

  TKDBLexer lexer_;
  int depth_ = 0;
  int32_t dynamic_params_ = 0;  // "?" seen so far; numbers the next one
};

}  // namespace kdb
