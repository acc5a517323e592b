// CREATE / ALTER JOB with its schedule; CREATE / ALTER of modules, text filters, word generators and
// migrators.
#include <array>

#include "frame/kdbdatetime.h"
#include "local/kdbconfigoperations.h"
#include "local/kdblocalsession.h"
#include "local/kdbsqlconfigread.h"
#include "sql/kdbparsedef.h"

namespace kdb::sqlconfig {

namespace {

// What a new job runs within when its statement leaves them out: every date and the whole day.
constexpr int32_t kFirstDay = 1;
// Together with month 12 and day 31, this gives EncodeDayNumber the last day of the year 9999, the
// default end date of a new job.
constexpr int32_t kLastDayYear = 9999;
// One less than the milliseconds in a day: with 86,400,000 milliseconds per day the default window
// ends at 86,399,999, the day's last millisecond.
constexpr int32_t kLastMillisecondOfDay = static_cast<int32_t>(kMillisecondsPerDay) - 1;

// Flags from a clause of day or month words (object kinds 1..N); every flag when no clause was written.
template <size_t N>
std::array<bool, N> FlagsOf(const TKDBExprToken* words) {
  // Value-initialised, so every flag starts false when a clause is present.
  std::array<bool, N> flags{};
  if (words == nullptr) {
    flags.fill(true);
    return flags;
  }
  // Each child's object kind is its day or month number, counted from 1. Numbers outside 1..N are
  // ignored, and a repeated word sets the same flag again. For example, with N = 12, months 3 and
  // 12 set flags[2] and flags[11].
  for (size_t i = 0; i < words->ChildCount(); ++i) {
    const int32_t number = words->Child(i)->ObjectKind();
    if (number >= 1 && number <= static_cast<int32_t>(N)) flags[static_cast<size_t>(number - 1)] = true;
  }
  return flags;
}

// Divides the scaled number by 10000 and truncates toward zero, so a scaled 150000 becomes 15 and
// a scaled 25000 becomes 2.
int32_t IntegerValue(const TKDBExprToken& constant) { return static_cast<int32_t>(ScaledNumber(constant) / 10000); }

// A schedule clause sets every field of the schedule's shape (layout in sql/kdbparsedef.h).
void ApplySchedule(const TKDBExprToken& schedule, TKDBJobProperties& p) {
  // The schedule's code is its type. Every field is assigned, with 0 for a missing number and all
  // flags for a missing day or month clause, so an ALTER with a schedule replaces the whole
  // previous schedule.
  p.schedule_type = schedule.Code();
  const TKDBExprToken* interval = schedule.Child(kScheduleInterval);
  p.interval = interval != nullptr ? IntegerValue(*interval) : 0;
  p.weekdays = FlagsOf<7>(schedule.Child(kScheduleWeekdays));
  const TKDBExprToken* day_of_month = schedule.Child(kScheduleDayOfMonth);
  p.day_of_month = day_of_month != nullptr ? IntegerValue(*day_of_month) : 0;
  const TKDBExprToken* ordinal = schedule.Child(kScheduleOrdinal);
  p.day_ordinal = ordinal != nullptr ? ordinal->Code() : 0;
  // The weekday is read only from inside the ordinal clause (as in "second Tuesday"); without an
  // ordinal, day_of_week is 0.
  const TKDBExprToken* weekday = ordinal != nullptr ? ordinal->Child(kOrdinalWeekday) : nullptr;
  p.day_of_week = weekday != nullptr ? weekday->ObjectKind() : 0;
  p.months = FlagsOf<12>(schedule.Child(kScheduleMonths));
}

}  // namespace

void CreateOrAlterJob(TKDBLocalSessionManager& session, const TKDBExprToken& statement, bool create) {
  const TKDBExprToken* options = statement.Child(kJobOptions);
  TKDBJobParams params;
  params.name = ValueText(statement.Child(kJobName));
  TKDBJobProperties& p = params.properties;
  // Only a new job gets the full date range and the whole day as defaults. For ALTER, these fields
  // keep the values TKDBJobProperties starts with unless FROM, TO or BETWEEN set them.
  if (create) {
    p.start_date = kFirstDay;
    p.end_date = EncodeDayNumber(kLastDayYear, 12, 31);
    p.start_time = 0;
    p.end_time = kLastMillisecondOfDay;
  }
  p.run_as_user = TextOption(options, "RUN AS");
  // FROM and TO are found by the option constants and the others by their name text. DateValue
  // raises a parse error at the value's position for a malformed date.
  if (const TKDBExprToken* from = FindOption(options, kOptionFrom); from != nullptr) {
    p.start_date = DateValue(*from->Child(kOptionValue));
  }
  if (const TKDBExprToken* to = FindOption(options, kOptionTo); to != nullptr) {
    p.end_date = DateValue(*to->Child(kOptionValue));
  }
  // BETWEEN always sets both ends of the daily window together.
  if (const TKDBExprToken* between = FindOption(options, "BETWEEN"); between != nullptr) {
    p.start_time = TimeValue(*between->Child(kBetweenStart));
    p.end_time = TimeValue(*between->Child(kBetweenEnd));
  }
  if (const TKDBExprToken* schedule = statement.Child(kJobSchedule)) ApplySchedule(*schedule, p);
  if (const TKDBExprToken* body = statement.Child(kJobBody)) p.body = body->Text();
  p.category = TextOption(options, "CATEGORY");
  p.description = TextOption(options, "DESCRIPTION");
  // VERSION is stored as the scaled number itself, not divided as an interval or a day of the
  // month is.
  if (const TKDBExprToken* version = FindOption(options, "VERSION"); version != nullptr) {
    p.version = ScaledNumber(*version->Child(kOptionValue));
  }
  p.attributes = TextOption(options, "ATTRIBUTES");
  create ? CreateJob(session, params) : AlterJob(session, params);
}

void CreateOrAlterModuleFamily(TKDBLocalSessionManager& session, const TKDBExprToken& statement, bool create) {
  const TKDBExprToken* options = statement.Child(kObjectOptions);
  const std::string name = ValueText(statement.Child(kObjectName));
  const std::optional<std::string> description = TextOption(options, "DESCRIPTION");
  const std::optional<std::string> module_name = TextOption(options, "EXTERNAL NAME");
  switch (statement.ObjectKind()) {
    case okModule: {
      TKDBModuleParams params{name, description, TextOption(options, "PATH")};
      return create ? CreateModule(session, params) : AlterModule(session, params);
    }
    case okTextFilter: {
      TKDBTextFilterParams params{name, description, TextOption(options, "TYPE"), module_name};
      return create ? CreateTextFilter(session, params) : AlterTextFilter(session, params);
    }
    // This branch covers word generators and migrators: okMigrator gives ckMigrator, and any other
    // kind reaching here gives ckWordGenerator.
    default: {
      TKDBModuleObjectParams params{statement.ObjectKind() == okMigrator ? ckMigrator : ckWordGenerator, name,
                                    description, module_name};
      return create ? CreateModuleObject(session, params) : AlterModuleObject(session, params);
    }
  }
}

}  // namespace kdb::sqlconfig
