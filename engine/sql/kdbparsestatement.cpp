// The statement dispatcher: ParseStatement reads SELECT, INSERT, UPDATE and DELETE with the core
// grammar and hands every other statement to the definition parser (sql/kdbparsedef.h), which is built
// on the core parser's services. Only this file knows both, so neither includes the other.
#include "sql/kdbparsedef.h"
#include "sql/kdbparser.h"
#include "sql/kdbtokens.h"

namespace kdb {

namespace {

constexpr std::string_view kStatementStarters =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, SET BACKUPS, "
    "MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, PUBLISH, UNPUBLISH, SAVE, "
    "LOAD, SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE";

}  // namespace

TKDBExprTokenPtr TKDBExprParser::ParseStatement(TKDBParseFlags flags, bool terminator_required) {
  lexer_.NextToken();
  TKDBExprTokenPtr result;
  if (lexer_.IsWord("SELECT") || lexer_.IsWord("TABLE")) {
    result = ParseSelectStatement(flags);
  } else if (lexer_.IsWord("INSERT")) {
    result = ParseInsert(flags);
  } else if (lexer_.IsWord("UPDATE")) {
    result = ParseUpdate(flags);
  } else if (lexer_.IsWord("DELETE") && !lexer_.PeekWord("FILE")) {
    result = ParseDelete(flags);
  } else if (lexer_.IsWord("START") && lexer_.PeekWord("TRANSACTION")) {
    // A client names the tables themselves; a body may give them as text expressions.
    result = ParseStartTransaction(flags | cfNamesAsText);
  } else if (lexer_.IsWord("COMMIT") || lexer_.IsWord("ROLLBACK")) {
    result = ParseTransactionEnd(lexer_.IsWord("COMMIT") ? psCommit : psRollback);
  } else {
    result = ParseDefinitionStatement(flags);
  }
  const auto terminator = static_cast<TKDBTokenKind>(static_cast<unsigned char>(lexer_.StatementTerminator()));
  if (!lexer_.Skip(terminator) && terminator_required) RaiseExpected(TokenKindText(terminator));
  if (!lexer_.IsKind(tkEnd)) RaiseExpected("end of expression");
  return result;
}

TKDBExprTokenPtr TKDBExprParser::ParseDefinitionStatement(TKDBParseFlags flags) {
  const int32_t code = lexer_.IsKind(tkIdentifier) ? LookupStatement(lexer_.TokenText()) : 0;
  if (TKDBExprTokenPtr statement = TKDBDefinitionParser(*this).Parse(code, flags)) return statement;
  RaiseExpected(kStatementStarters);
}

}  // namespace kdb
