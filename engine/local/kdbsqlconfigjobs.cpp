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
constexpr int32_t kLastDayYear = 9999;
constexpr int32_t kLastMillisecondOfDay = static_cast<int32_t>(kMillisecondsPerDay) - 1;

// Flags from a clause of day or month words (object kinds 1..N); every flag when no clause was written.
template <size_t N>
std::array<bool, N> FlagsOf(const TKDBExprToken* words) {
  std::array<bool, N> flags{};
  if (words == nullptr) {
    flags.fill(true);
    return flags;
  }
  for (size_t i = 0; i < words->ChildCount(); ++i) {
    const int32_t number = words->Child(i)->ObjectKind();
    if (number >= 1 && number <= static_cast<int32_t>(N)) flags[static_cast<size_t>(number - 1)] = true;
  }
  return flags;
}

int32_t IntegerValue(const TKDBExprToken& constant) { return static_cast<int32_t>(ScaledNumber(constant) / 10000); }

// A schedule clause sets every field of the schedule's shape (layout in sql/kdbparsedef.h).
void ApplySchedule(const TKDBExprToken& schedule, TKDBJobProperties& p) {
  p.schedule_type = schedule.Code();
  p.interval = schedule.Child(0) != nullptr ? IntegerValue(*schedule.Child(0)) : 0;
  p.weekdays = FlagsOf<7>(schedule.Child(1));
  p.day_of_month = schedule.Child(2) != nullptr ? IntegerValue(*schedule.Child(2)) : 0;
  const TKDBExprToken* ordinal = schedule.Child(3);
  p.day_ordinal = ordinal != nullptr ? ordinal->Code() : 0;
  p.day_of_week = ordinal != nullptr && ordinal->Child(0) != nullptr ? ordinal->Child(0)->ObjectKind() : 0;
  p.months = FlagsOf<12>(schedule.Child(4));
}

}  // namespace

void CreateOrAlterJob(TKDBLocalSessionManager& session, const TKDBExprToken& statement, bool create) {
  const TKDBExprToken* options = statement.Child(3);
  TKDBJobParams params;
  params.name = ValueText(statement.Child(0));
  TKDBJobProperties& p = params.properties;
  if (create) {
    p.start_date = kFirstDay;
    p.end_date = EncodeDayNumber(kLastDayYear, 12, 31);
    p.start_time = 0;
    p.end_time = kLastMillisecondOfDay;
  }
  p.run_as_user = TextOption(options, "RUN AS");
  if (const TKDBExprToken* from = FindOption(options, "FROM"); from != nullptr) p.start_date = DateValue(*from->Child(0));
  if (const TKDBExprToken* to = FindOption(options, "TO"); to != nullptr) p.end_date = DateValue(*to->Child(0));
  if (const TKDBExprToken* between = FindOption(options, "BETWEEN"); between != nullptr) {
    p.start_time = TimeValue(*between->Child(0));
    p.end_time = TimeValue(*between->Child(1));
  }
  if (statement.Child(1) != nullptr) ApplySchedule(*statement.Child(1), p);
  if (statement.Child(2) != nullptr) p.body = statement.Child(2)->Text();
  p.category = TextOption(options, "CATEGORY");
  p.description = TextOption(options, "DESCRIPTION");
  if (const TKDBExprToken* version = FindOption(options, "VERSION"); version != nullptr) {
    p.version = ScaledNumber(*version->Child(0));
  }
  p.attributes = TextOption(options, "ATTRIBUTES");
  create ? CreateJob(session, params) : AlterJob(session, params);
}

void CreateOrAlterModuleFamily(TKDBLocalSessionManager& session, const TKDBExprToken& statement, bool create) {
  const TKDBExprToken* options = statement.Child(1);
  const std::string name = ValueText(statement.Child(0));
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
    default: {
      TKDBModuleObjectParams params{statement.ObjectKind() == okMigrator ? ckMigrator : ckWordGenerator, name,
                                    description, module_name};
      return create ? CreateModuleObject(session, params) : AlterModuleObject(session, params);
    }
  }
}

}  // namespace kdb::sqlconfig
