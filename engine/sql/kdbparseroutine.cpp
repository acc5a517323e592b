// The procedural grammar of routine, trigger, job and script bodies.
//
//   block      BEGIN {DECLARE ... ";"} {[label ":"] statement ";"} [FINALLY list | EXCEPTION list] END
//              (kind 7: [declarations, list, finally|-, exception|-]; the label is the node's name)
//   list       the statements of IF, CASE, LOOP, REPEAT, WHILE, FINALLY and EXCEPTION: statements each
//              ended by ";", without declarations; RETURN, where permitted, ends a list.
// Statement layouts are listed with the ps* codes in sql/kdbexprcodes.h.
//
// Context rules checked here (reasons of "Invalid expression %s found, %s"): DECLARE only at the
// start of a block; WITH RETURN cursors need cfResultCursors; USE needs cfDatabaseOps; RETURN needs
// cfReturn; RAISE without arguments (and ERRORCODE/ERRORMSG) needs cfExceptions, which the EXCEPTION
// part adds; RETRY needs cfRetry; OUT and INOUT parameters need cfOutputParams.
#include <utility>

#include "frame/kdbstring.h"
#include "sql/kdbparser.h"
#include "sql/kdbtokens.h"
#include "types/kdbtypes.h"

namespace kdb {

namespace {

constexpr std::string_view kProceduralExpected =
    "BEGIN, DECLARE, SET, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, PREPARE, EXECUTE, UNPREPARE, "
    "OPEN, FETCH, CLOSE, REFRESH, INSERT, UPDATE, DELETE, CALL, START, COMMIT, ROLLBACK, USE, RAISE, "
    "RETRY, ABORT, RETURN";
constexpr std::string_view kExceptionsNotAllowed = "exception handling statements and functions not allowed";

}  // namespace

// Builds the block node with four children in fixed order: the declarations clause (possibly
// empty), the statement list, the FINALLY list or null, and the EXCEPTION list or null. The null
// children keep the indexes fixed, so kBlockFinally can be read right after the third Add. The
// guard counts one nesting level, so each nested BEGIN adds a level here on top of the one from
// ParseProceduralStatement.
TKDBExprTokenPtr TKDBExprParser::ParseBlock(TKDBParseFlags flags) {
  TDepthGuard guard(*this);
  TKDBExprTokenPtr block = NewToken(nkBlock);
  lexer_.ConsumeWord("BEGIN");
  TKDBExprTokenPtr declarations = NewToken(nkClause);
  // Only leading DECLAREs are read here, each ended by ";". A DECLARE after the first statement
  // reaches ParseProceduralStatement and fails with "declarations not allowed".
  while (lexer_.IsWord("DECLARE")) {
    declarations->Add(ParseDeclaration(flags));
    lexer_.Consume(';');
  }
  block->Add(std::move(declarations));
  // The statement lists are parsed without cfDeclarations. The declarations above still receive
  // the caller's flags unchanged.
  const TKDBParseFlags body_flags = flags & ~cfDeclarations;
  block->Add(ParseStatementList(body_flags, nullptr));
  // FINALLY and EXCEPTION exclude each other. EXCEPTION is only looked for when no FINALLY list
  // was read. So in BEGIN ... FINALLY ... EXCEPTION ... END, the FINALLY list stops at EXCEPTION,
  // and ConsumeWord("END") then raises on it.
  block->Add(lexer_.SkipWord("FINALLY") ? ParseStatementList(body_flags, nullptr) : nullptr);
  const bool finally = block->Child(kBlockFinally) != nullptr;
  // Only the EXCEPTION list gets cfExceptions, which lets a bare RAISE appear there. RETRY still
  // depends on cfRetry coming from the caller.
  block->Add(!finally && lexer_.SkipWord("EXCEPTION") ? ParseStatementList(body_flags | cfExceptions, nullptr)
                                                      : nullptr);
  lexer_.ConsumeWord("END");
  return block;
}

// A list ends at the end of the text or at any word that opens the next part of an enclosing
// construct. At the end of the text, the enclosing ConsumeWord then reports the missing word, e.g.
// "Missing END".
bool TKDBExprParser::AtListEnd() const {
  if (lexer_.IsKind(tkEnd)) return true;
  for (std::string_view word : {"END", "ELSE", "ELSEIF", "UNTIL", "WHEN", "FINALLY", "EXCEPTION"}) {
    if (lexer_.IsWord(word)) return true;
  }
  return false;
}

// Each statement must be followed by ";". An empty list is allowed, so BEGIN END yields an empty
// clause. A RETURN stops the list even when more statements follow. For example, "RETURN 1; SET x
// = 2;" inside a block fails at ConsumeWord("END"), which finds SET.
TKDBExprTokenPtr TKDBExprParser::ParseStatementList(TKDBParseFlags flags, bool* ended_by_return) {
  TKDBExprTokenPtr list = NewToken(nkClause);
  bool returned = false;
  while (!returned && !AtListEnd()) {
    TKDBExprTokenPtr statement = ParseProceduralStatement(flags);
    // Both kind and code are compared, so a node of another kind never ends the list, whatever its
    // code.
    returned = statement->Kind() == nkProcedural && statement->Code() == psReturn;
    list->Add(std::move(statement));
    lexer_.Consume(';');
  }
  if (ended_by_return != nullptr) *ended_by_return = returned;
  return list;
}

// The label test comes before all keyword tests, so an identifier followed by ":" is always taken
// as a label. RaiseExpected does not return, so the final line needs no return statement.
TKDBExprTokenPtr TKDBExprParser::ParseProceduralStatement(TKDBParseFlags flags) {
  TDepthGuard guard(*this);
  if (lexer_.IsWord("BEGIN")) return ParseBlock(flags);
  // PeekKind looks at the token after the current one without consuming either.
  if (lexer_.IsKind(tkIdentifier) && lexer_.PeekKind(':')) return ParseLabelled(flags);
  if (lexer_.IsWord("RETURN")) {
    // The flag is checked before NextToken, so the error points at the RETURN word. The value
    // after RETURN is required, not optional.
    if ((flags & cfReturn) == 0) RaiseInvalid("RETURN statement not allowed");
    TKDBExprTokenPtr node = NewToken(nkProcedural, psReturn);
    lexer_.NextToken();
    node->Add(ParseEmbeddedExpression(flags));
    return node;
  }
  if (lexer_.IsWord("DECLARE")) RaiseInvalid("declarations not allowed");
  if (lexer_.IsWord("SET")) return ParseSetStatement(flags);
  if (lexer_.IsWord("IF")) return ParseIf(flags);
  if (lexer_.IsWord("CASE")) return ParseCaseStatement(flags);
  if (lexer_.IsWord("LOOP")) return ParseLoop(flags, "");
  if (lexer_.IsWord("REPEAT")) return ParseRepeat(flags, "");
  if (lexer_.IsWord("WHILE")) return ParseWhile(flags, "");
  // The label after ITERATE or LEAVE is optional and is only taken when a name follows. Without
  // one, the node's name stays empty. Nothing here checks that the label names an enclosing loop.
  if (lexer_.IsWord("ITERATE") || lexer_.IsWord("LEAVE")) {
    TKDBExprTokenPtr node = NewToken(nkProcedural, lexer_.IsWord("ITERATE") ? psIterate : psLeave);
    lexer_.NextToken();
    if (lexer_.IsName()) node->SetName(ParseName("label name"));
    return node;
  }
  if (lexer_.IsWord("PREPARE")) return ParsePrepare(flags);
  if (lexer_.IsWord("EXECUTE")) return ParseExecute(flags);
  if (lexer_.IsWord("UNPREPARE")) {
    TKDBExprTokenPtr node = NewToken(nkProcedural, psUnprepare);
    lexer_.NextToken();
    node->Add(ParseNameArgument(nkStatementName, "statement name"));
    return node;
  }
  // OPEN, CLOSE and REFRESH share one parser; only OPEN also reads a USING list.
  if (lexer_.IsWord("OPEN")) return ParseCursorStatement(psOpen, flags);
  if (lexer_.IsWord("CLOSE")) return ParseCursorStatement(psClose, flags);
  if (lexer_.IsWord("REFRESH")) return ParseCursorStatement(psRefresh, flags);
  if (lexer_.IsWord("FETCH")) return ParseFetch(flags);
  // Inside bodies, INSERT, UPDATE and DELETE are the cursor forms below, not the table statements
  // of the query parser.
  if (lexer_.IsWord("INSERT")) return ParseCursorInsert(flags);
  if (lexer_.IsWord("UPDATE")) return ParseCursorUpdate(flags);
  if (lexer_.IsWord("DELETE")) return ParseCursorDelete(flags);
  if (lexer_.IsWord("CALL")) return ParseCall(flags);
  if (lexer_.IsWord("START")) return ParseStartTransaction(flags);
  if (lexer_.IsWord("COMMIT")) return ParseTransactionEnd(psCommit);
  if (lexer_.IsWord("ROLLBACK")) return ParseTransactionEnd(psRollback);
  if (lexer_.IsWord("USE")) return ParseUse(flags);
  if (lexer_.IsWord("RAISE")) return ParseRaise(flags);
  // RETRY shares the exception reason text but is gated by cfRetry, not cfExceptions. It takes no
  // operand.
  if (lexer_.IsWord("RETRY")) {
    if ((flags & cfRetry) == 0) RaiseInvalid(kExceptionsNotAllowed);
    TKDBExprTokenPtr node = NewToken(nkProcedural, psRetry);
    lexer_.NextToken();
    return node;
  }
  if (lexer_.IsWord("ABORT")) {
    TKDBExprTokenPtr node = NewToken(nkProcedural, psAbort);
    lexer_.NextToken();
    return node;
  }
  RaiseExpected(kProceduralExpected);
}

// A label may only precede a block or a loop; any other statement raises. A block stores the label
// as its name, while loops receive it so that ParseLoopEnd can match a closing label.
TKDBExprTokenPtr TKDBExprParser::ParseLabelled(TKDBParseFlags flags) {
  std::string label = ParseName("label name");
  lexer_.Consume(':');
  TKDBExprTokenPtr node;
  if (lexer_.IsWord("BEGIN")) {
    node = ParseBlock(flags);
    node->SetName(std::move(label));
  } else if (lexer_.IsWord("LOOP")) {
    node = ParseLoop(flags, label);
  } else if (lexer_.IsWord("REPEAT")) {
    node = ParseRepeat(flags, label);
  } else if (lexer_.IsWord("WHILE")) {
    node = ParseWhile(flags, label);
  } else {
    RaiseExpected("BEGIN, LOOP, REPEAT, WHILE, FOR");
  }
  return node;
}

// Three forms come out of this method. A cursor form has children [statement name,
// sensitivity|null, result|null] and takes its name from the single declared name. A statement
// form has [names]. A variable form has [names, data type, array cardinality|null, default|null].
TKDBExprTokenPtr TKDBExprParser::ParseDeclaration(TKDBParseFlags flags) {
  TKDBExprTokenPtr node = NewToken(nkDeclaration);
  lexer_.ConsumeWord("DECLARE");
  TKDBExprTokenPtr names = NewToken(nkClause);
  do {
    TKDBExprTokenPtr name = NewToken(nkObjectName);
    name->SetName(ParseName("variable name"));
    names->Add(std::move(name));
  } while (lexer_.Skip(','));
  const bool cursor = lexer_.IsWord("SENSITIVE") || lexer_.IsWord("INSENSITIVE") ||
                      lexer_.IsWord("ASENSITIVE") || lexer_.IsWord("CURSOR");
  // The cursor form needs exactly one name. "DECLARE c CURSOR FOR s" becomes dcCursor named c,
  // while "DECLARE a, b CURSOR ..." goes on to the variable form.
  if (cursor && names->ChildCount() == 1) {
    node->SetCode(dcCursor);
    node->SetName(names->Child(kFirstEntry)->Name());
    TKDBExprTokenPtr sensitivity;
    // The sensitivity word is optional. When it is present, it becomes a clause coded ccSensitive,
    // ccInsensitive or ccAsensitive, and CURSOR must still follow it.
    if (!lexer_.IsWord("CURSOR")) {
      const uint8_t code = lexer_.IsWord("SENSITIVE")     ? ccSensitive
                           : lexer_.IsWord("INSENSITIVE") ? ccInsensitive
                                                          : ccAsensitive;
      sensitivity = NewToken(nkClause, code);
      lexer_.NextToken();
    }
    lexer_.ConsumeWord("CURSOR");
    TKDBExprTokenPtr result;
    // WITH RETURN needs cfResultCursors, and the error points at WITH. WITHOUT RETURN is always
    // accepted. With neither, the result child is null.
    if (lexer_.IsWord("WITH")) {
      if ((flags & cfResultCursors) == 0) RaiseInvalid("result cursor declarations not allowed");
      result = NewToken(nkClause, ccWithReturn);
      lexer_.NextToken();
      lexer_.ConsumeWord("RETURN");
    } else if (lexer_.IsWord("WITHOUT")) {
      result = NewToken(nkClause, ccWithoutReturn);
      lexer_.NextToken();
      lexer_.ConsumeWord("RETURN");
    }
    lexer_.ConsumeWord("FOR");
    node->Add(ParseNameArgument(nkStatementName, "statement name"));
    node->Add(std::move(sensitivity));
    node->Add(std::move(result));
    return node;
  }
  node->Add(std::move(names));
  // DECLARE name {, name} STATEMENT declares statement names and has no further children.
  if (lexer_.SkipWord("STATEMENT")) {
    node->SetCode(dcStatement);
    return node;
  }
  node->SetCode(dcVariable);
  node->Add(ParseDataType(false));
  TKDBExprTokenPtr cardinality;
  // The token kind is checked first, so ParseLiteral only ever sees an integer literal here, e.g.
  // ARRAY[10].
  if (lexer_.SkipWord("ARRAY")) {
    lexer_.Consume('[');
    if (!lexer_.IsKind(tkInteger)) RaiseExpected("numeric constant");
    cardinality = ParseLiteral();
    lexer_.Consume(']');
  }
  node->Add(std::move(cardinality));
  // The default is a full expression; when it is absent, null keeps the fourth child in place.
  node->Add(lexer_.SkipWord("DEFAULT") ? ParseEmbeddedExpression(flags) : nullptr);
  return node;
}

// "LOG MESSAGE" and "STATUS MESSAGE" need a look at the next word, so a variable named LOG can
// still be assigned: in SET log = 1, PeekWord("MESSAGE") fails. PROGRESS consumes only its own
// word and leaves TO to the shared ConsumeWord below.
TKDBExprTokenPtr TKDBExprParser::ParseSetStatement(TKDBParseFlags flags) {
  TKDBExprTokenPtr node = NewToken(nkProcedural, psSet);
  lexer_.ConsumeWord("SET");
  uint8_t message_code = 0;
  if ((lexer_.IsWord("LOG") || lexer_.IsWord("STATUS")) && lexer_.PeekWord("MESSAGE")) {
    message_code = lexer_.IsWord("LOG") ? psSetLogMessage : psSetStatusMessage;
    lexer_.NextToken();
    lexer_.NextToken();
  } else if (lexer_.IsWord("PROGRESS") && lexer_.PeekWord("TO")) {
    message_code = psSetProgress;
    lexer_.NextToken();
  }
  // 0 means "no message form", so this relies on the three message codes being nonzero. A message
  // form has one child, the value after TO.
  if (message_code != 0) {
    node->SetCode(message_code);
    lexer_.ConsumeWord("TO");
    node->Add(ParseEmbeddedExpression(flags));
    return node;
  }
  // Otherwise the statement is one or more assignments, each added as an "=" node [target, value].
  // The target must start with a name.
  do {
    if (!lexer_.IsName()) RaiseExpected("variable name");
    node->Add(ParseAssignment(ParseNameReference(flags), flags));
  } while (lexer_.Skip(','));
  return node;
}

// Child 0 is reserved for the ELSE list, and condition/list pairs follow. For example, IF a THEN
// x; ELSEIF b THEN y; ELSE z; END IF gives [z-list, a, x-list, b, y-list].
TKDBExprTokenPtr TKDBExprParser::ParseIf(TKDBParseFlags flags) {
  TKDBExprTokenPtr node = NewToken(nkProcedural, psIf);
  node->Add(nullptr);  // ELSE list
  lexer_.ConsumeWord("IF");
  do {
    node->Add(ParseEmbeddedExpression(flags));
    lexer_.ConsumeWord("THEN");
    node->Add(ParseStatementList(flags, nullptr));
  } while (lexer_.SkipWord("ELSEIF"));
  if (lexer_.SkipWord("ELSE")) node->SetChild(kIfElseList, ParseStatementList(flags, nullptr));
  lexer_.ConsumeWord("END");
  lexer_.ConsumeWord("IF");
  return node;
}

// Children: [operand|null, ELSE list|null, {condition, list}]. The operand is omitted, making a
// searched CASE, when WHEN follows CASE directly. ExpectWord only checks, so at least one WHEN is
// required before the loop consumes it.
TKDBExprTokenPtr TKDBExprParser::ParseCaseStatement(TKDBParseFlags flags) {
  TKDBExprTokenPtr node = NewToken(nkProcedural, psCase);
  lexer_.ConsumeWord("CASE");
  node->Add(lexer_.IsWord("WHEN") ? nullptr : ParseEmbeddedExpression(flags));
  node->Add(nullptr);  // ELSE list
  lexer_.ExpectWord("WHEN");
  while (lexer_.SkipWord("WHEN")) {
    node->Add(ParseEmbeddedExpression(flags));
    lexer_.ConsumeWord("THEN");
    node->Add(ParseStatementList(flags, nullptr));
  }
  if (lexer_.SkipWord("ELSE")) node->SetChild(kCaseElse, ParseStatementList(flags, nullptr));
  lexer_.ConsumeWord("END");
  lexer_.ConsumeWord("CASE");
  return node;
}

// The closing label is optional even for a labelled loop: a ";" right after the word ends the
// check. Expect only checks, so without a label any token other than ";" raises. With a label,
// only the same name, compared by SameText, is accepted. For example, lp: LOOP ... END LOOP other
// fails expecting "lp". The ";" itself is left to ParseStatementList.
void TKDBExprParser::ParseLoopEnd(std::string_view word, const std::string& label) {
  lexer_.ConsumeWord("END");
  lexer_.ConsumeWord(word);
  if (lexer_.IsKind(';')) return;
  if (label.empty()) lexer_.Expect(';');
  if (!lexer_.IsName() || !SameText(lexer_.TokenValue(), label)) RaiseExpected(label);
  lexer_.NextToken();
}

TKDBExprTokenPtr TKDBExprParser::ParseLoop(TKDBParseFlags flags, const std::string& label) {
  TKDBExprTokenPtr node = NewToken(nkProcedural, psLoop);
  node->SetName(label);
  lexer_.ConsumeWord("LOOP");
  node->Add(ParseStatementList(flags, nullptr));
  ParseLoopEnd("LOOP", label);
  return node;
}

// REPEAT runs its list before testing the UNTIL condition, giving children [list, condition].
// WHILE below stores [condition, list].
TKDBExprTokenPtr TKDBExprParser::ParseRepeat(TKDBParseFlags flags, const std::string& label) {
  TKDBExprTokenPtr node = NewToken(nkProcedural, psRepeat);
  node->SetName(label);
  lexer_.ConsumeWord("REPEAT");
  node->Add(ParseStatementList(flags, nullptr));
  lexer_.ConsumeWord("UNTIL");
  node->Add(ParseEmbeddedExpression(flags));
  ParseLoopEnd("REPEAT", label);
  return node;
}

TKDBExprTokenPtr TKDBExprParser::ParseWhile(TKDBParseFlags flags, const std::string& label) {
  TKDBExprTokenPtr node = NewToken(nkProcedural, psWhile);
  node->SetName(label);
  lexer_.ConsumeWord("WHILE");
  node->Add(ParseEmbeddedExpression(flags));
  lexer_.ConsumeWord("DO");
  node->Add(ParseStatementList(flags, nullptr));
  ParseLoopEnd("WHILE", label);
  return node;
}

// The statement text is given as an expression after FROM, not as a literal query.
TKDBExprTokenPtr TKDBExprParser::ParsePrepare(TKDBParseFlags flags) {
  TKDBExprTokenPtr node = NewToken(nkProcedural, psPrepare);
  lexer_.ConsumeWord("PREPARE");
  node->Add(ParseNameArgument(nkStatementName, "statement name"));
  lexer_.ConsumeWord("FROM");
  node->Add(ParseEmbeddedExpression(flags));
  return node;
}

// Returns null when USING is absent, so EXECUTE and OPEN keep a fixed child count.
TKDBExprTokenPtr TKDBExprParser::ParseUsing(TKDBParseFlags flags) {
  if (!lexer_.SkipWord("USING")) return nullptr;
  return ParseExpressionList(flags);
}

TKDBExprTokenPtr TKDBExprParser::ParseExpressionList(TKDBParseFlags flags) {
  TKDBExprTokenPtr list = NewToken(nkClause);
  do {
    list->Add(ParseEmbeddedExpression(flags));
  } while (lexer_.Skip(','));
  return list;
}

// Children: [statement name or, for EXECUTE IMMEDIATE, the text expression; USING list|null].
TKDBExprTokenPtr TKDBExprParser::ParseExecute(TKDBParseFlags flags) {
  TKDBExprTokenPtr node = NewToken(nkProcedural, psExecute);
  lexer_.ConsumeWord("EXECUTE");
  if (lexer_.SkipWord("IMMEDIATE")) {
    node->SetCode(psExecuteImmediate);
    node->Add(ParseEmbeddedExpression(flags));
  } else {
    node->Add(ParseNameArgument(nkStatementName, "statement name"));
  }
  node->Add(ParseUsing(flags));
  return node;
}

// The caller has already matched the statement word, so NextToken just skips it.
TKDBExprTokenPtr TKDBExprParser::ParseCursorStatement(uint8_t code, TKDBParseFlags flags) {
  TKDBExprTokenPtr node = NewToken(nkProcedural, code);
  lexer_.NextToken();
  node->Add(ParseNameArgument(nkCursorName, "cursor name"));
  if (code == psOpen) node->Add(ParseUsing(flags));
  return node;
}

// With cfNamesAsText, a bare name not followed by "(" or "." becomes a character constant holding
// the name. For example, Name becomes a constant with text "Name" and length 4.
TKDBExprTokenPtr TKDBExprParser::ParseNameExpression(TKDBParseFlags flags) {
  // A column or table name given as an expression whose text value is the name; older bodies write
  // the bare name itself.
  if ((flags & cfNamesAsText) != 0 && lexer_.IsName() && !lexer_.PeekKind('(') && !lexer_.PeekKind('.')) {
    TKDBExprTokenPtr constant = NewToken(nkConstant);
    std::string name = ParseName("column name");
    constant->SetDataType(TypeCharacter);
    constant->SetLength(static_cast<int32_t>(name.size()));
    constant->SetText(std::move(name));
    return constant;
  }
  // ParseAdditive is entered directly here, so this guard counts the level. Parsing stops below
  // comparisons, so the "=" of a cursor UPDATE assignment is left for ParseAssignment.
  TDepthGuard guard(*this);
  return ParseAdditive(flags);
}

TKDBExprTokenPtr TKDBExprParser::ParseNameExpressionList(TKDBParseFlags flags) {
  TKDBExprTokenPtr list = NewToken(nkClause);
  lexer_.Consume('(');
  do {
    list->Add(ParseNameExpression(flags));
  } while (lexer_.Skip(','));
  lexer_.Consume(')');
  return list;
}

// Children: [cursor, direction|null, columns|null, targets|null]. For example, FETCH ABSOLUTE 5
// FROM c INTO x gives a direction clause fdAbsolute holding 5 and null columns.
TKDBExprTokenPtr TKDBExprParser::ParseFetch(TKDBParseFlags flags) {
  TKDBExprTokenPtr node = NewToken(nkProcedural, psFetch);
  lexer_.ConsumeWord("FETCH");
  struct Direction {
    std::string_view word;
    uint8_t code;
  };
  static constexpr Direction kDirections[] = {{"NEXT", fdNext},         {"PRIOR", fdPrior},
                                              {"FIRST", fdFirst},       {"LAST", fdLast},
                                              {"ABSOLUTE", fdAbsolute}, {"RELATIVE", fdRelative}};
  TKDBExprTokenPtr direction;
  for (const Direction& entry : kDirections) {
    if (!lexer_.IsWord(entry.word)) continue;
    direction = NewToken(nkClause, entry.code);
    lexer_.NextToken();
    // The row offset of ABSOLUTE or RELATIVE is an additive expression, so a comparison there
    // needs parentheses.
    if (entry.code == fdAbsolute || entry.code == fdRelative) direction->Add(ParseAdditive(flags));
    break;
  }
  lexer_.ConsumeWord("FROM");
  node->Add(ParseNameArgument(nkCursorName, "cursor name"));
  node->Add(std::move(direction));
  TKDBExprTokenPtr columns;
  // A column list must be followed by INTO. ExpectWord only checks, and SkipWord below consumes
  // it.
  if (lexer_.IsKind('(')) {
    columns = ParseNameExpressionList(flags);
    lexer_.ExpectWord("INTO");
  }
  node->Add(std::move(columns));
  node->Add(lexer_.SkipWord("INTO") ? ParseTargetList(flags) : nullptr);
  return node;
}

// Children: [cursor, columns|null, values]. The number of values is not compared with the number
// of columns here.
TKDBExprTokenPtr TKDBExprParser::ParseCursorInsert(TKDBParseFlags flags) {
  TKDBExprTokenPtr node = NewToken(nkProcedural, psCursorInsert);
  lexer_.ConsumeWord("INSERT");
  lexer_.ConsumeWord("INTO");
  node->Add(ParseNameArgument(nkCursorName, "cursor name"));
  node->Add(lexer_.IsKind('(') ? ParseNameExpressionList(flags) : nullptr);
  lexer_.ConsumeWord("VALUES");
  lexer_.Consume('(');
  node->Add(ParseExpressionList(flags));
  lexer_.Consume(')');
  return node;
}

// One or more "=" assignments after SET, with targets read by ParseNameExpression, so
// cfNamesAsText applies to them as well.
TKDBExprTokenPtr TKDBExprParser::ParseCursorUpdate(TKDBParseFlags flags) {
  TKDBExprTokenPtr node = NewToken(nkProcedural, psCursorUpdate);
  lexer_.ConsumeWord("UPDATE");
  node->Add(ParseNameArgument(nkCursorName, "cursor name"));
  lexer_.ConsumeWord("SET");
  TKDBExprTokenPtr assignments = NewToken(nkClause);
  do {
    assignments->Add(ParseAssignment(ParseNameExpression(flags), flags));
  } while (lexer_.Skip(','));
  node->Add(std::move(assignments));
  return node;
}

TKDBExprTokenPtr TKDBExprParser::ParseCursorDelete(TKDBParseFlags /*flags*/) {
  TKDBExprTokenPtr node = NewToken(nkProcedural, psCursorDelete);
  lexer_.ConsumeWord("DELETE");
  lexer_.ConsumeWord("FROM");
  node->Add(ParseNameArgument(nkCursorName, "cursor name"));
  return node;
}

// The procedure name is a single unqualified name. The parentheses are required, and each argument
// becomes a direct child, so CALL p() has none.
TKDBExprTokenPtr TKDBExprParser::ParseCall(TKDBParseFlags flags) {
  TKDBExprTokenPtr node = NewToken(nkProcedural, psCall);
  lexer_.ConsumeWord("CALL");
  node->SetName(ParseName("procedure name"));
  lexer_.Consume('(');
  if (!lexer_.IsKind(')')) {
    do {
      node->Add(ParseEmbeddedExpression(flags));
    } while (lexer_.Skip(','));
  }
  lexer_.Consume(')');
  return node;
}

// Children: [ON TABLES list|null, TIMEOUT expression|null].
TKDBExprTokenPtr TKDBExprParser::ParseStartTransaction(TKDBParseFlags flags) {
  TKDBExprTokenPtr node = NewToken(nkProcedural, psStartTransaction);
  lexer_.ConsumeWord("START");
  lexer_.ConsumeWord("TRANSACTION");
  TKDBExprTokenPtr tables;
  if (lexer_.SkipWord("ON")) {
    lexer_.ConsumeWord("TABLES");
    tables = NewToken(nkClause);
    do {
      tables->Add(ParseNameExpression(flags));
    } while (lexer_.Skip(','));
  }
  node->Add(std::move(tables));
  node->Add(lexer_.SkipWord("TIMEOUT") ? ParseEmbeddedExpression(flags) : nullptr);
  return node;
}

// WORK is optional after both words. NO FLUSH is only read after COMMIT and turns the node into
// psCommitNoFlush. After ROLLBACK, NO stays unread and the statement's ";" check fails on it.
TKDBExprTokenPtr TKDBExprParser::ParseTransactionEnd(uint8_t code) {
  TKDBExprTokenPtr node = NewToken(nkProcedural, code);
  lexer_.NextToken();
  lexer_.SkipWord("WORK");
  if (code == psCommit && lexer_.SkipWord("NO")) {
    lexer_.ConsumeWord("FLUSH");
    node->SetCode(psCommitNoFlush);
  }
  return node;
}

TKDBExprTokenPtr TKDBExprParser::ParseUse(TKDBParseFlags flags) {
  // The flag is checked before the word is consumed, so the error points at USE. The database name
  // is optional, leaving the node's name empty.
  if ((flags & cfDatabaseOps) == 0) RaiseInvalid("database operations not allowed");
  TKDBExprTokenPtr node = NewToken(nkProcedural, psUse);
  lexer_.NextToken();
  if (lexer_.IsName()) node->SetName(ParseName("database name"));
  return node;
}

// Both forms have two children: [code, message] for RAISE ERROR CODE ... MESSAGE ..., or two nulls
// for a bare RAISE.
TKDBExprTokenPtr TKDBExprParser::ParseRaise(TKDBParseFlags flags) {
  TKDBExprTokenPtr node = NewToken(nkProcedural, psRaise);
  lexer_.ConsumeWord("RAISE");
  if (!lexer_.SkipWord("ERROR")) {
    if ((flags & cfExceptions) == 0) {
      // RAISE has already been consumed, so the error is positioned from the node, which was made
      // at the RAISE token.
      RaiseInvalidAt(*node, "RAISE", kExceptionsNotAllowed);
    }
    node->Add(nullptr);
    node->Add(nullptr);
    return node;
  }
  lexer_.ConsumeWord("CODE");
  node->Add(ParseEmbeddedExpression(flags));
  lexer_.ConsumeWord("MESSAGE");
  node->Add(ParseEmbeddedExpression(flags));
  return node;
}

// The parentheses are required and the list may be empty. Each parameter defaults to ccParamIn,
// the IN word is optional, and the single child is its data type, whose length is not required.
TKDBExprTokenPtr TKDBExprParser::ParseRoutineParameters(TKDBParseFlags flags) {
  TKDBExprTokenPtr list = NewToken(nkClause);
  lexer_.Consume('(');
  if (!lexer_.IsKind(')')) {
    do {
      TKDBExprTokenPtr parameter = NewToken(nkRoutineParam, ccParamIn);
      if (lexer_.IsWord("OUT") || lexer_.IsWord("INOUT")) {
        // The flag is checked before the word is consumed, so the error points at OUT or INOUT.
        if ((flags & cfOutputParams) == 0) RaiseInvalid("output parameters not allowed");
        parameter->SetCode(lexer_.IsWord("OUT") ? ccParamOut : ccParamInOut);
        lexer_.NextToken();
      } else {
        lexer_.SkipWord("IN");
      }
      parameter->SetName(ParseName("parameter name"));
      parameter->Add(ParseDataType(false));
      if (lexer_.SkipWord("DESCRIPTION")) parameter->SetText(ParseStringValue());
      list->Add(std::move(parameter));
    } while (lexer_.Skip(','));
  }
  lexer_.Consume(')');
  return list;
}

}  // namespace kdb
