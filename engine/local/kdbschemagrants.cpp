// GRANT and REVOKE of privileges on tables, views, procedures and functions.
#include <cctype>
#include <string>
#include <vector>

#include "catalog/kdbcatalog.h"
#include "config/kdbconfig.h"
#include "config/kdbprivilege.h"
#include "frame/kdberror.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "local/kdbschemaoperations.h"
#include "local/kdbsqlconfigread.h"
#include "sql/kdbparsedef.h"

namespace kdb {

namespace {

using namespace sqlconfig;

// Any kind other than table, view or procedure gives "FUNCTION". The same default routes lookups
// to FindRoutine in GrantedObject.
const char* OnWords(int32_t object_kind) {
  switch (object_kind) {
    case okTable: return "TABLE";
    case okView: return "VIEW";
    case okProcedure: return "PROCEDURE";
    default: return "FUNCTION";
  }
}

// The object a privilege is granted on; 401 when the user cannot see it.
TKDBPrivilegedSchemaObject& GrantedObject(TKDBSchema& schema, int32_t object_kind, const std::string& name,
                                          const TKDBUser* user) {
  switch (object_kind) {
    case okTable: return *schema.FindTable(name, user, true);
    case okView: return *schema.FindView(name, user, true);
    default: return *schema.FindRoutine(name, object_kind == okFunction, user, true);
  }
}

// Adds (once per kind and grantee) or removes the privileges of `kinds` for each grantee.
void ChangePrivileges(TKDBConfig& config, TKDBPrivilegedSchemaObject& object, const std::vector<std::string>& grantees,
                      const std::vector<int32_t>& kinds, const std::string& grantor, bool grant) {
  // Each grantee is resolved before its kinds are changed. An unknown name raises emNotExists
  // after the grantees before it in the list have already been changed in this call.
  for (const std::string& grantee_name : grantees) {
    TKDBConfigObject* grantee = config.FindAuthorization(grantee_name);
    if (grantee == nullptr) RaiseError(emNotExists, {"user or role", grantee_name});
    for (int32_t kind : kinds) {
      // The lookup uses the grantee's stored name rather than the name as typed. For example,
      // granting two kinds where one already exists creates only the missing one, and revoking a
      // kind that is absent does nothing.
      TKDBPrivilege* present = object.Privileges().Find(kind, grantee->Name());
      if (grant && present == nullptr) {
        object.Privileges().Create([&](TKDBPrivilege& privilege) {
          privilege.SetKind(kind);
          privilege.SetGrantee(grantee->Name());
          privilege.SetGrantor(grantor);
        });
      } else if (!grant && present != nullptr) {
        object.Privileges().DeleteAt(present->Position());
      }
    }
  }
}

}  // namespace

void GrantOrRevokeOnSchemaObject(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement, bool grant) {
  const int32_t object_kind = statement.ObjectKind();
  const std::string object_name = ValueText(statement.Child(kGrantObject));
  const std::vector<std::string> grantees = Names(statement.Child(kGrantGrantees));
  std::vector<int32_t> kinds;
  std::vector<std::string> kind_names;
  const TKDBExprToken* privileges = statement.Child(kGrantPrivileges);
  // A missing privileges child leaves kinds empty, and then the change touches nothing.
  for (size_t i = 0; privileges != nullptr && i < privileges->ChildCount(); ++i) {
    const int32_t kind = privileges->Child(i)->Code();
    kind_names.emplace_back(PrivilegeKindName(kind));
    if (kind != kPrivilegeAll) {
      kinds.push_back(kind);
      continue;
    }
    const std::vector<int32_t> all = SupportedPrivilegeKinds(false);
    // ALL is expanded into the supported kinds, while kind_names keeps the single ALL word for the
    // texts. A kind that is both listed explicitly and included in ALL is granted only once,
    // because ChangePrivileges finds it already present.
    kinds.insert(kinds.end(), all.begin(), all.end());
  }
  const std::string words = JoinedNames(kind_names);
  const std::string operation = std::string(grant ? "GRANT " : "REVOKE ") + words + " ON " + OnWords(object_kind) +
                                " " + object_name + (grant ? " TO " : " FROM ") + JoinedNames(grantees);
  // The administrator-change path applies the read-only refusal and the administrator check
  // instead of an object privilege check.
  database.CheckDefinition(TKDBLocalDatabaseManager::kAdministratorChange, operation);
  TKDBLocalSessionManager& session = database.Session();
  std::string kind_name = OnWords(object_kind);
  // The keyword is lowercased for the status text; for example, "TABLE" becomes "table".
  for (char& c : kind_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const TKDBStatusTexts texts =
      GrantStatusTexts(grant ? kGrantWords : kRevokeWords, "privilege", words, kind_name, object_name);
  RunReported(database, texts, [&] {
    database.ChangeCatalog(TKDBLocalDatabaseManager::kAdministratorChange, operation, [&](TKDBSchema& schema) {
      TKDBPrivilegedSchemaObject& object = GrantedObject(schema, object_kind, object_name, session.CurrentUser());
      object.CheckNotSystem();
      // The grantor recorded on each new privilege is the name of the current user of the session.
      ChangePrivileges(*session.Config(), object, grantees, kinds, session.CurrentUser()->Name(), grant);
    });
  });
}

}  // namespace kdb
