// The session through which the server opens its configuration at start-up: a local session that
// creates the configuration file when it is missing, and opens nothing else.
#pragma once

#include <string>

#include "local/kdblocalsession.h"

namespace kdb {

class TServerConfigSession : public TKDBLocalSessionManager {
 public:
  using TKDBLocalSessionManager::TKDBLocalSessionManager;

  // "ANSI" for the engine's default collation (0); any other collation raises error 409.
  void GetCollationName(int32_t collation_id, std::string& name) override;
  // This session opens no databases and no stores: both raise error 409.
  TKDBDatabaseManager* OpenDatabase(const std::string& name, bool exclusive) override;
  TKDBStoreManager* OpenStore(const std::string& name, bool exclusive) override;
};

}  // namespace kdb
