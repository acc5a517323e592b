/*
 * Narrows the local session to what the server's configuration start-up needs: only collation 0
 * resolves, to "ANSI", and opening a database or a store raises a configuration error naming it.
 */
#include "server/serverconfigsession.h"

#include "frame/kdberror.h"

namespace kdb {

void TServerConfigSession::GetCollationName(int32_t collation_id, std::string& name) {
  // Any id but 0 raises before `name` is touched.
  if (collation_id != 0) {
    RaiseError(emConfiguration, {"The configuration session of the server knows no collation " +
                                 std::to_string(collation_id)});
  }
  name = "ANSI";
}

TKDBDatabaseManager* TServerConfigSession::OpenDatabase(const std::string& name, bool) {
  RaiseError(emConfiguration, {"The configuration session of the server cannot open the database " + name});
}

TKDBStoreManager* TServerConfigSession::OpenStore(const std::string& name, bool) {
  RaiseError(emConfiguration, {"The configuration session of the server cannot open the store " + name});
}

}  // namespace kdb
