// Parsing helpers shared by the parser tests: each parses one whole text and returns the tree's dump
// (sql/kdbexprtoken.h) so that tests compare trees as one line of text.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/test_errors.h"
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

// One row of a table of cases: a text and what parsing it must give (a dump or an error message),
// with its own permissions where they differ from the table's.
struct TParseCase {
  std::string text;
  std::string expected;
  std::optional<TKDBParseFlags> flags = std::nullopt;  // none: the table's permissions
};

// Parses a whole text under the permissions and returns the dump.
using TParseFunction = std::function<std::string(const std::string& text, TKDBParseFlags flags)>;

// Every case parses without an error to the expected dump.
inline void ExpectDumps(const std::vector<TParseCase>& cases, const TParseFunction& parse,
                        TKDBParseFlags default_flags) {
  for (const TParseCase& c : cases) {
    std::string dump;
    const auto error = ErrorOf([&] { dump = parse(c.text, c.flags.value_or(default_flags)); });
    EXPECT_EQ(error.second, "") << c.text;
    EXPECT_EQ(dump, c.expected) << c.text;
  }
}

// Every case fails with the syntax error 700 and the expected message.
inline void ExpectParseErrors(const std::vector<TParseCase>& cases, const TParseFunction& parse,
                              TKDBParseFlags default_flags) {
  for (const TParseCase& c : cases) {
    const auto error = ErrorOf([&] { parse(c.text, c.flags.value_or(default_flags)); });
    EXPECT_EQ(error.first, 700) << c.text;
    EXPECT_EQ(error.second, c.expected) << c.text;
  }
}

}  // namespace kdb::testing
