/*
 * Checks the text conversions of typed values in both directions: dates as day numbers, times of
 * day and timestamps as milliseconds, bounded integers, floats, decimals held as integers scaled
 * by four places, day-time intervals in milliseconds, year-month intervals in months, and hex byte
 * strings. Parsers return a TKDBConvStatus. ctConversion means malformed text and ctOutOfRange
 * means well-formed text outside the target's range. Many tests feed a formatter's output back
 * into its parser, so the two have to agree on one layout.
 */
#include "types/kdbvalueconv.h"

#include <gtest/gtest.h>

#include <limits>

#include "frame/kdbdatetime.h"
#include "types/kdbtypes.h"

namespace kdb {
namespace {

TEST(ValueTextTest, DayNumbersDecodeBackToTheirDates) {
  // A step of 997 samples about 3,660 day numbers from 1 (0001-01-01) to 3652059 (9999-12-31), so
  // dates spread across every month and leap year are checked without walking all of them.
  for (int32_t number = 1; number <= 3652059; number += 997) {
    int32_t year = 0, month = 0, day = 0;
    DecodeDayNumber(number, year, month, day);
    // The day must also lie within DaysInMonth, so a decoder that rolled into a nonexistent day
    // such as February 30 would fail here even when the encode round trip matches.
    ASSERT_EQ(EncodeDayNumber(year, month, day), number) << year << "-" << month << "-" << day;
    ASSERT_GE(day, 1);
    ASSERT_LE(day, DaysInMonth(year, month));
  }
  EXPECT_EQ(FormatDate(1), "0001-01-01");
  EXPECT_EQ(FormatDate(3652059), "9999-12-31");
  EXPECT_EQ(FormatDate(730179), "2000-02-29");
  // Day number 0 lies below the first date and formats as an all-zero date rather than failing.
  EXPECT_EQ(FormatDate(0), "0000-00-00");
}

TEST(ValueTextTest, AddingMonthsClipsTheDay) {
  int32_t result = 0;
  // January 31 plus one month has no February 31, so the day is clipped to February's last day,
  // which is the 29th in the leap year 2024.
  ASSERT_EQ(AddMonthsToDayNumber(EncodeDayNumber(2024, 1, 31), 1, result), ctOk);
  EXPECT_EQ(FormatDate(result), "2024-02-29");
  // Going back 13 months from 2024-03-31 lands on February 2023, where the day is clipped to 28
  // because 2023 is not a leap year.
  ASSERT_EQ(AddMonthsToDayNumber(EncodeDayNumber(2024, 3, 31), -13, result), ctOk);
  EXPECT_EQ(FormatDate(result), "2023-02-28");
  // One month past 9999-12 leaves the supported range, which is reported as ctOutOfRange rather
  // than ctConversion.
  EXPECT_EQ(AddMonthsToDayNumber(EncodeDayNumber(9999, 12, 1), 1, result), ctOutOfRange);
}

TEST(ValueTextTest, DatesParseOnlyWhenTheyExist) {
  struct Case {
    const char* text;
    int32_t number;  // 0: rejected
  };
  // Single-digit months and days are accepted. Year 0000, five-digit years, surrounding spaces, a
  // stray sign and a trailing dash are all rejected, as are February 29 of a non-leap year and
  // February 30.
  const Case cases[] = {
      {"2024-02-29", EncodeDayNumber(2024, 2, 29)}, {"2024-2-3", EncodeDayNumber(2024, 2, 3)},
      {"9999-12-31", 3652059}, {"2024-02-30", 0}, {"2023-02-29", 0}, {"0000-01-01", 0},
      {"10000-01-01", 0}, {"2024-13-01", 0}, {"2024-01", 0}, {"2024-01-01-", 0}, {"2024-01-+1", 0},
      {" 2024-01-01", 0}, {"", 0},
  };
  for (const Case& c : cases) {
    int32_t number = 0;
    const TKDBConvStatus status = ParseDate(c.text, number);
    if (c.number == 0) {
      EXPECT_EQ(status, ctConversion) << c.text;
    } else {
      EXPECT_EQ(status, ctOk) << c.text;
      EXPECT_EQ(number, c.number) << c.text;
    }
  }
}

TEST(ValueTextTest, TimesShowSecondsAndMillisecondsOnlyWhenSet) {
  // 36000500 is 10:00:00.500. When the whole seconds are zero, neither seconds nor milliseconds
  // are written, so the half second is dropped from the text.
  EXPECT_EQ(FormatTime(36000500), "10:00");
  EXPECT_EQ(FormatTime(36005500), "10:00:05.500");
  EXPECT_EQ(FormatTime(36005000), "10:00:05");
  EXPECT_EQ(FormatTime(0), "00:00");
  EXPECT_EQ(FormatTime(86399999), "23:59:59.999");
  // 45296007 ms is 12 h (43,200,000) + 34 min (2,040,000) + 56 s (56,000) + 7 ms. The 7 is padded
  // to three digits.
  EXPECT_EQ(FormatTimestamp(int64_t{730179} * kMillisecondsPerDay + 45296007), "2000-02-29 12:34:56.007");
}

TEST(ValueTextTest, TimesParseWithOptionalFieldsAndMeridian) {
  struct Case {
    const char* text;
    int32_t milliseconds;  // -1: rejected
  };
  // A one-digit fraction counts tenths, so ".5" gives 500 ms. More than three fraction digits are
  // rejected. 12 AM maps to 0 and 12 PM to noon, while 0 AM and 13 PM are refused. 24:00 and
  // minute 60 are out of the day.
  const Case cases[] = {
      {"10", 36000000},         {"10:05", 36300000},      {"10:00:05.5", 36005500},
      {"10:00:05.007", 36005007}, {"12 AM", 0},           {"12:30 pm", 45000000},
      {"1:00 PM", 46800000},    {"11:59:59 AM", 43199000}, {"24:00", -1},
      {"10:60", -1},            {"13:00 PM", -1},         {"0 AM", -1},
      {"10:00:05.1234", -1},    {"10:00 XM", -1},         {"10:", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    int32_t milliseconds = 0;
    const TKDBConvStatus status = ParseTime(c.text, milliseconds);
    if (c.milliseconds < 0) {
      EXPECT_EQ(status, ctConversion) << c.text;
    } else {
      EXPECT_EQ(status, ctOk) << c.text;
      EXPECT_EQ(milliseconds, c.milliseconds) << c.text;
    }
  }
  int64_t timestamp = 0;
  // A date with no time part parses as its midnight, which is the day number times
  // kMillisecondsPerDay.
  ASSERT_EQ(ParseTimestamp("2000-02-29", timestamp), ctOk);
  EXPECT_EQ(timestamp, int64_t{730179} * kMillisecondsPerDay);
  // A 12-hour time after the date is stored in 24-hour form. With zero milliseconds,
  // FormatTimestamp writes the seconds and no fraction.
  ASSERT_EQ(ParseTimestamp("2000-02-29 1:02:03 PM", timestamp), ctOk);
  EXPECT_EQ(FormatTimestamp(timestamp), "2000-02-29 13:02:03");
  EXPECT_EQ(ParseTimestamp("2000-02-30 10:00", timestamp), ctConversion);
  EXPECT_EQ(ParseTimestamp("2000-02-29 25:00", timestamp), ctConversion);
}

// ParseInteger takes its own bounds, here those of a 16-bit integer. Text whose digits overflow
// even int64 is reported as out of range rather than malformed.
TEST(ValueTextTest, IntegersTakeOnlyASignAndDigits) {
  struct Case {
    const char* text;
    TKDBConvStatus status;
    int64_t value;
  };
  const Case cases[] = {
      {"123", ctOk, 123},          {"-0", ctOk, 0},           {"-32768", ctOk, -32768},
      {"+5", ctConversion, 0},     {" 5", ctConversion, 0},   {"5 ", ctConversion, 0},
      {"5.0", ctConversion, 0},    {"1 000", ctConversion, 0}, {"-", ctConversion, 0},
      {"", ctConversion, 0},       {"40000", ctOutOfRange, 0}, {"-32769", ctOutOfRange, 0},
      {"99999999999999999999", ctOutOfRange, 0},
  };
  for (const Case& c : cases) {
    int64_t value = 0;
    EXPECT_EQ(ParseInteger(c.text, -32768, 32767, value), c.status) << c.text;
    if (c.status == ctOk) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(ValueTextTest, FloatsUseAPointWhateverTheLocale) {
  EXPECT_EQ(FormatFloat(0.1), "0.1");
  EXPECT_EQ(FormatFloat(-2.5), "-2.5");
  EXPECT_EQ(FormatFloat(100), "100");
  // The values include 1/3, 1e300 and the smallest negative subnormal. Each must come back
  // bit-identical, so FormatFloat writes as many digits as an exact round trip needs.
  for (double value : {0.1, 1.0 / 3, 1e300, -4.9e-324, 123456789.125}) {
    double back = 0;
    ASSERT_EQ(ParseFloat(FormatFloat(value), back), ctOk) << FormatFloat(value);
    EXPECT_EQ(back, value);
  }
  double value = 0;
  EXPECT_EQ(ParseFloat("1.5E+3", value), ctOk);
  EXPECT_EQ(value, 1500);
  EXPECT_EQ(ParseFloat("-2e-2", value), ctOk);
  EXPECT_EQ(value, -0.02);
  // Only a leading minus is allowed. A plus sign, a decimal comma, infinity, an empty exponent and
  // trailing spaces are rejected.
  for (const char* bad : {"", "-", ".", "1e", "1.2.3", "+1", "1,5", "1e+", "e5", "inf", "1 "}) {
    EXPECT_EQ(ParseFloat(bad, value), ctConversion) << bad;
  }
  EXPECT_EQ(ParseFloat("1e999", value), ctOutOfRange);
}

TEST(ValueTextTest, DecimalsRoundHalvesAwayFromZero) {
  struct Case {
    const char* text;
    int64_t scaled;
  };
  // The parsed value is scaled to four places. 1.23456 rounds its fifth digit up to 12346, and
  // -1.00005 rounds away from zero to -10001. A lone point on either side of the digits is
  // accepted, and the exponent is applied before scaling.
  const Case cases[] = {{"1.23456", 12346}, {"-1.00005", -10001}, {"-1.00004", -10000}, {"7", 70000},
                        {".5", 5000},       {"5.", 50000},        {"1e2", 1000000},    {"-0.00005", -1}};
  for (const Case& c : cases) {
    int64_t scaled = 0;
    ASSERT_EQ(ParseDecimal(c.text, scaled), ctOk) << c.text;
    EXPECT_EQ(scaled, c.scaled) << c.text;
  }
  int64_t scaled = 0;
  EXPECT_EQ(ParseDecimal("1.2.3", scaled), ctConversion);
  EXPECT_EQ(ParseDecimal("", scaled), ctConversion);
  // 922337203685478 × 10,000 exceeds the int64 maximum, which is 922337203685477.5807 at four
  // places.
  EXPECT_EQ(ParseDecimal("922337203685478", scaled), ctOutOfRange);

  // RoundDecimal takes a four-place scaled value and rounds it to the given places while keeping
  // the scale. 1.2345 becomes 1.23 (12300), and 1.2350 becomes 1.24 (12400).
  EXPECT_EQ(RoundDecimal(12345, 2), 12300);
  EXPECT_EQ(RoundDecimal(12350, 2), 12400);
  EXPECT_EQ(RoundDecimal(-12350, 2), -12400);
  EXPECT_EQ(RoundDecimal(-12349, 2), -12300);
  EXPECT_EQ(RoundDecimal(15000, 0), 20000);
  EXPECT_EQ(RoundDecimal(12345, 4), 12345);
  // FormatDecimal rounds to the requested places before writing. 1.2346 shows as "1.23", and
  // -1.2345 at zero places shows as "-1".
  EXPECT_EQ(FormatDecimal(12346, 2), "1.23");
  EXPECT_EQ(FormatDecimal(-5, 4), "-0.0005");
  EXPECT_EQ(FormatDecimal(-12345, 0), "-1");
  EXPECT_EQ(FormatDecimal(70000, 3), "7.000");
  // The int64 minimum must format exactly, even though its magnitude has no positive int64
  // counterpart.
  EXPECT_EQ(FormatDecimal(std::numeric_limits<int64_t>::min(), 4), "-922337203685477.5808");
}

TEST(ValueTextTest, DayTimeIntervalsWriteTheQualifiersFields) {
  // The value is 3 days 4 h 5 min 6 s 7 ms, or 273,906,007 ms.
  const int64_t value = 3 * 86400000LL + 4 * 3600000LL + 5 * 60000LL + 6 * 1000LL + 7;
  struct Case {
    int64_t milliseconds;
    int32_t qualifier;
    const char* text;
  };
  // The rows show the fields each qualifier writes. 128 gives days, 192 adds hours, and 224 adds
  // minutes. Leading hours absorb days (76 = 3×24+4), and leading minutes absorb hours (75).
  const Case cases[] = {
      {value, 240, "3 4:05:06"},     {75 * 60000 + 6007, 56, "75:06.007"}, {value, 248, "3 4:05:06.007"},
      {value, 128, "3"},             {value, 192, "3 4"},                  {-value, 224, "-3 4:05"},
      {value, 64, "76"},             {6007, 24, "6.007"},                  {7, 8, "7"},
      {3600000 * 25LL, 96, "25:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDayTimeInterval(c.milliseconds, c.qualifier), c.text) << c.qualifier;
  }
}

TEST(ValueTextTest, DayTimeIntervalsReadBackInEveryQualifier) {
  const int64_t value = -(3 * 86400000LL + 4 * 3600000LL + 5 * 60000LL + 6 * 1000LL + 7);
  for (int32_t qualifier : {8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 192, 224, 240, 248}) {
    const int64_t unit = DayTimeUnit(qualifier);
    // C++ division truncates toward zero, so held drops the part of the negative value below the
    // qualifier's unit. That part is what its text cannot show, so the round trip can compare
    // exactly.
    const int64_t held = value / unit * unit;
    int64_t back = 0;
    ASSERT_EQ(ParseDayTimeInterval(FormatDayTimeInterval(held, qualifier), qualifier, back), ctOk) << qualifier;
    EXPECT_EQ(back, held) << qualifier;
  }
  int64_t back = 0;
  EXPECT_EQ(ParseDayTimeInterval("3 24:00:00", 240, back), ctConversion);  // hours of a day
  EXPECT_EQ(ParseDayTimeInterval("3 4:60:00", 240, back), ctConversion);
  EXPECT_EQ(ParseDayTimeInterval("3 4:05", 240, back), ctConversion);       // a field missing
  EXPECT_EQ(ParseDayTimeInterval("3", 100, back), ctConversion);            // no such qualifier
  EXPECT_EQ(ParseDayTimeInterval("999999999999", 128, back), ctOutOfRange);
}

TEST(ValueTextTest, YearMonthIntervals) {
  // Qualifier 6 writes years and two-digit months, so 14 months is "1-02". A year-only qualifier
  // drops the leftover months (30 months shows as "2").
  EXPECT_EQ(FormatYearMonthInterval(14, 6), "1-02");
  EXPECT_EQ(FormatYearMonthInterval(-14, 6), "-1-02");
  EXPECT_EQ(FormatYearMonthInterval(30, kIntervalYear), "2");
  EXPECT_EQ(FormatYearMonthInterval(-30, kIntervalMonth), "-30");
  int32_t months = 0;
  ASSERT_EQ(ParseYearMonthInterval("-1-02", 6, months), ctOk);
  EXPECT_EQ(months, -14);
  ASSERT_EQ(ParseYearMonthInterval("3", kIntervalYear, months), ctOk);
  EXPECT_EQ(months, 36);
  // In the year-month form, month 12 is out of range and a missing month field is refused. A
  // month-only qualifier takes no year part.
  EXPECT_EQ(ParseYearMonthInterval("1-12", 6, months), ctConversion);
  EXPECT_EQ(ParseYearMonthInterval("1", 6, months), ctConversion);
  EXPECT_EQ(ParseYearMonthInterval("1-2", kIntervalMonth, months), ctConversion);
  // 200,000,000 years is 2.4 billion months, which exceeds int32.
  EXPECT_EQ(ParseYearMonthInterval("200000000", kIntervalYear, months), ctOutOfRange);
}

TEST(ValueTextTest, HexRoundTrip) {
  const std::vector<uint8_t> bytes{0x00, 0x0A, 0xFF, 0x7F};
  // Output uses upper-case digits and two per byte, while parsing below accepts either case.
  EXPECT_EQ(FormatHex(bytes), "000AFF7F");
  std::vector<uint8_t> back;
  ASSERT_EQ(ParseHex("000aff7F", back), ctOk);
  EXPECT_EQ(back, bytes);
  // Odd-length text, non-hex digits and a sign are all refused.
  EXPECT_EQ(ParseHex("ABC", back), ctConversion);
  EXPECT_EQ(ParseHex("GG", back), ctConversion);
  EXPECT_EQ(ParseHex("+1", back), ctConversion);
  EXPECT_EQ(back, bytes);  // untouched by the failures
}

}  // namespace
}  // namespace kdb
