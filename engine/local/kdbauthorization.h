// Who may do what in the configuration: the administrator test and the privilege test, on their own
// so that the statement code and the catalog can ask without a session.
#pragma once

#include <cstdint>

namespace kdb {

class TKDBConfig;
class TKDBUser;
class TKDBPrivilegedConfigObject;

// `user` is System or holds the Administrators role of `config`.
bool IsAdministratorUser(const TKDBConfig& config, const TKDBUser& user);
// The effective privileges of `user` on `object` (granted to the user or to a role it holds) include
// `kind`; false for a kind outside 0..10.
bool HoldsPrivilege(TKDBPrivilegedConfigObject& object, const TKDBUser& user, int32_t kind);

}  // namespace kdb
