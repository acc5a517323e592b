// The engine's date and timestamp encodings.
//
// A date is a day number of the proleptic Gregorian calendar with 0001-01-01 = 1. A timestamp is a
// signed 64-bit count of milliseconds: day number * 86,400,000 + milliseconds of the day. Timestamps
// the engine takes from the clock are local time.
#pragma once

#include <cstdint>
#include <ctime>

namespace kdb {

inline constexpr int64_t kMillisecondsPerDay = 86400000;
// Day number of 1970-01-01, the start of the system clock's count.
inline constexpr int32_t kUnixEpochDayNumber = 719163;

// Day number of a calendar date (year 1..9999, month 1..12, day 1..31; not validated here).
int32_t EncodeDayNumber(int32_t year, int32_t month, int32_t day);

// Local-time timestamp of a point given as seconds and milliseconds since 1970-01-01 UTC.
int64_t LocalTimestampFromUnix(time_t seconds, int32_t milliseconds);

// The current local time as a timestamp (not unique; see the engine manager for unique ones).
int64_t NowTimestamp();

}  // namespace kdb
