// GRANT and REVOKE of roles (GRANT role {"," role} TO user {"," user}) and of privileges
// (GRANT privilege {"," privilege} ON kind name TO grantee {"," grantee}; REVOKE with FROM).
// A privilege is SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE,
// EXECUTE or ALL [PRIVILEGES]; the object is a DATABASE, STORE, TABLE, VIEW, PROCEDURE or FUNCTION.
// A first item that is one of these words written without quotes starts the privilege form;
// anything else is a role name. Tree layout: sql/kdbparsedef.h.
#include <string>
#include <utility>

#include "sql/kdbparsedef.h"

namespace kdb {

namespace {

// Privilege words in the order of their kinds (0 .. 11).
constexpr std::string_view kPrivileges[] = {"SELECT", "INSERT",   "UPDATE", "DELETE", "CREATE",  "ALTER",
                                            "DROP",   "MAINTAIN", "BACKUP", "RESTORE", "EXECUTE", "ALL"};

struct TGrantTarget {
  std::string_view word;
  int32_t kind;
  std::string_view name_text;
};

constexpr TGrantTarget kTargets[] = {{"DATABASE", okDatabase, "database name"},
                                     {"STORE", okStore, "store name"},
                                     {"TABLE", okTable, "table name"},
                                     {"VIEW", okView, "view name"},
                                     {"PROCEDURE", okProcedure, "procedure name"},
                                     {"FUNCTION", okFunction, "function name"}};

int PrivilegeAt(const TKDBLexer& lexer) {
  for (size_t i = 0; i < std::size(kPrivileges); ++i) {
    if (lexer.IsWord(kPrivileges[i])) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

TKDBExprTokenPtr TKDBDefinitionParser::ParseGrant(bool grant) {
  TKDBExprTokenPtr statement = NewStatement(grant ? scGrant : scRevoke);
  statement->SetChild(kGrantChildCount - 1, nullptr);
  lexer_.NextToken();
  if (PrivilegeAt(lexer_) >= 0) {
    TKDBExprTokenPtr privileges = parser_.NewToken(nkClause);
    do {
      const int kind = PrivilegeAt(lexer_);
      if (kind < 0) {
        parser_.RaiseExpected(
            "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, EXECUTE, ALL");
      }
      privileges->Add(NewClause(kPrivileges[kind], static_cast<uint8_t>(kind)));
      lexer_.NextToken();
      if (kind == kPrivilegeAll) lexer_.SkipWord("PRIVILEGES");
    } while (lexer_.Skip(','));
    statement->SetChild(kGrantPrivileges, std::move(privileges));
    lexer_.ConsumeWord("ON");
    const TGrantTarget* target = nullptr;
    for (const TGrantTarget& candidate : kTargets) {
      if (lexer_.IsWord(candidate.word)) target = &candidate;
    }
    if (target == nullptr) parser_.RaiseExpected("DATABASE, STORE, TABLE, VIEW, PROCEDURE, FUNCTION");
    lexer_.NextToken();
    statement->SetObjectKind(target->kind);
    statement->SetChild(kGrantObject, parser_.ParseObjectName(target->name_text));
  } else {
    statement->SetChild(kGrantRoles, ParseNameList("role name"));
  }
  lexer_.ConsumeWord(grant ? "TO" : "FROM");
  statement->SetChild(kGrantGrantees, ParseNameList("user or role name"));
  return statement;
}

}  // namespace kdb
