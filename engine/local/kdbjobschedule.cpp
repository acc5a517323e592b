/*
 * Decides whether a job is due from its stored schedule and the current timestamp, and checks that
 * a monthly schedule's day number is in range. IsJobDue splits both the current time and the last
 * run into a TKDBMoment, applies the date range and the time-of-day window, then picks the rule
 * for the schedule type. The monthly rule goes through IsMonthDay, which hands an ordinal day to
 * IsOrdinalWeekday. No state is shared: each result depends only on the arguments.
 */
#include "local/kdbjobschedule.h"

#include "frame/kdbdatetime.h"
#include "types/kdbvalueconv.h"

namespace kdb {

namespace {

constexpr int64_t kMillisecondsPerMinute = 60000;
constexpr int64_t kMillisecondsPerHour = 3600000;
constexpr int32_t kMinDayOfMonth = 1;
constexpr int32_t kMaxDayOfMonth = 31;

// The moment split the way the schedule rules look at it.
struct TKDBMoment {
  int32_t date;        // day number
  int32_t time;        // milliseconds of the day
  // Whole hours since timestamp zero, so two moments differ by the hour boundaries crossed: a last
  // run at 10:59 and now at 11:00 differ by one.
  int64_t clock_hour;  // hours since the day numbers began
  int64_t clock_minute;
};

TKDBMoment MomentOf(int64_t timestamp) {
  TKDBMoment moment;
  moment.date = static_cast<int32_t>(timestamp / kMillisecondsPerDay);
  moment.time = static_cast<int32_t>(timestamp % kMillisecondsPerDay);
  moment.clock_hour = timestamp / kMillisecondsPerHour;
  moment.clock_minute = timestamp / kMillisecondsPerMinute;
  return moment;
}

// 10:25 is 37,500,000 ms, which is 625 minutes; 625 % 60 gives 25.
int32_t MinuteOfHour(int64_t milliseconds) { return static_cast<int32_t>(milliseconds / kMillisecondsPerMinute % 60); }

bool IsOrdinalWeekday(const TKDBJobSchedule& job, int32_t today) {
  int32_t year = 0, month = 0, day = 0;
  DecodeDayNumber(today, year, month, day);
  // day_of_week counts from 1 = Monday, one above WeekdayOf.
  if (WeekdayOf(today) != job.day_of_week - 1) return false;
  // Day 25 of a 31-day month is the last such weekday, since 25 + 7 = 32 > 31.
  if (job.day_ordinal == kDayOrdinalLast) return day + 7 > DaysInMonth(year, month);
  // Day 15 gives (14 / 7) + 1 = 3, the third such weekday.
  return (day - 1) / 7 + 1 == job.day_ordinal;
}

bool IsMonthDay(const TKDBJobSchedule& job, int32_t today) {
  int32_t year = 0, month = 0, day = 0;
  DecodeDayNumber(today, year, month, day);
  // months is indexed from 0 for January.
  if (!job.months[static_cast<size_t>(month - 1)]) return false;
  if (job.day_ordinal != 0) return IsOrdinalWeekday(job, today);
  const int32_t last = DaysInMonth(year, month);
  // A day_of_month of 31 in a 30-day month matches on the 30th, because 30 is the last day and 30
  // < 31.
  return day == job.day_of_month || (day == last && last < job.day_of_month);
}

}  // namespace

// The + 7 keeps the result in 0..6 when day_number is 0 or less: day 0 gives (-1 + 7) % 7 = 6.
int32_t WeekdayOf(int32_t day_number) { return ((day_number - 1) % 7 + 7) % 7; }

bool IsJobDue(const TKDBJobSchedule& job, int64_t now) {
  const TKDBMoment at = MomentOf(now);
  const bool never_run = job.last_run == 0;
  const TKDBMoment last = MomentOf(job.last_run);
  const bool in_dates = job.start_date <= at.date && at.date <= job.end_date;
  const bool in_window = job.start_time <= at.time && at.time <= job.end_time;
  // Once is decided before the common check, but it uses the same date and window tests.
  if (job.schedule_type == jsOnce) return never_run && in_dates && in_window;
  if (!in_dates || !in_window) return false;
  const bool weekday_set = job.weekdays[static_cast<size_t>(WeekdayOf(at.date))];
  const bool not_run_today = never_run || last.date < at.date;
  // Only the minute of the hour is compared, so a start time of 08:15 lets an hourly job run at
  // :15 or later in each hour.
  const bool minute_reached = MinuteOfHour(at.time) >= MinuteOfHour(job.start_time);
  switch (job.schedule_type) {
    case jsDaily:
      return not_run_today;
    case jsWeekly:
      return weekday_set && not_run_today;
    case jsMonthly:
      return IsMonthDay(job, at.date) && not_run_today;
    case jsEveryXDays:
      // Widening to 64 bits keeps the addition of interval from overflowing.
      return never_run || at.date >= static_cast<int64_t>(last.date) + job.interval;
    case jsEveryXWeeks:
      // With interval 2, the job runs 14 or more days after the last run's date, on a flagged
      // weekday.
      return weekday_set && (never_run || at.date >= static_cast<int64_t>(last.date) + 7LL * job.interval);
    case jsHourly:
      return minute_reached && (never_run || last.clock_hour < at.clock_hour);
    case jsEveryXHours:
      // A last run at 09:50 and now 12:10 differ by 3 clock hours, so an interval of 2 is met.
      return minute_reached && (never_run || at.clock_hour - last.clock_hour >= job.interval);
    case jsEveryXMinutes:
      return never_run || at.clock_minute - last.clock_minute >= job.interval;
    default:
      return false;
  }
}

void ValidateJobSchedule(const TKDBJob& job) {
  const TKDBJobSchedule& schedule = job.Schedule();
  // Ordinal monthly schedules choose the day through day_of_week, so day_of_month is not checked
  // for them.
  if (schedule.schedule_type != jsMonthly || schedule.day_ordinal != 0) return;
  if (schedule.day_of_month < kMinDayOfMonth || schedule.day_of_month > kMaxDayOfMonth) {
    job.RaiseMetadataError("Day number for month must be between " + std::to_string(kMinDayOfMonth) + " and " +
                           std::to_string(kMaxDayOfMonth));
  }
}

}  // namespace kdb
