// CREATE and ALTER of views, text indexes, triggers, procedures and functions. Routine bodies are
// parsed by the core's procedural grammar; here they get their context (row variables in triggers,
// exception handling in ERROR triggers, RETURN in functions, result cursors in procedures) and their
// stored definition text. Tree layouts: sql/kdbparsedef.h.
#include <string>
#include <utility>

#include "sql/kdbparsedef.h"
#include "sql/kdbtokens.h"

namespace kdb {

namespace {

// Parses CREATE and ALTER statements for views, text indexes, triggers, procedures and functions
// into the statement token the caller passes in. Each method reads its clauses from the shared
// lexer_ in a fixed order and fills the token's children by position: views, indexes and routines
// append with Add, while triggers fill named slots with SetChild. Trigger and routine bodies go
// through ParseBody with flags chosen for each kind. DefinitionText then wraps the body's captured
// source into the statement's stored text. Trailing optional clauses are gathered through Option
// into one nkClause token per statement.
constexpr std::string_view kLineBreak = "\r\n";

// The stored definition of a routine or trigger: its kind word, its quoted name, a line break and
// the body's exact source.
std::string DefinitionText(std::string_view kind, const std::string& name, const std::string& body) {
  // For kind "TRIGGER", name t1 and body "BEGIN END", the result is TRIGGER "t1", then CR LF, then
  // BEGIN END; the name is quoted as given, with nothing escaped.
  return std::string(kind) + " \"" + name + "\"" + std::string(kLineBreak) + body;
}

}  // namespace

void TKDBDefinitionParser::ParseView(TKDBExprToken& statement) {
  statement.Add(parser_.ParseObjectName("view name"));
  lexer_.ConsumeWord("AS");
  parser_.BeginCapture();
  // A view's query may not use INTO or dynamic parameters, so both flags are cleared from the
  // inherited flags before the query is parsed.
  TKDBExprTokenPtr query = parser_.ParseQueryExpression(flags_ & ~(cfInto | cfDynamicParams));
  // The capture runs up to the next token, so the trailing blanks and line breaks are stripped
  // before the text is stored on the query.
  std::string text = parser_.EndCapture();
  while (!text.empty() && IsWhitespaceChar(text.back())) text.pop_back();
  query->SetText(std::move(text));
  statement.Add(std::move(query));
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  // The second clause is tried only when the first returns false, so at most one of the two check
  // options is recorded.
  Option(*options, "WITH CHECK OPTION") || Option(*options, "WITHOUT CHECK OPTION");
  Option(*options, kOptionDescription, vkString);
  Option(*options, kOptionVersion, vkNumber);
  Option(*options, kOptionAttributes, vkString);
  statement.Add(std::move(options));
}

void TKDBDefinitionParser::ParseTextIndex(TKDBExprToken& statement) {
  statement.Add(parser_.ParseObjectName("index name"));
  lexer_.ConsumeWord("ON");
  statement.Add(ParseTable());
  // The children end up as name, table, column list, options.
  statement.Add(ParseColumnNames());
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  Option(*options, kOptionDescription, vkString);
  Option(*options, "INDEXED WORD LENGTH", vkInteger);
  Option(*options, "FILTER TYPE COLUMN", vkName, "column name");
  Option(*options, "WORD GENERATOR", vkName, "word generator name");
  statement.Add(std::move(options));
}

void TKDBDefinitionParser::ParseTrigger(TKDBExprToken& statement) {
  // Codes by timing (BEFORE, AFTER, ERROR) and event (ALL, INSERT, UPDATE, DELETE, LOAD UPDATE).
  static constexpr uint8_t kCodes[3][5] = {
      {ccBeforeAll, ccBeforeInsert, ccBeforeUpdate, ccBeforeDelete, ccBeforeLoadUpdate},
      {ccAfterAll, ccAfterInsert, ccAfterUpdate, ccAfterDelete, ccAfterLoadUpdate},
      {ccErrorAll, ccErrorInsert, ccErrorUpdate, ccErrorDelete, ccErrorLoadUpdate}};
  static constexpr std::string_view kTimings[] = {"BEFORE", "AFTER", "ERROR"};
  static constexpr std::string_view kEvents[] = {"ALL", "INSERT", "UPDATE", "DELETE", "LOAD"};
  // Setting the last slot first gives the statement all of its trigger slots, so the SetChild
  // calls below can fill them by index; an omitted column list or WHEN stays null.
  statement.SetChild(kTriggerChildCount - 1, nullptr);
  TKDBExprTokenPtr name = parser_.ParseObjectName("trigger name");
  const std::string trigger_name = name->Name();
  statement.SetChild(kTriggerName, std::move(name));
  TKDBExprTokenPtr timing = parser_.NewToken(nkClause);
  size_t when = std::size(kTimings);
  for (size_t i = 0; i < std::size(kTimings); ++i) {
    // The candidate words are distinct, so at most one matches; `when` keeps the table size when
    // none does, and that is refused below.
    if (lexer_.IsWord(kTimings[i])) when = i;
  }
  if (when == std::size(kTimings)) parser_.RaiseExpected("BEFORE, AFTER, ERROR");
  lexer_.NextToken();
  size_t event = std::size(kEvents);
  for (size_t i = 0; i < std::size(kEvents); ++i) {
    if (lexer_.IsWord(kEvents[i])) event = i;
  }
  if (event == std::size(kEvents)) parser_.RaiseExpected("ALL, INSERT, UPDATE, DELETE, LOAD UPDATE");
  lexer_.NextToken();
  // Index 4 is LOAD, which must be followed by UPDATE. For example, AFTER LOAD UPDATE gives when 1
  // and event 4, and so kCodes[1][4], ccAfterLoadUpdate.
  if (event == 4) lexer_.ConsumeWord("UPDATE");
  timing->SetCode(kCodes[when][event]);
  statement.SetChild(kTriggerTiming, std::move(timing));
  // A column list names the columns whose change fires the trigger: only for update events.
  const bool error_trigger = when == 2;
  // ALL counts as an update event here. An ERROR trigger never takes OF, so on ERROR the OF word
  // is left for ON to refuse.
  if (!error_trigger && (event == 0 || event == 2) && lexer_.SkipWord("OF")) {
    TKDBExprTokenPtr columns = parser_.NewToken(nkClause);
    do {
      TKDBExprTokenPtr column = parser_.NewToken(nkColumn);
      column->SetName(parser_.ParseName("column name"));
      columns->Add(std::move(column));
    } while (lexer_.Skip(','));
    statement.SetChild(kTriggerColumns, std::move(columns));
  }
  lexer_.ConsumeWord("ON");
  statement.SetChild(kTriggerTable, ParseTable());
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  Option(*options, "AT", vkInteger);
  // Trigger code sees row variables but no dynamic parameters. ERROR triggers also allow exception
  // handling and retry, but the WHEN condition gets every flag except retry.
  TKDBParseFlags flags = (flags_ & ~cfDynamicParams) | cfRowVariables;
  if (error_trigger) flags |= cfExceptions | cfRetry;
  if (lexer_.SkipWord("WHEN")) statement.SetChild(kTriggerWhen, ParseCapturedExpression(flags & ~cfRetry));
  TKDBExprTokenPtr body = ParseBody(flags);
  // The text is taken from the body before the body is moved into its slot, which would leave the
  // pointer empty.
  statement.SetText(DefinitionText("TRIGGER", trigger_name, body->Text()));
  statement.SetChild(kTriggerBody, std::move(body));
  // DESCRIPTION is read after the body, while AT is read before WHEN, so both clauses land in one
  // options token that is placed in its slot last.
  Option(*options, kOptionDescription, vkString);
  statement.SetChild(kTriggerOptions, std::move(options));
}

// The children are, in order: name, parameters, return type (null for procedures), body (null for
// external routines), module name (null for bodied routines), and options.
void TKDBDefinitionParser::ParseRoutine(TKDBExprToken& statement, bool function) {
  TKDBExprTokenPtr name = parser_.ParseObjectName(function ? "function name" : "procedure name");
  const std::string routine_name = name->Name();
  statement.Add(std::move(name));
  const TKDBParseFlags base = flags_ & ~cfDynamicParams;
  // Functions may not declare output parameters, and procedures may.
  statement.Add(parser_.ParseRoutineParameters(function ? base & ~cfOutputParams : base | cfOutputParams));
  if (function) {
    lexer_.ConsumeWord("RETURNS");
    statement.Add(parser_.ParseDataType(false));
  } else {
    statement.Add(nullptr);
  }
  if (lexer_.IsWord("EXTERNAL")) {
    ConsumeWords("EXTERNAL NAME");
    // A null body keeps the module name in the fifth position, the same place it has in every
    // routine.
    statement.Add(nullptr);
    statement.Add(parser_.ParseObjectName("module name"));
  } else {
    // Anything other than EXTERNAL or BEGIN is refused here, so ParseBody always starts at BEGIN.
    if (!lexer_.IsWord("BEGIN")) parser_.RaiseExpected("EXTERNAL, BEGIN");
    // Only a function body may use RETURN, and only a procedure body may open result cursors.
    TKDBExprTokenPtr body = ParseBody(function ? base | cfReturn : base | cfResultCursors);
    statement.SetText(DefinitionText(function ? "FUNCTION" : "PROCEDURE", routine_name, body->Text()));
    statement.Add(std::move(body));
    statement.Add(nullptr);
  }
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  Option(*options, kOptionDescription, vkString);
  Option(*options, kOptionVersion, vkNumber);
  Option(*options, kOptionAttributes, vkString);
  statement.Add(std::move(options));
}

}  // namespace kdb
