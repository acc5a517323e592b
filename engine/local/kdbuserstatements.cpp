// Users, roles and the granting of roles to users.
#include <optional>

#include "config/kdbconfig.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "local/kdbconfigkinds.h"
#include "local/kdbconfigoperations.h"
#include "local/kdblocalsession.h"
#include "local/kdbstatementframe.h"
#include "manager/kdbenginemgr.h"

namespace kdb {

namespace {

// Used twice: ApplyUserProperties rejects a new password given as empty, and CreateUser rejects a
// user left with no password after its properties are applied.
constexpr std::string_view kReasonBlankPassword = "The user password cannot be blank";

// Every privilege list of the configuration (databases and stores).
template <typename Visit>
void ForEachPrivilegedObject(TKDBConfig& config, Visit visit) {
  // Databases are visited before stores. Count() is read again on every pass, so the index always
  // stays within the list as it stands.
  TKDBDatabaseContainers& databases = config.Databases();
  for (int32_t i = 0; i < databases.Count(); ++i) visit(databases.At(i));
  TKDBStores& stores = config.Stores();
  for (int32_t i = 0; i < stores.Count(); ++i) visit(stores.At(i));
}

// The roles `user` granted name `grantor` as their grantor instead, and the jobs run as `user` run as
// `run_as` instead.
void ReplaceGrantorAndRunAs(TKDBConfig& config, const std::string& user, const std::string& grantor,
                            const std::string& run_as) {
  // Every user's granted roles are scanned, not only the user's own, because any user may hold a
  // role that `user` granted.
  TKDBUsers& users = config.Users();
  for (int32_t i = 0; i < users.Count(); ++i) {
    TKDBUserRoles& roles = users.At(i).Roles();
    for (int32_t j = 0; j < roles.Count(); ++j) {
      if (SameText(roles.At(j).Grantor(), user)) roles.At(j).SetGrantor(grantor);
    }
  }
  TKDBJobs& jobs = config.Jobs();
  for (int32_t i = 0; i < jobs.Count(); ++i) {
    if (!SameText(jobs.At(i).Schedule().run_as_user, user)) continue;
    // The schedule is changed on a copy and written back through SetSchedule, not edited through
    // the accessor.
    TKDBJobSchedule schedule = jobs.At(i).Schedule();
    schedule.run_as_user = run_as;
    jobs.At(i).SetSchedule(schedule);
  }
}

// A dropped user's references: its privileges go, what it created or granted passes to System, and
// the jobs run as it lose their run-as user.
void ClearUserReferences(TKDBConfig& config, const TKDBUser& user) {
  const std::string system(TKDBConfig::kSystemUserName);
  const std::string& name = user.Name();
  ForEachPrivilegedObject(config, [&](TKDBPrivilegedConfigObject& object) {
    if (SameText(object.Creator(), name)) object.SetCreator(system);
    TKDBPrivileges& privileges = object.Privileges();
    // Walks backwards because DeleteAt shifts later entries down. With grantees [X, X], deleting
    // index 1 and then index 0 removes both; a forward loop would skip the second X after deleting
    // the first.
    for (int32_t i = privileges.Count() - 1; i >= 0; --i) {
      TKDBPrivilege& privilege = privileges.At(i);
      // The grantee test comes first, so a privilege that the user granted to itself is deleted
      // rather than handed over to System.
      if (SameText(privilege.Grantee(), name)) {
        privileges.DeleteAt(i);
      } else if (SameText(privilege.Grantor(), name)) {
        privilege.SetGrantor(system);
      }
    }
  });
  // The empty run-as name leaves jobs that ran as the dropped user with no run-as user.
  ReplaceGrantorAndRunAs(config, name, system, std::string());
}

// Applies the properties given; a password must not be blank and stamps the time of the change.
void ApplyUserProperties(TKDBUser& user, const TKDBUserProperties& properties, int64_t now) {
  if (properties.description) user.SetDescription(*properties.description);
  if (properties.attributes) user.SetAttributes(*properties.attributes);
  if (properties.login_disabled) user.SetLoginDisabled(*properties.login_disabled);
  if (properties.password) {
    // The blank check comes before SetPassword and SetPasswordLastChanged, so an empty password is
    // raised before anything about the password is stored.
    if (properties.password->empty()) user.RaiseMetadataError(std::string(kReasonBlankPassword));
    user.SetPassword(*properties.password);
    user.SetPasswordLastChanged(now);
  }
}

void ApplyRoleProperties(TKDBRole& role, const TKDBRoleProperties& properties) {
  if (properties.description) role.SetDescription(*properties.description);
  if (properties.attributes) role.SetAttributes(*properties.attributes);
}

}  // namespace

// ----- Users -----

void CreateUser(TKDBLocalSessionManager& session, const TKDBUserParams& params) {
  session.CheckConfigurationStatement("CREATE USER " + params.name);
  TKDBConfigUpdate update(session);
  TKDBConfig& config = *session.Config();
  TKDBUsers& users = config.Users();
  std::unique_ptr<TKDBConfigObject> created = users.CreateMember();
  // The new user is filled in while still owned by `created`; it only joins the user list at Add
  // below.
  auto& user = static_cast<TKDBUser&>(*created);
  user.SetName(params.name);
  update.Start(ObjectStatusTexts(kCreateWords, user.KindName(), params.name));
  ApplyUserProperties(user, params.properties, session.EngineManager().IssueTimestamp());
  // ApplyUserProperties checks only a password that was given; this line catches a CREATE USER
  // that gave none.
  if (user.Password().empty()) user.RaiseMetadataError(std::string(kReasonBlankPassword));
  // The number is chosen from the users already listed, before the new one is added, so the new
  // user's own unset number is not counted.
  user.SetUserNumber(LowestFreeNumber(users.Count(), [&](int32_t i) { return users.At(i).UserNumber(); }));
  auto& added = static_cast<TKDBUser&>(users.Add(std::move(created)));
  const std::string grantor = session.CurrentUser()->Name();
  // Every new user starts with the Public role, with the creating session's current user recorded
  // as grantor.
  added.Roles().Create([&](TKDBUserRole& granted) {
    granted.SetRoleID(config.PublicRole().ID());
    granted.SetGrantor(grantor);
  });
  update.Commit();
}

void AlterUser(TKDBLocalSessionManager& session, const TKDBUserParams& params) {
  const std::string operation = "ALTER USER " + params.name;
  const TKDBUser& current = session.CheckedCurrentUser(operation);
  const bool self = SameText(current.Name(), params.name);
  // A user may alter itself without the administrator check; the configuration must be writable
  // either way.
  if (!self) session.CheckAdministrator(operation);
  session.CheckConfigurationWritable(operation);
  TKDBConfigUpdate update(session);
  TKDBUser& user = *session.Config()->Users().Find(params.name, true);
  update.Start(ObjectStatusTexts(kAlterWords, user.KindName(), user.Name()));
  user.CheckNotSystem();
  // Another user must not be logged in anywhere while it changes; oneself holds a shared lock already.
  std::optional<TKDBObjectLockGuard> lock;
  // The optional guard lives until the function returns, so an exclusive lock on another user is
  // held through update.Commit.
  if (&user != session.CurrentUser()) lock.emplace(session, user, lkExclusive);
  ApplyUserProperties(user, params.properties, session.EngineManager().IssueTimestamp());
  update.Commit();
}

void DropUser(TKDBLocalSessionManager& session, const std::string& name) {
  TKDBConfigUpdate update(session);
  TKDBConfig& config = *session.Config();
  TKDBUser& user = *config.Users().Find(name, true);
  update.Start(ObjectStatusTexts(kDropWords, user.KindName(), user.Name()));
  user.CheckNotSystem();
  // Taken before any reference is cleared, so the user cannot be in use while its privileges and
  // grants are rewritten.
  TKDBObjectLockGuard lock(session, user, lkExclusive);
  ClearUserReferences(config, user);
  // ClearUserReferences runs first, so this check meets only references it does not clear.
  user.CheckNotReferenced("dropped");
  // The lock goes before the object: a lock manager must never hold ranges of a freed object.
  lock.Release();
  // Position is read while the user is still listed; `user` must not be used after DeleteAt.
  config.Users().DeleteAt(user.Position());
  update.Commit();
}

// Unlike a drop, privileges are kept: creator, grantee and grantor names move to `new_name`, and
// granted roles and jobs follow through ReplaceGrantorAndRunAs.
void RenameUserReferences(TKDBConfig& config, const std::string& old_name, const std::string& new_name) {
  ForEachPrivilegedObject(config, [&](TKDBPrivilegedConfigObject& object) {
    if (SameText(object.Creator(), old_name)) object.SetCreator(new_name);
    TKDBPrivileges& privileges = object.Privileges();
    for (int32_t i = 0; i < privileges.Count(); ++i) {
      TKDBPrivilege& privilege = privileges.At(i);
      if (SameText(privilege.Grantee(), old_name)) privilege.SetGrantee(new_name);
      if (SameText(privilege.Grantor(), old_name)) privilege.SetGrantor(new_name);
    }
    // The cache is cleared on every object, changed or not, so no privilege lookup keeps the old
    // name.
    object.ClearPrivilegeCache();
  });
  ReplaceGrantorAndRunAs(config, old_name, new_name, new_name);
}

// Only grantee names change here; creators, grantors, granted roles and jobs are left as they are.
void RenameGranteeReferences(TKDBConfig& config, const std::string& old_name, const std::string& new_name) {
  ForEachPrivilegedObject(config, [&](TKDBPrivilegedConfigObject& object) {
    TKDBPrivileges& privileges = object.Privileges();
    for (int32_t i = 0; i < privileges.Count(); ++i) {
      if (SameText(privileges.At(i).Grantee(), old_name)) privileges.At(i).SetGrantee(new_name);
    }
    object.ClearPrivilegeCache();
  });
}

// ----- Roles -----

void CreateRole(TKDBLocalSessionManager& session, const TKDBRoleParams& params) {
  session.CheckConfigurationStatement("CREATE ROLE " + params.name);
  TKDBConfigUpdate update(session);
  TKDBRoles& roles = session.Config()->Roles();
  std::unique_ptr<TKDBConfigObject> created = roles.CreateMember();
  auto& role = static_cast<TKDBRole&>(*created);
  role.SetName(params.name);
  update.Start(ObjectStatusTexts(kCreateWords, role.KindName(), params.name));
  ApplyRoleProperties(role, params.properties);
  // A role gets no number and no granted role, unlike a new user.
  roles.Add(std::move(created));
  update.Commit();
}

void AlterRole(TKDBLocalSessionManager& session, const TKDBRoleParams& params) {
  session.CheckConfigurationStatement("ALTER ROLE " + params.name);
  TKDBConfigUpdate update(session);
  TKDBRole& role = *session.Config()->Roles().Find(params.name, true);
  update.Start(ObjectStatusTexts(kAlterWords, role.KindName(), role.Name()));
  role.CheckNotSystem();
  ApplyRoleProperties(role, params.properties);
  update.Commit();
}

void DropRole(TKDBLocalSessionManager& session, const std::string& name) {
  TKDBConfigUpdate update(session);
  TKDBConfig& config = *session.Config();
  TKDBRole& role = *config.Roles().Find(name, true);
  update.Start(ObjectStatusTexts(kDropWords, role.KindName(), role.Name()));
  role.CheckNotSystem();
  ForEachPrivilegedObject(config, [&](TKDBPrivilegedConfigObject& object) {
    TKDBPrivileges& privileges = object.Privileges();
    // Backwards for the same reason as in ClearUserReferences: DeleteAt shifts the entries after
    // i.
    for (int32_t i = privileges.Count() - 1; i >= 0; --i) {
      if (SameText(privileges.At(i).Grantee(), role.Name())) privileges.DeleteAt(i);
    }
  });
  // A role still held by a user stays; the error names the user.
  TKDBUsers& users = config.Users();
  for (int32_t i = 0; i < users.Count(); ++i) {
    // The first user in list order that holds the role stops the drop; the privileges removed
    // above were already changed in the configuration when this raises.
    if (users.At(i).Roles().FindRole(role.ID()) != nullptr) {
      RaiseError(emReferenced, {role.KindName(), role.Name(), "dropped", "user", users.At(i).Name()});
    }
  }
  role.CheckNotReferenced("dropped");
  config.Roles().DeleteAt(role.Position());
  update.Commit();
}

// ----- Granted roles -----

void GrantRole(TKDBLocalSessionManager& session, const TKDBRoleGrantParams& params) {
  session.CheckConfigurationStatement("GRANT " + JoinedNames(params.roles) + " TO " + JoinedNames(params.users));
  TKDBConfigUpdate update(session);
  TKDBConfig& config = *session.Config();
  const std::string grantor = session.CurrentUser()->Name();
  // Every role is paired with every user, and each pair starts its own status text before it is
  // checked.
  for (const std::string& role_name : params.roles) {
    TKDBRole& role = *config.Roles().Find(role_name, true);
    for (const std::string& user_name : params.users) {
      TKDBUser& user = *config.Users().Find(user_name, true);
      update.Start(GrantStatusTexts(kGrantWords, role.KindName(), role.Name(), user.KindName(), user.Name()));
      user.CheckNotSystem();
      // A role the user already holds is skipped without error, so a name listed twice, or a
      // repeated GRANT, grants once and keeps the first grantor.
      if (user.Roles().FindRole(role.ID()) != nullptr) continue;
      user.Roles().Create([&](TKDBUserRole& granted) {
        granted.SetRoleID(role.ID());
        granted.SetGrantor(grantor);
      });
    }
  }
  update.Commit();
}

void RevokeRole(TKDBLocalSessionManager& session, const TKDBRoleGrantParams& params) {
  session.CheckConfigurationStatement("REVOKE " + JoinedNames(params.roles) + " FROM " +
                                      JoinedNames(params.users));
  TKDBConfigUpdate update(session);
  TKDBConfig& config = *session.Config();
  for (const std::string& role_name : params.roles) {
    TKDBRole& role = *config.Roles().Find(role_name, true);
    for (const std::string& user_name : params.users) {
      TKDBUser& user = *config.Users().Find(user_name, true);
      update.Start(GrantStatusTexts(kRevokeWords, role.KindName(), role.Name(), user.KindName(), user.Name()));
      user.CheckNotSystem();
      // A role the user does not hold is skipped without error, so REVOKE of an ungranted role
      // changes nothing.
      if (TKDBUserRole* granted = user.Roles().FindRole(role.ID())) user.Roles().DeleteAt(granted->Position());
    }
  }
  update.Commit();
}

}  // namespace kdb
