/*
 * Checks two conversions: calendar dates to day numbers, where 1 January of year 1 is day 1, and a
 * Unix second plus milliseconds to a local millisecond count on that same scale, with the zone
 * chosen through TZ.
 */
#include "frame/kdbdatetime.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kdb {
namespace {

TEST(DateTimeTest, DayNumbersOfKnownDates) {
  struct Case {
    int32_t year, month, day, number;
  };
  const Case cases[] = {
      {1, 1, 1, 1},           {1, 12, 31, 365},       {4, 3, 1, 31 + 29 + 1 + 3 * 365},
      {1970, 1, 1, 719163},   {2000, 2, 29, 730179},  {2000, 3, 1, 730180},
      {1900, 3, 1, 693655},   {9999, 12, 31, 3652059},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeDayNumber(c.year, c.month, c.day), c.number) << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(DateTimeTest, UnixPointsBecomeLocalTimestamps) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(LocalTimestampFromUnix(0, 0), int64_t{719163} * kMillisecondsPerDay);
  // 2000-03-01 12:00:00.250 UTC
  EXPECT_EQ(LocalTimestampFromUnix(951912000, 250), int64_t{730180} * kMillisecondsPerDay + 43200250);
  // POSIX zone strings invert the sign, so UTC-2 is two hours ahead of UTC. Midnight UTC then
  // becomes 02:00 local, adding 7,200,000 ms.
  setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  tzset();
  EXPECT_EQ(LocalTimestampFromUnix(0, 0), int64_t{719163} * kMillisecondsPerDay + 7200000);
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace kdb
