// When a job is due, and what a job's schedule must satisfy.
//
// Dates are day numbers (0001-01-01 = 1, a Monday) and times milliseconds of the day, as in a
// timestamp (frame/kdbdatetime.h). The due test is a pure function of the job's stored fields and the
// current timestamp, so the scheduler and the tests share it.
#pragma once

#include <cstdint>

#include "config/kdbconfigobjects.h"

namespace kdb {

enum TKDBJobScheduleType : int32_t {
  jsOnce = 0,
  jsDaily = 1,
  jsWeekly = 2,
  jsMonthly = 3,
  jsEveryXDays = 4,
  jsEveryXWeeks = 5,
  jsHourly = 6,
  jsEveryXHours = 7,
  jsEveryXMinutes = 8,
};

// DayOrdinal values: 0 none, 1..4 the first..fourth such weekday, 5 the last.
inline constexpr int32_t kDayOrdinalLast = 5;

// Whether `job` should run at `now` (a timestamp). Every type except Once needs
// StartDate <= today <= EndDate and StartTime <= time of day <= EndTime; then:
// - Once: never run yet, and the date in range;
// - Daily: not yet run today; Weekly: today's weekday flag, then as Daily;
// - Monthly: this month's flag; with a DayOrdinal today is that ordinal weekday (DayOfWeek) of the
//   month (5 = the last one), else today is DayOfMonth or the last day of a shorter month; then as Daily;
// - Every X Days / Weeks: today at least Interval days / weeks (Weeks: and today's weekday flag) after
//   the last run's date;
// - Hourly: not yet run in this clock hour, and the minute at or after StartTime's minute;
// - Every X Hours: at least Interval clock hours since the last run (24 per day of difference), and
//   the minute at or after StartTime's minute;
// - Every X Minutes: at least Interval clock minutes since the last run.
// A job never run (LastRun 0) counts as run long ago.
bool IsJobDue(const TKDBJobSchedule& job, int64_t now);

// The weekday of a day number, 0 = Monday .. 6 = Sunday.
int32_t WeekdayOf(int32_t day_number);

// Error 100 naming `job` when its schedule is invalid: a monthly job without a DayOrdinal needs
// 1 <= DayOfMonth <= 31 ("Day number for month must be between 1 and 31").
void ValidateJobSchedule(const TKDBJob& job);

}  // namespace kdb
