// A second process for the transaction and backup tests: one local session on a configuration folder
// with the database Sales open, driven line by line through its standard input. The table Items has
// the integer key ID (column 1) and the text Name (column 2). Every command is answered by exactly one
// line on standard output:
//   open <folder>            logs in as Administrator and opens Sales   -> "ok"
//   sql <statement>          prepares, runs and frees one statement      -> "ok"
//   stall <statement>        runs the statement; at its first progress report above 0 it answers
//                            "stalled" and then waits for the next input line before going on (the
//                            test kills it meanwhile); a statement that ends without one answers "ok"
//   add <id> <attempts> <name>
//                            inserts a row into Items, trying the table's transaction lock at most
//                            `attempts` times after the first (3 ms apart) -> "ok <row number>"
//   names <rows>             the names of rows 1..rows as read from the files, "-" for a free slot,
//                            joined by ","                               -> "ok <names>"
//   hold <table>             takes the read lock of the table and keeps it  -> "ok"
//   release <table>          gives that read lock back                     -> "ok"
// An engine error is answered "err <code> <message>", anything else "err 0 <text>". End of input ends
// the program.
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "lockpeer/peer_loop.h"
#include "config/kdbconfig.h"
#include "files/kdblockable.h"
#include "files/kdblockmgr.h"
#include "frame/kdberror.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "manager/kdbenginemgr.h"
#include "manager/kdbsettings.h"
#include "manager/kdbstatementmgr.h"
#include "tables/kdbtablemgr.h"

namespace kdb {
namespace {

class DatabasePeer {
 public:
  std::string Handle(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "open") return Open(testing::RestOf(in));
    if (sales_ == nullptr) throw std::runtime_error("not open");
    if (command == "sql") return Run(testing::RestOf(in));
    if (command == "stall") return Stall(testing::RestOf(in));
    if (command == "add") {
      int32_t id = 0;
      int32_t attempts = 0;
      in >> id >> attempts;
      TKDBTableManager& items = sales_->OpenTable("Items");
      items.Lockable().SetLockRetry(lkTransaction, TKDBLockRetry{attempts, kLockSleepMs});
      auto values = items.NewValues();
      values->Value(1).SetInteger(id);
      values->Value(2).SetString(testing::RestOf(in));
      return "ok " + std::to_string(items.Insert(*values));
    }
    if (command == "names") {
      int32_t rows = 0;
      in >> rows;
      TKDBTableManager& items = sales_->OpenTable("Items");
      auto values = items.NewValues();
      std::string names;
      for (int32_t row = 1; row <= rows; ++row) {
        if (row > 1) names += ",";
        names += items.ReadRow(row, *values) ? values->Value(2).GetString() : "-";
      }
      return "ok " + names;
    }
    if (command == "hold" || command == "release") {
      TKDBLockable& table = sales_->OpenTable(testing::RestOf(in)).Lockable();
      if (command == "hold") {
        sales_->LockManager().LockObject(table, lkRead);
      } else {
        sales_->LockManager().UnlockObject(table, lkRead);
      }
      return "ok";
    }
    throw std::runtime_error("unknown command " + command);
  }

 private:

  std::string Run(const std::string& sql) {
    TKDBStatementManager* statement = sales_->PrepareStatement(sql);
    try {
      statement->Execute();
    } catch (...) {
      session_->FreeStatement(statement);
      throw;
    }
    session_->FreeStatement(statement);
    return "ok";
  }

  std::string Stall(const std::string& sql) {
    bool stalled = false;
    session_->Progress().Interval = 0;
    session_->Events().OnProgress = [&](TKDBSessionManager&, int32_t percent, bool& go_on) {
      go_on = true;
      // The report of 0 comes when the statement begins, before it changes anything.
      if (stalled || percent == 0) return;
      stalled = true;
      std::cout << "stalled" << std::endl;
      std::string ignored;
      std::getline(std::cin, ignored);
    };
    return Run(sql);
  }

  std::string Open(const std::string& folder) {
    engine_.Settings().SetConfigPath(folder);
    session_ = engine_.CreateSession<TKDBLocalSessionManager>(0);
    session_->Connect("peer:1", "databasepeer", "transaction peer");
    session_->Login("Administrator", std::string(kDefaultAdministratorPassword));
    sales_ = &dynamic_cast<TKDBLocalDatabaseManager&>(*session_->OpenDatabase("Sales", false));
    return "ok";
  }

  TKDBEngineManager engine_;
  TKDBLocalSessionManager* session_ = nullptr;
  TKDBLocalDatabaseManager* sales_ = nullptr;
};

}  // namespace
}  // namespace kdb

int main() {
  kdb::DatabasePeer peer;
  return kdb::testing::AnswerLines([&](const std::string& line) { return peer.Handle(line); });
}
