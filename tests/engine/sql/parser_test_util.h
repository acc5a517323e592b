// Parsing helpers shared by the parser tests: each parses one whole text and returns the tree's dump
// (sql/kdbexprtoken.h) so that tests compare trees as one line of text.
#pragma once

#include <string>

#include "sql/kdbexprcodes.h"
#include "sql/kdbparser.h"

namespace kdb::testing {

// What a routine body of a procedure may use, as the procedure manager will ask for it.
inline constexpr TKDBParseFlags kProcedureFlags = cfStatementDefault | cfResultCursors | cfOutputParams;

inline std::string ExpressionDump(const std::string& text, TKDBParseFlags flags = cfStatementDefault) {
  TKDBExprParser parser(text, "expression");
  return parser.ParseExpression(flags)->Dump();
}

inline std::string StatementDump(const std::string& text, TKDBParseFlags flags = cfStatementDefault,
                                 bool terminator_required = false) {
  TKDBExprParser parser(text, "SQL");
  return parser.ParseStatement(flags, terminator_required)->Dump();
}

inline std::string BodyDump(const std::string& text, TKDBParseFlags flags = kProcedureFlags) {
  TKDBExprParser parser(text, "procedure");
  return parser.ParseRoutineBody(flags)->Dump();
}

inline std::string ScriptDump(const std::string& text, TKDBParseFlags flags = cfStatementDefault) {
  TKDBExprParser parser(text, "script");
  return parser.ParseScript(flags)->Dump();
}

}  // namespace kdb::testing
