// Jobs: create, alter and drop; the schedule rules are in local/kdbjobschedule.h.
#include "config/kdbconfig.h"
#include "local/kdbconfigkinds.h"
#include "local/kdbconfigoperations.h"
#include "local/kdbjobschedule.h"
#include "local/kdblocalsession.h"
#include "local/kdbstatementframe.h"

namespace kdb {

namespace {

// Applies the properties given and stamps the version of the change.
void ApplyJobProperties(TKDBJob& job, const TKDBJobProperties& p) {
  // Only the properties that are present change. Absent ones keep their stored values.
  if (p.description) job.SetDescription(*p.description);
  if (p.attributes) job.SetAttributes(*p.attributes);
  // The schedule is copied, changed field by field, and written back whole by SetSchedule.
  TKDBJobSchedule s = job.Schedule();
  // A generic lambda, so that it serves every field type. An empty value leaves the field as it
  // is.
  const auto set = [](auto& field, const auto& value) {
    if (value) field = *value;
  };
  set(s.run_as_user, p.run_as_user);
  set(s.category, p.category);
  set(s.schedule_type, p.schedule_type);
  set(s.start_date, p.start_date);
  set(s.end_date, p.end_date);
  set(s.start_time, p.start_time);
  set(s.end_time, p.end_time);
  set(s.interval, p.interval);
  set(s.weekdays, p.weekdays);
  set(s.day_of_month, p.day_of_month);
  set(s.day_ordinal, p.day_ordinal);
  set(s.day_of_week, p.day_of_week);
  set(s.months, p.months);
  set(s.body, p.body);
  set(s.version, p.version);
  // Stamped on every call, whichever properties were given.
  s.changed_at_version = kConfigFormatVersion;
  job.SetSchedule(s);
  // Runs on the schedule as stored, so a monthly day outside 1..31 raises the job's metadata
  // error.
  ValidateJobSchedule(job);
}

}  // namespace

void CreateJob(TKDBLocalSessionManager& session, const TKDBJobParams& params) {
  session.CheckConfigurationStatement("CREATE JOB " + params.name);
  TKDBConfigUpdate update(session);
  TKDBJobs& jobs = session.Config()->Jobs();
  // The member is built and filled outside the list. It is added only after its number is chosen.
  std::unique_ptr<TKDBConfigObject> created = jobs.CreateMember();
  auto& job = static_cast<TKDBJob&>(*created);
  job.SetName(params.name);
  update.Start(ObjectStatusTexts(kCreateWords, job.KindName(), params.name));
  ApplyJobProperties(job, params.properties);
  TKDBJobSchedule schedule = job.Schedule();
  // Computed from the numbers of the jobs already in the list. It runs before Add, so the new
  // job's own number is not counted.
  schedule.job_number = LowestFreeNumber(jobs.Count(), [&](int32_t i) { return jobs.At(i).JobNumber(); });
  job.SetSchedule(schedule);
  jobs.Add(std::move(created));
  update.Commit();
}

void AlterJob(TKDBLocalSessionManager& session, const TKDBJobParams& params) {
  session.CheckConfigurationStatement("ALTER JOB " + params.name);
  TKDBConfigUpdate update(session);
  TKDBJob& job = *session.Config()->Jobs().Find(params.name, true);
  update.Start(ObjectStatusTexts(kAlterWords, job.KindName(), job.Name()));
  job.CheckNotSystem();
  // Held while the properties change. The guard gives the lock back when it leaves scope, after
  // the commit.
  TKDBObjectLockGuard lock(session, job, lkExclusive);
  ApplyJobProperties(job, params.properties);
  update.Commit();
}

void DropJob(TKDBLocalSessionManager& session, const std::string& name) {
  TKDBConfigUpdate update(session);
  TKDBJobs& jobs = session.Config()->Jobs();
  TKDBJob& job = *jobs.Find(name, true);
  update.Start(ObjectStatusTexts(kDropWords, job.KindName(), job.Name()));
  job.CheckNotSystem();
  TKDBObjectLockGuard lock(session, job, lkExclusive);
  // Released before the job is deleted, so the guard never refers to a freed job.
  lock.Release();
  // Position is the job's index in the list.
  jobs.DeleteAt(job.Position());
  update.Commit();
}

}  // namespace kdb
