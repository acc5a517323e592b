// When jobs are due (every schedule type and its edges), schedule validation, and the job statements.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/local/local_test_util.h"
#include "local/kdbconfigoperations.h"
#include "frame/kdbdatetime.h"
#include "local/kdbjobschedule.h"

namespace kdb::testing {
namespace {

// Day numbers come from EncodeDayNumber; WeekdayOf(1) is 0 below, so day 1 is a Monday and index 0
// of the weekdays array is Monday.
int32_t Day(int32_t year, int32_t month, int32_t day) { return EncodeDayNumber(year, month, day); }
// Milliseconds since midnight: Time(8, 15) = (8 * 60 + 15) * 60000 = 29,700,000.
int32_t Time(int32_t hour, int32_t minute) { return (hour * 60 + minute) * 60000; }
// One int64 instant: day number times kMillisecondsPerDay plus the time of day, so that a later
// day always compares greater.
int64_t At(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute) {
  return int64_t{Day(year, month, day)} * kMillisecondsPerDay + Time(hour, minute);
}

// Runs in 2026 between 08:15 and 18:00, every weekday and month.
TKDBJobSchedule BaseJob(int32_t type) {
  // All weekdays and months are selected, so each case narrows only what it tests.
  TKDBJobSchedule job;
  job.schedule_type = type;
  job.start_date = Day(2026, 1, 1);
  job.end_date = Day(2026, 12, 31);
  job.start_time = Time(8, 15);
  job.end_time = Time(18, 0);
  job.weekdays.fill(true);
  job.months.fill(true);
  return job;
}

TEST(JobScheduleTest, WeekdaysAndDates) {
  EXPECT_EQ(WeekdayOf(1), 0);                    // 0001-01-01 was a Monday
  EXPECT_EQ(WeekdayOf(Day(2026, 12, 16)), 2);    // a Wednesday
  EXPECT_EQ(WeekdayOf(Day(2027, 1, 3)), 6);      // a Sunday
}

// Each case starts from BaseJob, applies its setup, checks IsJobDue at one instant and prints its
// label on failure.
TEST(JobScheduleTest, DueByScheduleType) {
  struct Case {
    const char* label;
    int32_t type;
    std::function<void(TKDBJobSchedule&)> setup;
    int64_t now;
    bool due;
  };
  // Index 2 of the weekdays array is Wednesday, counting Monday as 0.
  const auto wednesdays_only = [](TKDBJobSchedule& j) {
    j.weekdays.fill(false);
    j.weekdays[2] = true;
  };
  // Start and end times are both inclusive: 08:15 and 18:00 are due, 08:14 and 18:01 are not. A
  // day of the month past the month's end falls on its last day, so 31 runs on the 30th of
  // November and 30 on the 28th of February. day_of_week counts Wednesday as 3 and Friday as 5,
  // one more than the weekdays index.
  const Case cases[] = {
      {"once, never run", jsOnce, [](auto&) {}, At(2026, 12, 16, 9, 0), true},
      {"once, already run", jsOnce, [](auto& j) { j.last_run = At(2026, 3, 1, 9, 0); },
       At(2026, 12, 16, 9, 0), false},
      {"once, before the start time", jsOnce, [](auto&) {}, At(2026, 12, 16, 8, 14), false},
      {"once, after the end date", jsOnce, [](auto&) {}, At(2027, 1, 2, 9, 0), false},
      {"daily, run yesterday", jsDaily, [](auto& j) { j.last_run = At(2026, 12, 15, 17, 0); }, At(2026, 12, 16, 8, 15), true},
      {"daily, run today", jsDaily, [](auto& j) { j.last_run = At(2026, 12, 16, 8, 30); }, At(2026, 12, 16, 17, 0), false},
      {"daily, after the end time", jsDaily, [](auto&) {}, At(2026, 12, 16, 18, 1), false},
      {"daily, at the end time", jsDaily, [](auto&) {}, At(2026, 12, 16, 18, 0), true},
      {"daily, before the start date", jsDaily, [](auto& j) { j.start_date = Day(2026, 12, 17); }, At(2026, 12, 16, 9, 0),
       false},
      {"weekly, on its weekday", jsWeekly, wednesdays_only, At(2026, 12, 16, 9, 0), true},
      {"weekly, another weekday", jsWeekly, wednesdays_only, At(2026, 12, 17, 9, 0), false},
      {"monthly 31st, last day of a 30-day month", jsMonthly, [](auto& j) { j.day_of_month = 31; }, At(2026, 11, 30, 9, 0),
       true},
      {"monthly 31st, the day before", jsMonthly, [](auto& j) { j.day_of_month = 31; }, At(2026, 11, 29, 9, 0), false},
      {"monthly 31st, 30th of a 31-day month", jsMonthly, [](auto& j) { j.day_of_month = 31; }, At(2026, 12, 30, 9, 0), false},
      {"monthly 31st, 31st", jsMonthly, [](auto& j) { j.day_of_month = 31; }, At(2026, 12, 31, 9, 0), true},
      {"monthly 30th, end of February", jsMonthly, [](auto& j) { j.day_of_month = 30; }, At(2026, 2, 28, 9, 0), true},
      {"monthly, month not selected", jsMonthly, [](auto& j) { j.day_of_month = 16; j.months[11] = false; },
       At(2026, 12, 16, 9, 0), false},
      {"monthly, already run today", jsMonthly, [](auto& j) { j.day_of_month = 16; j.last_run = At(2026, 12, 16, 8, 20); },
       At(2026, 12, 16, 9, 0), false},
      {"monthly, last Friday", jsMonthly, [](auto& j) { j.day_ordinal = kDayOrdinalLast; j.day_of_week = 5; },
       At(2026, 12, 25, 9, 0), true},
      {"monthly, a Friday that is not the last", jsMonthly, [](auto& j) { j.day_ordinal = kDayOrdinalLast; j.day_of_week = 5; },
       At(2026, 12, 18, 9, 0), false},
      {"monthly, third Wednesday", jsMonthly, [](auto& j) { j.day_ordinal = 3; j.day_of_week = 3; }, At(2026, 12, 16, 9, 0),
       true},
      {"monthly, second Wednesday", jsMonthly, [](auto& j) { j.day_ordinal = 3; j.day_of_week = 3; }, At(2026, 12, 9, 9, 0),
       false},
      {"every 3 days, 3 days on", jsEveryXDays, [](auto& j) { j.interval = 3; j.last_run = At(2026, 12, 13, 17, 0); },
       At(2026, 12, 16, 8, 15), true},
      {"every 3 days, 2 days on", jsEveryXDays, [](auto& j) { j.interval = 3; j.last_run = At(2026, 12, 14, 8, 0); },
       At(2026, 12, 16, 17, 0), false},
      {"every 2 weeks, 2 weeks on", jsEveryXWeeks,
       [&](auto& j) { wednesdays_only(j); j.interval = 2; j.last_run = At(2026, 12, 2, 9, 0); },
       At(2026, 12, 16, 9, 0), true},
      {"every 2 weeks, 1 week on", jsEveryXWeeks,
       [&](auto& j) { wednesdays_only(j); j.interval = 2; j.last_run = At(2026, 12, 9, 9, 0); },
       At(2026, 12, 16, 9, 0), false},
      {"hourly, run in the last clock hour", jsHourly, [](auto& j) { j.last_run = At(2026, 12, 16, 9, 50); },
       At(2026, 12, 16, 10, 20), true},
      {"hourly, run in this clock hour", jsHourly, [](auto& j) { j.last_run = At(2026, 12, 16, 10, 16); },
       At(2026, 12, 16, 10, 40), false},
      {"hourly, before the start minute", jsHourly, [](auto& j) { j.last_run = At(2026, 12, 16, 9, 20); },
       At(2026, 12, 16, 10, 10), false},
      {"every 2 hours, 2 hours on", jsEveryXHours, [](auto& j) { j.interval = 2; j.last_run = At(2026, 12, 16, 8, 15); },
       At(2026, 12, 16, 10, 20), true},
      {"every 2 hours, 1 hour on", jsEveryXHours, [](auto& j) { j.interval = 2; j.last_run = At(2026, 12, 16, 8, 15); },
       At(2026, 12, 16, 9, 59), false},
      {"every 2 hours, across midnight", jsEveryXHours, [](auto& j) { j.interval = 2; j.last_run = At(2026, 12, 15, 17, 30); },
       At(2026, 12, 16, 8, 20), true},
      {"every 2 hours, before the start minute", jsEveryXHours,
       [](auto& j) { j.interval = 2; j.start_time = Time(8, 45); j.last_run = At(2026, 12, 16, 8, 45); },
       At(2026, 12, 16, 10, 30), false},
      {"every 30 minutes, 30 minutes on", jsEveryXMinutes, [](auto& j) { j.interval = 30; j.last_run = At(2026, 12, 16, 9, 50); },
       At(2026, 12, 16, 10, 20), true},
      {"every 30 minutes, 29 minutes on", jsEveryXMinutes, [](auto& j) { j.interval = 30; j.last_run = At(2026, 12, 16, 9, 50); },
       At(2026, 12, 16, 10, 19), false},
      {"every 30 minutes, across midnight", jsEveryXMinutes, [](auto& j) { j.interval = 30; j.last_run = At(2026, 12, 15, 17, 59); },
       At(2026, 12, 16, 8, 15), true},
  };
  // Every X days counts calendar days: from 17:00 three days back to 08:15 now is only 63 hours 15
  // minutes, yet the job is due. A fresh BaseJob per case keeps one case's setup out of the next.
  for (const Case& c : cases) {
    TKDBJobSchedule job = BaseJob(c.type);
    c.setup(job);
    EXPECT_EQ(IsJobDue(job, c.now), c.due) << c.label;
  }
}

// Fixture with one logged-in Administrator session and helpers that build monthly job params and
// look jobs up by name.
class JobStatementTest : public LocalSessionTest {
 protected:
  // session_ refers to the session Connected() returns; it is logged in before each test body
  // runs.
  JobStatementTest() : session_(Connected()) {
    session_.Login("Administrator", std::string(kDefaultAdministratorPassword));
  }
  // Sets only what a monthly job needs, so day_of_month alone decides whether validation passes.
  static TKDBJobParams Monthly(const std::string& name, int32_t day_of_month) {
    TKDBJobParams params;
    params.name = name;
    params.properties.schedule_type = jsMonthly;
    params.properties.day_of_month = day_of_month;
    params.properties.run_as_user = "Administrator";
    params.properties.body = "BEGIN END";
    return params;
  }
  // Returns nullptr when no job has the name.
  TKDBJob* Job(const std::string& name) { return session_.Config()->Jobs().Find(name); }

  TestLocalSession& session_;
};

TEST_F(JobStatementTest, NumbersValidationAndChanges) {
  // Job numbers follow creation order from 1, and each new schedule records kConfigFormatVersion
  // as the version it was changed at.
  CreateJob(session_, Monthly("Nightly", 31));
  CreateJob(session_, Monthly("Weekly", 1));
  EXPECT_EQ(Job("Nightly")->JobNumber(), 1);
  EXPECT_EQ(Job("Weekly")->JobNumber(), 2);
  EXPECT_EQ(Job("Nightly")->Schedule().changed_at_version, kConfigFormatVersion);
  EXPECT_EQ(Job("Nightly")->Schedule().body, "BEGIN END");

  // 0 and 32 lie just outside the accepted range 1 to 31; each is refused with code 100 and leaves
  // no job behind.
  for (int32_t day : {0, 32}) {
    EXPECT_EQ(ErrorOf([&] { CreateJob(session_, Monthly("Bad", day)); }),
              std::make_pair(100, std::string("There is an error in the metadata for the job Bad (Day number for "
                                              "month must be between 1 and 31)")));
    EXPECT_EQ(Job("Bad"), nullptr);
  }
  // With a day ordinal the day of the month is not used.
  TKDBJobParams ordinal = Monthly("LastFriday", 0);
  ordinal.properties.day_ordinal = kDayOrdinalLast;
  ordinal.properties.day_of_week = 5;
  CreateJob(session_, ordinal);

  // Dropping Nightly frees number 1, which the next job takes while 2 and 3 are still in use.
  DropObject(session_, {ckJob, "Nightly", false});
  CreateJob(session_, Monthly("Again", 3));
  EXPECT_EQ(Job("Again")->JobNumber(), 1);  // the lowest free number

  // This alter sets only category and day_of_month; with day 40 the whole alter fails, so the
  // valid category is not applied either.
  TKDBJobParams alter;
  alter.name = "Again";
  alter.properties.category = "Backups";
  alter.properties.day_of_month = 40;
  EXPECT_EQ(ErrorOf([&] { AlterJob(session_, alter); }).first, 100);
  EXPECT_EQ(Job("Again")->Schedule().category, "");
  alter.properties.day_of_month = 28;
  AlterJob(session_, alter);
  EXPECT_EQ(Job("Again")->Schedule().category, "Backups");
  // Renaming keeps the job number.
  RenameObject(session_, {ckJob, "Again", "Monthly"});
  EXPECT_NE(Job("Monthly"), nullptr);
  EXPECT_EQ(Job("Monthly")->JobNumber(), 1);
}

// A job being run holds an exclusive lock; another session cannot change it meanwhile.
TEST_F(JobStatementTest, LockedJobRefusesChanges) {
  CreateJob(session_, Monthly("Nightly", 1));
  // A second session stands for the job runner and locks its own copy of Nightly.
  TestLocalSession& runner = Connected();
  runner.Login("Administrator", std::string(kDefaultAdministratorPassword));
  TKDBJob& running = *runner.Config()->Jobs().Find("Nightly");
  runner.ConfigLockManager()->LockObject(running, lkExclusive);
  // The retry is set on session_'s copy of the job, the one its statements try to lock.
  session_.Config()->Jobs().Find("Nightly")->SetLockRetry(lkExclusive, {0, 0});
  const std::pair<int32_t, std::string> locked{300, "Cannot lock the job Nightly for exclusive access"};
  // Alter, rename and drop all fail with the same code 300 and text while the runner holds the
  // lock.
  EXPECT_EQ(ErrorOf([&] { AlterJob(session_, Monthly("Nightly", 2)); }), locked);
  EXPECT_EQ(ErrorOf([&] { RenameObject(session_, {ckJob, "Nightly", "Daily"}); }), locked);
  EXPECT_EQ(ErrorOf([&] { DropObject(session_, {ckJob, "Nightly", false}); }), locked);
  // After unlocking, the drop that was refused goes through.
  runner.ConfigLockManager()->UnlockObject(running, lkExclusive);
  DropObject(session_, {ckJob, "Nightly", false});
  EXPECT_EQ(Job("Nightly"), nullptr);
}

}  // namespace
}  // namespace kdb::testing
