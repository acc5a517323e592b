// Password literals hidden in the texts of remote traces.
#include "remote/kdbtracetext.h"

#include <gtest/gtest.h>

#include <string>

namespace kdb {
namespace {

TEST(MaskPasswordLiteralsTest, HidesTheLiteralAfterEveryPasswordWord) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {"CREATE USER Bob PASSWORD 'Bob-Secret9'", "CREATE USER Bob PASSWORD '********'"},
      {"alter user bob password 'it''s' description 'keep'", "alter user bob password '********' description 'keep'"},
      {"CREATE STORE S AS REMOTE ADDRESS '10.0.0.1' PORT 12010 USER u PASSWORD 'p1' STORE s "
       "ENCRYPTED WITH PASSWORD 'p2' COMPRESSION 6",
       "CREATE STORE S AS REMOTE ADDRESS '10.0.0.1' PORT 12010 USER u PASSWORD '********' STORE s "
       "ENCRYPTED WITH PASSWORD '********' COMPRESSION 6"},
      {"CREATE USER a PASSWORD 'p1';\r\nALTER USER b PASSWORD\r\n'two\r\nlines';",
       "CREATE USER a PASSWORD '********';\r\nALTER USER b PASSWORD\r\n'********';"},
      // Comments and quoted names between the word and the literal, or holding quotes, change nothing.
      {"ALTER USER a PASSWORD /* don't */ -- it's\n'p'", "ALTER USER a PASSWORD /* don't */ -- it's\n'********'"},
      {"ALTER USER \"it's PASSWORD\" PASSWORD 'p'", "ALTER USER \"it's PASSWORD\" PASSWORD '********'"},
      // The word in a literal, a comment or a longer name is no password clause.
      {"SELECT 'PASSWORD', 'x' FROM t", "SELECT 'PASSWORD', 'x' FROM t"},
      {"SELECT * FROM t -- PASSWORD\n'x'", "SELECT * FROM t -- PASSWORD\n'x'"},
      {"SELECT Passwords 'x' FROM t", "SELECT Passwords 'x' FROM t"},
      {"UPDATE Accounts SET Password = 'x'", "UPDATE Accounts SET Password = 'x'"},
      // A text that ends inside the literal hides everything after the word.
      {"CREATE USER a PASSWORD 'never closed", "CREATE USER a PASSWORD '********'"},
      {"CREATE USER a PASSWORD\n/* never closed", "CREATE USER a PASSWORD '********'"},
      {"CREATE USER a PASSWORD 'p' DESCRIPTION 'never closed", "CREATE USER a PASSWORD '********' DESCRIPTION 'never closed"},
      {"it's no SQL", "it's no SQL"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskPasswordLiterals(c.text), c.masked) << c.text;
}

}  // namespace
}  // namespace kdb
