/*
 * Turns calendar dates into day numbers, and the system clock into local wall-clock millisecond
 * timestamps on the same day count.
 */
#include "frame/kdbdatetime.h"

#include <chrono>

namespace kdb {

// Day 1 is 1 January of year 1: year 1, month 1, day 1 gives y = 0 and day_of_year = 1, so the
// result is 1; month must be 1..12.
int32_t EncodeDayNumber(int32_t year, int32_t month, int32_t day) {
  static constexpr int32_t kDaysBeforeMonth[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int32_t day_of_year = kDaysBeforeMonth[month - 1] + day + (leap && month > 2 ? 1 : 0);
  const int32_t y = year - 1;
  return y * 365 + y / 4 - y / 100 + y / 400 + day_of_year;
}

int64_t LocalTimestampFromUnix(time_t seconds, int32_t milliseconds) {
  struct tm local {};
  localtime_r(&seconds, &local);
  // Adding the zone offset makes the count local time rather than UTC.
  const int64_t local_seconds = static_cast<int64_t>(seconds) + local.tm_gmtoff;
  return (kUnixEpochDayNumber * kMillisecondsPerDay) + local_seconds * 1000 + milliseconds;
}

int64_t NowTimestamp() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return LocalTimestampFromUnix(static_cast<time_t>(millis / 1000), static_cast<int32_t>(millis % 1000));
}

}  // namespace kdb
