// A second process for the backup tests: one local session on a configuration folder with the
// database Sales open, driven line by line through its standard input. Commands, each answered by one
// line on standard output:
//   open <folder>     logs in as Administrator and opens Sales          -> "ok"
//   stall <statement> runs the statement; at its first progress report above 0 it answers "stalled" and then
//                     waits for the next input line before going on (the test kills it meanwhile);
//                     a statement that ends without a report answers "ok"
// An engine error is answered "err <code> <message>", anything else "err 0 <text>". End of input ends
// the program.
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "frame/kdberror.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "manager/kdbenginemgr.h"
#include "manager/kdbsettings.h"
#include "manager/kdbstatementmgr.h"

namespace kdb {
namespace {

class BackupPeer {
 public:
  std::string Handle(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string rest;
    std::getline(in >> std::ws, rest);
    if (command == "open") return Open(rest);
    if (sales_ == nullptr) throw std::runtime_error("not open");
    if (command != "stall") throw std::runtime_error("unknown command " + command);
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
    TKDBStatementManager* statement = sales_->PrepareStatement(rest);
    try {
      statement->Execute();
    } catch (...) {
      session_->FreeStatement(statement);
      throw;
    }
    session_->FreeStatement(statement);
    return "ok";
  }

 private:
  std::string Open(const std::string& folder) {
    engine_.Settings().SetConfigPath(folder);
    session_ = engine_.CreateSession<TKDBLocalSessionManager>(0);
    session_->Connect("peer:1", "backuppeer", "backup peer");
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
  kdb::BackupPeer peer;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string answer;
    try {
      answer = peer.Handle(line);
    } catch (const kdb::EKDBException& error) {
      answer = "err " + std::to_string(error.ErrorCode()) + " " + error.ErrorMessage();
    } catch (const std::exception& error) {
      answer = "err 0 " + std::string(error.what());
    }
    std::cout << answer << std::endl;
  }
  return 0;
}
