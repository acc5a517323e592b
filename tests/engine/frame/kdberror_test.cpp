/*
 * Tests the engine's coded exception and its error catalogue. An exception keeps its code, bare
 * message, line and column, and what() prefixes the code only for codes inside a range. Catalogue
 * entries map to a code and to a text filled from arguments. RaiseError throws the coded
 * exception, and EKDBError::Wrap gives engine and foreign exceptions one shape.
 */
#include "frame/kdberror.h"

#include <gtest/gtest.h>

namespace kdb {
namespace {

// In these cases the prefix appears for codes 1 through 9999 inclusive and not for 0, 10000 or
// negative codes. An empty message still gets the prefix with its trailing space, while
// ErrorMessage gives the bare text in every case.
TEST(EKDBExceptionTest, PrefixOnlyForCodesInRange) {
  struct Case {
    int32_t code;
    const char* message;
    const char* visible;
  };
  const Case cases[] = {
      {401, "The table Foo does not exist", "KestrelDB Error #401 The table Foo does not exist"},
      {1, "x", "KestrelDB Error #1 x"},
      {9999, "boom", "KestrelDB Error #9999 boom"},
      {0, "plain", "plain"},
      {10000, "plain", "plain"},
      {-5, "plain", "plain"},
      {600, "", "KestrelDB Error #600 "},
  };
  for (const Case& c : cases) {
    EKDBException e(c.code, c.message);
    EXPECT_STREQ(e.what(), c.visible) << c.code;
    EXPECT_EQ(e.ErrorMessage(), c.message);
    EXPECT_EQ(e.ErrorCode(), c.code);
    EXPECT_EQ(e.ErrorLine(), 0);
    EXPECT_EQ(e.ErrorColumn(), 0);
  }
}

TEST(EKDBExceptionTest, PositionConstructorKeepsLineAndColumn) {
  EKDBException e(700, 12, 7, "bad");
  EXPECT_EQ(e.ErrorLine(), 12);
  EXPECT_EQ(e.ErrorColumn(), 7);
  EXPECT_STREQ(e.what(), "KestrelDB Error #700 bad");
}

// Arguments mix strings and integers and fill the template's slots in order. They range from none
// for emInvalidRequest to five for emLockIn, and emConfiguration's single argument is its whole
// text.
TEST(ErrorCatalogueTest, TemplatesFillInOrderWithCodes) {
  struct Case {
    TKDBErrorTemplate which;
    std::initializer_list<TKDBErrorArg> args;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {emMustBeClosed, {"engine", "KestrelDB", "MODIFY ENGINE"}, 408,
       "The engine KestrelDB cannot be open when performing this operation (MODIFY ENGINE)"},
      {emLockIn, {"table", "Customers", "database", "QuillonDB", "write"}, 300,
       "Cannot lock the table Customers in the database QuillonDB for write access"},
      {emMaximum, {"user", "limit"}, 405, "The maximum number of users has been reached (limit)"},
      {emMaximumSessions, {4096}, 504, "The maximum number of concurrent sessions (4096) has been reached"},
      {emParse, {"SQL", 3, 14, "Expected FROM"}, 700,
       "An error was found in the SQL at line 3 and column 14 (Expected FROM)"},
      {emCannotStop, {"server", "KestrelDB", "busy"}, 505, "The server KestrelDB cannot be stopped (busy)"},
      {emInvalidRequest, {}, 1103, "An invalid or unknown request was sent to the server"},
      {emConfiguration, {"The configuration path is empty"}, 409, "The configuration path is empty"},
      {emKeyUnlockViolated, {"primary key", "ID", "table", "T", "why"}, 1006,
       "The primary key ID for the table T has been violated (why)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorCodeOf(c.which), c.code);
    EXPECT_EQ(FormatErrorText(c.which, c.args), c.text);
  }
}

TEST(ErrorCatalogueTest, RaiseThrowsCodedException) {
  try {
    RaiseError(emSessionLock, {17});
    FAIL() << "no exception";
  } catch (const EKDBException& e) {
    EXPECT_EQ(e.ErrorCode(), 506);
    EXPECT_STREQ(e.what(), "KestrelDB Error #506 Cannot lock the session manager (ID: 17)");
  }
  try {
    // The line and column given before the argument list set the exception's position. The same
    // numbers inside the list only appear in the message text.
    RaiseError(emParse, 4, 9, {"SQL", 4, 9, "x"});
    FAIL() << "no exception";
  } catch (const EKDBException& e) {
    EXPECT_EQ(e.ErrorLine(), 4);
    EXPECT_EQ(e.ErrorColumn(), 9);
  }
}

TEST(EKDBErrorTest, WrapsEngineAndForeignExceptions) {
  const EKDBError engine = EKDBError::Wrap(EKDBException(501, 2, 3, "Login failed (x)"));
  EXPECT_EQ(engine.ErrorCode(), 501);
  EXPECT_EQ(engine.ErrorMessage(), "Login failed (x)");
  EXPECT_EQ(engine.ErrorLine(), 2);
  EXPECT_EQ(engine.ErrorColumn(), 3);
  EXPECT_STREQ(engine.what(), "KestrelDB Error #501 Login failed (x)");

  // A foreign exception takes code 9999, and what() stays its own text with no prefix. This
  // differs from an EKDBException built directly with 9999, which is prefixed.
  const EKDBError foreign = EKDBError::Wrap(std::runtime_error("disk on fire"));
  EXPECT_EQ(foreign.ErrorCode(), 9999);
  EXPECT_EQ(foreign.ErrorMessage(), "disk on fire");
  EXPECT_STREQ(foreign.what(), "disk on fire");
}

}  // namespace
}  // namespace kdb
