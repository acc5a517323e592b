// The database Sales in a configuration folder shared by several processes of a test: its creation,
// and one process's session on it.
#pragma once

#include <string>

#include "local/kdbconfigoperations.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "manager/kdbenginemgr.h"
#include "manager/kdbsettings.h"
#include "manager/kdbstatementmgr.h"

namespace kdb::testing {

// One process's engine and session on `folder`, logged in as Administrator, with the database Sales
// open. Never destroyed in a child: a child leaves through _exit so that nothing it inherited from the
// parent is touched.
struct SalesProcess {
  explicit SalesProcess(const std::string& folder) {
    engine.Settings().SetConfigPath(folder);
    session = engine.CreateSession<TKDBLocalSessionManager>(0);
    session->Connect("host:1", "process", "sales process test");
    session->Login("Administrator", std::string(kDefaultAdministratorPassword));
    sales = &dynamic_cast<TKDBLocalDatabaseManager&>(*session->OpenDatabase("Sales", false));
  }
  // Runs one statement through the process's database manager.
  void Execute(const std::string& sql) {
    TKDBStatementManager* statement = sales->PrepareStatement(sql);
    statement->Execute();
    session->FreeStatement(statement);
  }

  TKDBEngineManager engine;
  TKDBLocalSessionManager* session = nullptr;
  TKDBLocalDatabaseManager* sales = nullptr;
};

// Creates the database Sales (folder "sales") in the configuration in `folder`.
inline void CreateSalesDatabase(const std::string& folder) {
  TKDBEngineManager engine;
  engine.Settings().SetConfigPath(folder);
  TKDBLocalSessionManager& session = *engine.CreateSession<TKDBLocalSessionManager>(0);
  session.Connect("host:1", "setup", "sales process test");
  session.Login("Administrator", std::string(kDefaultAdministratorPassword));
  TKDBDatabaseParams sales;
  sales.name = "Sales";
  sales.properties.path = "sales";
  CreateDatabase(session, sales);
}

}  // namespace kdb::testing
