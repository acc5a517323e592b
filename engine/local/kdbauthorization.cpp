/*
 * Decides and enforces the administrator and privilege tests. The free functions decide from a
 * configuration and a user; the session manager's Check methods apply them to the logged-in user
 * and throw coded errors. Each check requires a logged-in user first, so code 500 comes before 502
 * or 503.
 */
#include "local/kdbauthorization.h"

#include "config/kdbconfig.h"
#include "config/kdbprivilege.h"
#include "frame/kdberror.h"
#include "local/kdblocalsession.h"

namespace kdb {

bool IsAdministratorUser(const TKDBConfig& config, const TKDBUser& user) {
  // Compares addresses, so only the configuration's own system user object passes this test, not
  // another user of the same name.
  if (&user == &config.SystemUser()) return true;
  return user.Roles().FindRole(config.AdministratorsRole().ID()) != nullptr;
}

bool HoldsPrivilege(TKDBPrivilegedConfigObject& object, const TKDBUser& user, int32_t kind) {
  // Rejects kinds outside pkSelect..pkAll-1 before shifting, which keeps 1u << kind within the
  // tested bits; kind 3 tests the bit valued 8.
  if (kind < pkSelect || kind >= pkAll) return false;
  return (EffectivePrivileges(object, user) & (1u << kind)) != 0;
}

bool TKDBLocalSessionManager::IsAdministrator() const {
  const TKDBUser* user = CurrentUser();
  return user != nullptr && IsAdministratorUser(*config_, *user);
}

void TKDBLocalSessionManager::CheckLoggedIn(const std::string& operation) const {
  if (CurrentUser() == nullptr) RaiseError(emNotLoggedIn, {operation});
}

TKDBUser& TKDBLocalSessionManager::CheckedCurrentUser(const std::string& operation) const {
  CheckLoggedIn(operation);
  return *CurrentUser();
}

void TKDBLocalSessionManager::CheckAdministrator(const std::string& operation) const {
  CheckLoggedIn(operation);
  if (!IsAdministrator()) RaiseError(emAdministratorRequired, {operation});
}

void TKDBLocalSessionManager::CheckConfigurationWritable(const std::string& operation) const {
  if (config_ && config_->ReadOnly()) {
    RaiseError(emReadOnly, {config_->KindName(), config_->Name(), operation});
  }
}

// The administrator test comes first, so a non-administrator on a read-only configuration gets
// code 502 rather than 403.
void TKDBLocalSessionManager::CheckConfigurationStatement(const std::string& operation) const {
  CheckAdministrator(operation);
  CheckConfigurationWritable(operation);
}

void TKDBLocalSessionManager::CheckPrivilege(TKDBPrivilegedConfigObject& object, int32_t kind,
                                             const std::string& operation) const {
  CheckLoggedIn(operation);
  if (!HoldsPrivilege(object, *CurrentUser(), kind)) RaiseError(emPrivilegesRequired, {operation});
}

}  // namespace kdb
