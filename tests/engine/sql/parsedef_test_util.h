// Table-driven checks of whole statements for the tests of the definition, configuration and
// maintenance grammar: each case gives the statement and either the dump of its tree or the full
// text of the syntax error it must raise.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/parser_test_util.h"
#include "engine/test_errors.h"

namespace kdb::testing {

struct TStatementCase {
  std::string text;
  std::string expected;  // the tree's dump, or the message of the 700 error
};

inline void ExpectStatements(const std::vector<TStatementCase>& cases, TKDBParseFlags flags = cfStatementDefault) {
  for (const TStatementCase& c : cases) {
    std::string dump;
    const auto error = ErrorOf([&] { dump = StatementDump(c.text, flags); });
    if (error.first != 0) {
      EXPECT_EQ(error.first, 700) << c.text;
      EXPECT_EQ(error.second, c.expected) << c.text;
    } else {
      EXPECT_EQ(dump, c.expected) << c.text;
    }
  }
}

}  // namespace kdb::testing
