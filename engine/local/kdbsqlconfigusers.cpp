// CREATE / ALTER USER and ROLE, GRANT and REVOKE of roles and of privileges on databases and stores.
#include "local/kdbconfigoperations.h"
#include "local/kdblocalsession.h"
#include "local/kdbsqlconfigread.h"
#include "sql/kdbparsedef.h"

namespace kdb::sqlconfig {

// The name comes from the name node, and each option from the options clause. An option that was
// not written, or a statement with no options clause, leaves its field as an empty optional.
// CREATE and ALTER fill the same parameters, and the flag only picks the operation.
void CreateOrAlterUser(TKDBLocalSessionManager& session, const TKDBExprToken& statement, bool create) {
  const TKDBExprToken* options = statement.Child(kObjectOptions);
  TKDBUserParams params;
  params.name = ValueText(statement.Child(kObjectName));
  params.properties.password = TextOption(options, "PASSWORD");
  params.properties.description = TextOption(options, "DESCRIPTION");
  params.properties.attributes = TextOption(options, "ATTRIBUTES");
  create ? CreateUser(session, params) : AlterUser(session, params);
}

// Unlike a user, a role takes only DESCRIPTION and ATTRIBUTES, so a PASSWORD option written on a
// role is never read here.
void CreateOrAlterRole(TKDBLocalSessionManager& session, const TKDBExprToken& statement, bool create) {
  const TKDBExprToken* options = statement.Child(kObjectOptions);
  TKDBRoleParams params;
  params.name = ValueText(statement.Child(kObjectName));
  params.properties.description = TextOption(options, "DESCRIPTION");
  params.properties.attributes = TextOption(options, "ATTRIBUTES");
  create ? CreateRole(session, params) : AlterRole(session, params);
}

namespace {

void ChangeRoles(TKDBLocalSessionManager& session, const TKDBExprToken& statement, bool grant) {
  // Both lists keep the order written in the statement. Example: "GRANT Clerks, Tellers TO Bob"
  // gives roles {Clerks, Tellers} and grantees {Bob}.
  const TKDBRoleGrantParams params{Names(statement.Child(kGrantRoles)), Names(statement.Child(kGrantGrantees))};
  grant ? GrantRole(session, params) : RevokeRole(session, params);
}

void ChangePrivileges(TKDBLocalSessionManager& session, const TKDBExprToken& statement, bool grant) {
  TKDBPrivilegeGrantParams params;
  const TKDBExprToken* privileges = statement.Child(kGrantPrivileges);
  // A missing privileges clause (null) leaves `kinds` empty, and the operation gets no kinds.
  // Otherwise each child's code is taken as a privilege kind, in written order.
  for (size_t i = 0; privileges != nullptr && i < privileges->ChildCount(); ++i) {
    params.kinds.push_back(privileges->Child(i)->Code());
  }
  // Any object kind other than okStore is taken as a database.
  params.target = statement.ObjectKind() == okStore ? ptStore : ptDatabase;
  params.object = ValueText(statement.Child(kGrantObject));
  params.grantees = Names(statement.Child(kGrantGrantees));
  grant ? GrantPrivileges(session, params) : RevokePrivileges(session, params);
}

}  // namespace

void GrantOrRevoke(TKDBLocalSessionManager& session, const TKDBExprToken& statement, bool grant) {
  // Object kind 0 is treated as a grant of roles, and any other kind as a grant of privileges on
  // an object.
  if (statement.ObjectKind() == 0) return ChangeRoles(session, statement, grant);
  ChangePrivileges(session, statement, grant);
}

}  // namespace kdb::sqlconfig
