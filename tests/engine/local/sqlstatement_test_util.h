// Configuration statements run from SQL text: a second Administrator session whose database
// managers are the engine's own (TKDBLocalDatabaseManager), with its status texts recorded beside
// those of the operation-level fixture.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/local/statement_test_util.h"
#include "local/kdblocaldatabase.h"
#include "manager/kdbstatementmgr.h"

namespace kdb::testing {

class SqlStatementTest : public StatementTest {
 protected:
  SqlStatementTest() : sql_(SqlSession("Administrator", kAdministratorPassword)) {
    sql_.Events().OnStatusMessage = [this](TKDBSessionManager&, const std::string& text) { status_.push_back(text); };
  }

  // A session of this engine with the local database layer, logged in as `user`.
  TKDBLocalSessionManager& SqlSession(const std::string& user, const std::string& password) {
    TKDBLocalSessionManager& session = *engine_.CreateSession<TKDBLocalSessionManager>(0);
    session.Connect("host:1", "sql", "sql statement test");
    session.Login(user, password);
    return session;
  }

  // Runs one statement the way a client does: open Configuration, prepare, execute, free, close.
  // Everything is given back also when a step fails.
  static void Run(TKDBLocalSessionManager& session, const std::string& sql) {
    TKDBDatabaseManager* database = session.OpenDatabase("Configuration", false);
    TKDBStatementManager* statement = nullptr;
    try {
      statement = database->PrepareStatement(sql);
      statement->Execute();
    } catch (...) {
      session.FreeStatement(statement);
      session.CloseDatabase(database);
      throw;
    }
    session.FreeStatement(statement);
    session.CloseDatabase(database);
  }
  void Run(const std::string& sql) { Run(sql_, sql); }

  // The tree of the SQL session, which wrote every change.
  TKDBConfig& SqlConfig() { return *sql_.Config(); }

  TKDBLocalSessionManager& sql_;
};

}  // namespace kdb::testing
