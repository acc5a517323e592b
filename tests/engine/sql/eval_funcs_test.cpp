// The evaluator's function library on plain values: arithmetic and its result types, comparison of
// mixed operands, LIKE, the text routines, rounding, EXTRACT and the CAST format strings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/test_errors.h"
#include "engine/types/types_test_util.h"
#include "sql/kdbevalfuncs.h"
#include "types/kdbcollation.h"
#include "types/kdbvalue.h"
#include "types/kdbvalueconv.h"

namespace kdb::testing {
namespace {

// Builds a holder of the given type and sets it from text, so the cases below can write every
// operand as text.
std::unique_ptr<TKDBValue> Val(const TKDBTypeDescriptor& type, const std::string& text) {
  auto value = std::make_unique<TKDBContainedValue>(type);
  value->SetAsString(text);
  return value;
}

// A holder that is never set stays NULL.
std::unique_ptr<TKDBValue> Null(const TKDBTypeDescriptor& type) { return std::make_unique<TKDBContainedValue>(type); }

const TKDBTypeDescriptor kInt = MakeType(TypeInteger);
const TKDBTypeDescriptor kSmall = MakeType(TypeSmallInt);
const TKDBTypeDescriptor kBig = MakeType(TypeBigInt);
const TKDBTypeDescriptor kFloat = MakeType(TypeFloat);
// Decimal with scale 4, which is why decimal results below show four places, for example 1 / 3 =
// 0.3333.
const TKDBTypeDescriptor kDec = MakeType(TypeDecimal, 0, 0, 4);
const TKDBTypeDescriptor kDate = MakeType(TypeDate);
const TKDBTypeDescriptor kTime = MakeType(TypeTime);
const TKDBTypeDescriptor kStamp = MakeType(TypeTimestamp);
const TKDBTypeDescriptor kMonths = MakeType(TypeYearMonthInterval, kIntervalMonth);
const TKDBTypeDescriptor kYears = MakeType(TypeYearMonthInterval, kIntervalYear);
const TKDBTypeDescriptor kDays = MakeType(TypeDayTimeInterval, kIntervalDay);
const TKDBTypeDescriptor kHours = MakeType(TypeDayTimeInterval, kIntervalHour);
// Several interval fields combined into one type; it serves as the result type of a time
// difference down to milliseconds.
const TKDBTypeDescriptor kHourToMs = MakeType(TypeDayTimeInterval, kIntervalHour | kIntervalMinute | kIntervalSecond | kIntervalMSecond);
const TKDBTypeDescriptor kVarChar = MakeType(TypeCharacter, SubtypeVarying, 40);

// In failure messages TOp prints as its underlying number.
enum TOp { kAdd, kSub, kMul, kDiv, kMod };

// The result type is given by each case, not derived. The functions write into a holder of that
// type, so it decides the scale, NULL results and where overflow is detected.
struct TArithCase {
  TOp op;
  TKDBTypeDescriptor left_type;
  std::string left;
  TKDBTypeDescriptor right_type;
  std::string right;
  TKDBTypeDescriptor result_type;
  std::string expected;  // text form of the result; "NULL" for a NULL result
};

// Converts both operands from text and applies the chosen function into a fresh result holder. It
// returns the holder's text, or "NULL" when the function left it NULL.
std::string Apply(const TArithCase& c) {
  auto left = Val(c.left_type, c.left);
  auto right = Val(c.right_type, c.right);
  TKDBContainedValue result(c.result_type);
  switch (c.op) {
    case kAdd:
      AddValues(*left, *right, result);
      break;
    case kSub:
      SubtractValues(*left, *right, result);
      break;
    case kMul:
      MultiplyValues(*left, *right, result);
      break;
    case kDiv:
      DivideValues(*left, *right, result);
      break;
    case kMod:
      ModValues(*left, *right, result);
      break;
  }
  return result.GetIsNull() ? "NULL" : result.AsString();
}

TEST(EvalFuncsTest, ArithmeticGivesTheResultTypesValue) {
  // Traced examples: 2 / 3 at scale 4 is 0.6666…, shown as 0.6667, and 1.5 * -1.0001 = -1.50015
  // rounds away from zero to -1.5002. The smallest BigInt MOD -1 gives 0 instead of overflowing.
  // An interval may stand on either side of a date, and two texts added together are concatenated.
  const std::vector<TArithCase> cases = {
      {kAdd, kInt, "2", kSmall, "3", kInt, "5"},
      {kDiv, kInt, "7", kInt, "2", kFloat, "3.5"},
      {kDiv, kInt, "7", kInt, "0", kFloat, "NULL"},
      {kMod, kInt, "7", kInt, "0", kInt, "NULL"},
      {kMod, kInt, "-7", kInt, "3", kInt, "-1"},
      {kMod, kBig, "-9223372036854775808", kBig, "-1", kBig, "0"},
      {kDiv, kDec, "1", kDec, "3", kDec, "0.3333"},
      {kDiv, kDec, "2", kDec, "3", kDec, "0.6667"},
      {kMul, kDec, "1.5", kDec, "-1.0001", kDec, "-1.5002"},
      {kSub, kDec, "1.25", kInt, "2", kDec, "-0.7500"},
      {kMul, kFloat, "1.5", kInt, "4", kFloat, "6"},
      // Dates: month arithmetic clips to the month's end; a time wraps within the day.
      {kAdd, kDate, "2024-01-31", kMonths, "1", kDate, "2024-02-29"},
      {kSub, kDate, "2024-03-31", kYears, "1", kDate, "2023-03-31"},
      {kAdd, kMonths, "13", kDate, "2023-01-31", kDate, "2024-02-29"},
      {kAdd, kDate, "2024-12-31", kDays, "1", kDate, "2025-01-01"},
      {kAdd, kTime, "23:30", kHours, "1", kTime, "00:30"},
      {kSub, kTime, "00:30", kHours, "2", kTime, "22:30"},
      {kAdd, kStamp, "2024-01-31 10:00", kMonths, "1", kStamp, "2024-02-29 10:00"},
      {kSub, kDate, "2024-03-01", kDate, "2024-02-01", kDays, "29"},
      {kSub, kTime, "10:00", kTime, "08:29:30.5", kHourToMs, "1:30:29.500"},
      {kAdd, kDays, "2", kInt, "3", kDays, "5"},
      {kMul, kInt, "3", kHours, "4", kHours, "12"},
      {kMod, kDays, "7", kInt, "3", kDays, "1"},
      {kAdd, kVarChar, "ab", kVarChar, "cd", kVarChar, "abcd"},
  };
  // c.op is streamed as an integer.
  for (const TArithCase& c : cases) EXPECT_EQ(Apply(c), c.expected) << c.left << " op " << c.op << " " << c.right;
}

TEST(EvalFuncsTest, OverflowOfTheResultTypeRaises1011) {
  // Each result exceeds its type: 300 * 300 = 90000 is beyond SmallInt, twice the largest BigInt
  // is beyond BigInt, and the others pass the limits of their types. The expected text is left
  // empty because only the error is checked.
  const std::vector<TArithCase> cases = {
      {kAdd, kInt, "2147483647", kInt, "1", kInt, ""},
      {kMul, kSmall, "300", kSmall, "300", kSmall, ""},
      {kMul, kBig, "9223372036854775807", kBig, "2", kBig, ""},
      {kSub, kDec, "-900000000000000", kDec, "900000000000000", kDec, ""},
      {kAdd, kDate, "9999-12-31", kDays, "1", kDate, ""},
      {kMul, kFloat, "1e308", kFloat, "10", kFloat, ""},
  };
  for (const TArithCase& c : cases) {
    const auto error = ErrorOf([&] { Apply(c); });
    EXPECT_EQ(error.first, 1011) << c.left;
    // Only the shared part of the message is checked, since the type name and the value differ per
    // case.
    EXPECT_NE(error.second.find("out of the range of permissible values for the"), std::string::npos) << error.second;
  }
  // The message shows the exact result 2147483648, not a wrapped one.
  EXPECT_EQ(ErrorOf([&] { Apply(cases[0]); }).second,
            "An error occurred with the value 2147483648 (The value is out of the range of permissible values for "
            "the Integer type)");
}

// CompareOperands returns an optional ordering of -1, 0 or 1. Its third argument selects standard
// NULL behaviour: with it, any NULL operand gives no value; without it, NULL equals NULL and sorts
// before any non-NULL value.
TEST(EvalFuncsTest, ComparisonOfMixedOperands) {
  struct TCase {
    TKDBTypeDescriptor left_type;
    std::string left;
    TKDBTypeDescriptor right_type;
    std::string right;
    int expected;
  };
  // The finer operand is not cut down to the other's type: 3 stays below 3.5 and 3.0001. A date
  // sorts before a later moment of the same day, one day equals 24 hours, an integer equals a day
  // interval of the same count, and trailing blanks do not count.
  const std::vector<TCase> cases = {
      {kInt, "3", kFloat, "3.5", -1},  // not 3 = 3 after converting 3.5 to the left's type
      {kInt, "3", kDec, "3.0001", -1},
      {kBig, "9223372036854775807", kDec, "1", 1},
      {kSmall, "7", kBig, "7", 0},
      {kDate, "2024-03-07", kStamp, "2024-03-07 00:00:01", -1},
      {kDays, "1", kHours, "24", 0},
      {kInt, "2", kDays, "2", 0},
      {kVarChar, "abc", kVarChar, "abc   ", 0},
  };
  for (const TCase& c : cases) {
    auto left = Val(c.left_type, c.left);
    auto right = Val(c.right_type, c.right);
    EXPECT_EQ(CompareOperands(*left, *right, true), c.expected) << c.left << " vs " << c.right;
  }
  auto one = Val(kInt, "1");
  auto null = Null(kInt);
  EXPECT_FALSE(CompareOperands(*null, *null, true).has_value());
  EXPECT_FALSE(CompareOperands(*one, *null, true).has_value());
  EXPECT_EQ(CompareOperands(*null, *null, false), 0);
  EXPECT_EQ(CompareOperands(*null, *one, false), -1);
  EXPECT_EQ(CompareOperands(*one, *null, false), 1);
}

// LikeMatch must match the whole value, so "abc" does not match "ab". The escape character makes
// the next character literal, and a nonzero collation such as the case-insensitive one folds case.
TEST(EvalFuncsTest, LikeMatchesWholeValues) {
  const int32_t ci = kCollationCaseInsensitive;
  struct TCase {
    std::string value, pattern;
    std::optional<char> escape;
    int32_t collation;
    bool expected;
  };
  // "axxbyyc" fails "a%b%b" because the final b must end the value. "a!!" matches "a!" since the
  // doubled escape stands for one literal escape character.
  const std::vector<TCase> cases = {
      {"ABC", "a%", std::nullopt, 0, false},
      {"ABC", "a%", std::nullopt, ci, true},
      {"\xC9t\xE9", "\xE9T\xC9", std::nullopt, ci, true},
      {"abc", "abc", std::nullopt, 0, true},
      {"abc", "ab", std::nullopt, 0, false},
      {"abc", "a_c", std::nullopt, 0, true},
      {"ac", "a_c", std::nullopt, 0, false},
      {"", "%", std::nullopt, 0, true},
      {"", "_", std::nullopt, 0, false},
      {"axxbyyb", "a%b", std::nullopt, 0, true},
      {"axxbyyc", "a%b%b", std::nullopt, 0, false},
      {"mississippi", "%iss%ppi", std::nullopt, 0, true},
      {"100%", "100!%", '!', 0, true},
      {"1000", "100!%", '!', 0, false},
      {"a_b", "a!_b", '!', 0, true},
      {"axb", "a!_b", '!', 0, false},
      {"a!", "a!!", '!', 0, true},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(LikeMatch(c.value, c.pattern, c.escape, c.collation), c.expected) << c.value << " LIKE " << c.pattern;
  }
}

TEST(EvalFuncsTest, TextRoutines) {
  // Positions are 1-based, and a start of 0 acts here like 1. A start beyond the end or a negative
  // length gives "", and a length running past the end is clipped.
  EXPECT_EQ(SubstringOf("abcdef", 0, 2), "ab");
  EXPECT_EQ(SubstringOf("abcdef", 3, std::nullopt), "cdef");
  EXPECT_EQ(SubstringOf("abc", 5, std::nullopt), "");
  EXPECT_EQ(SubstringOf("abc", 2, -1), "");
  EXPECT_EQ(SubstringOf("abc", 2, 100), "bc");
  EXPECT_EQ(LeftOf("abc", 2), "ab");
  EXPECT_EQ(LeftOf("abc", -2), "");
  EXPECT_EQ(RightOf("abc", 2), "bc");
  EXPECT_EQ(RightOf("abc", 9), "abc");
  // PositionOf is case-sensitive and returns 0 when the text is not found.
  EXPECT_EQ(PositionOf("b", "abc"), 2);
  EXPECT_EQ(PositionOf("B", "abc"), 0);
  // Occurrences do not overlap: "aa" fits into "aaaaa" twice, not four times. An empty needle
  // counts as 0.
  EXPECT_EQ(OccurrencesOf("aa", "aaaaa"), 2);
  EXPECT_EQ(OccurrencesOf("", "abc"), 0);
  std::string out;
  // The Into routines overwrite out and return false when they refuse the work. An empty search
  // text leaves the input unchanged.
  ASSERT_TRUE(ReplaceAllInto("a-b-c", "-", "--", out));
  EXPECT_EQ(out, "a--b--c");
  ASSERT_TRUE(ReplaceAllInto("abc", "", "x", out));
  EXPECT_EQ(out, "abc");
  ASSERT_TRUE(RepeatInto("ab", 3, out));
  EXPECT_EQ(out, "ababab");
  ASSERT_TRUE(RepeatInto("ab", -1, out));
  EXPECT_EQ(out, "");
  // 2^40 repetitions of two characters would need about two terabytes; the call returns false
  // instead of building them.
  EXPECT_FALSE(RepeatInto("ab", int64_t{1} << 40, out));  // refused, not allocated
  // The two flags choose leading and trailing trimming.
  EXPECT_EQ(TrimOf("xxaxx", 'x', true, false), "axx");
  EXPECT_EQ(TrimOf("xxaxx", 'x', false, true), "xxa");
  EXPECT_EQ(TrimOf("  a  ", ' ', true, true), "a");
  // Turning the bytes to upper case and back to lower case must give the original bytes.
  UpperInto("abc\xE9\xFF", out);
  EXPECT_EQ(out, "ABC\xC9\x9F");
  LowerInto("ABC\xC9\x9F", out);
  EXPECT_EQ(out, "abc\xE9\xFF");
  // An embedded quote is doubled and the whole text is enclosed in quotes.
  QuoteInto("it's", '\'', out);
  EXPECT_EQ(out, "'it''s'");
}

TEST(EvalFuncsTest, RoundingHalvesAwayFromZero) {
  // Halves round away from zero for both signs. The third argument true truncates instead (-1.239
  // becomes -1.23), and negative places round left of the point (1234 becomes 1200).
  EXPECT_DOUBLE_EQ(RoundFloatTo(2.5, 0, false), 3.0);
  EXPECT_DOUBLE_EQ(RoundFloatTo(-2.5, 0, false), -3.0);
  EXPECT_DOUBLE_EQ(RoundFloatTo(1.2345, 2, false), 1.23);
  EXPECT_DOUBLE_EQ(RoundFloatTo(-1.239, 2, true), -1.23);
  EXPECT_DOUBLE_EQ(RoundFloatTo(1234.0, -2, false), 1200.0);
  // RoundDecimalTo works on scaled integers with four implied places. For example, 12355 is
  // 1.2355, which rounded to 3 places is 1.236, that is 12360; truncating -1.9999 gives -1, that
  // is -10000.
  EXPECT_TRUE(RoundDecimalTo(12345, 0, false) == 10000);   // 1.2345 -> 1
  EXPECT_TRUE(RoundDecimalTo(15000, 0, false) == 20000);   // 1.5 -> 2
  EXPECT_TRUE(RoundDecimalTo(-15000, 0, false) == -20000);
  EXPECT_TRUE(RoundDecimalTo(-19999, 0, true) == -10000);
  EXPECT_TRUE(RoundDecimalTo(12355, 3, false) == 12360);
}

TEST(EvalFuncsTest, ExtractParts) {
  TKDBContainedValue reporter(kInt);
  auto stamp = Val(kStamp, "2024-03-07 13:05:09.250");  // a Thursday
  // Each pair holds a part code and the value expected from the stamp for it.
  const std::vector<std::pair<int32_t, int32_t>> stamp_parts = {
      {52, 2024}, {53, 3}, {54, 10}, {55, 7}, {56, 5}, {57, 67}, {58, 13}, {59, 5}, {60, 9}, {61, 250}};
  for (const auto& [part, expected] : stamp_parts) EXPECT_EQ(ExtractPart(*stamp, part, reporter), expected) << part;
  auto interval = Val(MakeType(TypeDayTimeInterval, kIntervalHour | kIntervalMinute), "75:30");
  // An interval part is not reduced into days: 75 hours stay 75.
  EXPECT_EQ(ExtractPart(*interval, 58, reporter), 75);
  EXPECT_EQ(ExtractPart(*interval, 59, reporter), 30);
  auto months = Val(MakeType(TypeYearMonthInterval, kIntervalYear | kIntervalMonth), "-2-05");
  // A negative year-month interval gives both parts the minus sign: -2 and -5.
  EXPECT_EQ(ExtractPart(*months, 52, reporter), -2);
  EXPECT_EQ(ExtractPart(*months, 53, reporter), -5);
  auto time = Val(kTime, "10:00");
  // The first part code of the stamp list is refused for a time value with 1011.
  EXPECT_EQ(ErrorOf([&] { ExtractPart(*time, 52, reporter); }).first, 1011);
}

TEST(EvalFuncsTest, FormatStrings) {
  int32_t day = 0;
  // ParseDate fills day and returns ctOk on success; day is the form that FormatDateWith takes.
  ASSERT_EQ(ParseDate("2024-03-07", day), ctOk);
  EXPECT_EQ(FormatDateWith(day, "dd.mm.yyyy"), "07.03.2024");
  // Upper-case letters are accepted, and single letters print without leading zeros.
  EXPECT_EQ(FormatDateWith(day, "D/M/YY"), "7/3/24");
  EXPECT_EQ(FormatDateWith(day, "yyyymmdd"), "20240307");
  // Milliseconds since midnight: 13 h, 5 min, 9 s and 7 ms give 46800000 + 300000 + 9000 + 7 =
  // 47109007.
  const int32_t afternoon = 13 * 3600000 + 5 * 60000 + 9000 + 7;
  EXPECT_EQ(FormatTimeWith(afternoon, "hh:mm:ss.zzz", "AM", "PM"), "13:05:09.007");
  // The a component switches to 12-hour output with the given literals, so 13:05 prints as 1:05
  // pm.
  EXPECT_EQ(FormatTimeWith(afternoon, "h:mm a", "am", "pm"), "1:05 pm");
  // Thirty minutes past midnight shows hour 12 in the 12-hour form.
  EXPECT_EQ(FormatTimeWith(30 * 60000, "hh:mm A", "AM", "PM"), "12:30 AM");
  // A single z prints the milliseconds without padding.
  EXPECT_EQ(FormatTimeWith(afternoon, "hh.mm.ss z", "AM", "PM"), "13.05.09 7");

  // Each malformed date format with the reason its 1400 message must carry.
  const std::vector<std::pair<std::string, std::string>> date_errors = {
      {"dd.mm", "Missing year (y), month (m), or day (d) component"},
      {"ddd.mm.yyyy", "Invalid day (d) component"},
      {"dd.mmm.yyyy", "Invalid month (m) component"},
      {"dd.mm.y", "Invalid year (y) component"},
      {"dd.mm.yyyyy", "Invalid year (y) component"},
      {"dd.mm.yy.dd", "Too many date components"},
  };
  for (const auto& [format, reason] : date_errors) {
    // The message quotes the format and puts the reason in parentheses.
    EXPECT_EQ(ErrorOf([&] { CheckDateFormat(format); }),
              std::make_pair(1400, "Error in the format string '" + format + "' (" + reason + ")"));
  }
  const std::vector<std::pair<std::string, std::string>> time_errors = {
      {"hh", "Missing hour (h) or minute (m) component"},
      {"hhh:mm", "Invalid hour (h) component"},
      {"hh:mmm", "Invalid minute (m) component"},
      {"hh:mm aa", "Invalid 12-hour (a) component"},
      {"hh:mm:sss", "Invalid second (s) component"},
      {"hh:mm:ss.zz", "Invalid millisecond (z) component"},
      {"hh:mm:hh", "Too many time components"},
  };
  for (const auto& [format, reason] : time_errors) {
    EXPECT_EQ(ErrorOf([&] { CheckTimeFormat(format); }),
              std::make_pair(1400, "Error in the format string '" + format + "' (" + reason + ")"));
  }
  // A valid format raises nothing, which ErrorOf reports as code 0.
  EXPECT_EQ(ErrorOf([] { CheckDateFormat("yyyy-mm-dd"); }).first, 0);
  EXPECT_EQ(ErrorOf([] { CheckTimeFormat("hh:mm:ss.zzz a"); }).first, 0);
}

}  // namespace
}  // namespace kdb::testing
