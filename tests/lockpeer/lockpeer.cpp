// A second process for the lock tests: one session on a database folder, driven line by line through
// its standard input. Every command is answered by exactly one line on standard output:
//   open <folder>                    connects a database lock manager   -> "ok <slot> <read-only 0|1>"
//   lock <object> <kind> <timeout>   requests a lock                    -> "ok <1|0>"
//   unlock <object> <kind>           releases a lock                    -> "ok"
//   rows <row file>                  opens a row file for row locks     -> "ok"
//   lockrow <row>                    one try at a row                   -> "ok <1|0>"
//   unlockrow <row>                                                     -> "ok <1|0>"
//   access <shared|exclusive>        chooses the file manager of the following commands: one without
//                                    or one with exclusive file access (shared at the start) -> "ok"
//   file <exclusive 0|1> <path>      opens a file and keeps it open     -> "ok"
// <object> is "database" or "table<n>" (table number n); <kind> a lock kind name. An engine error is
// answered "err <code> <message>", anything else "err 0 <text>". End of input ends the program.
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lockpeer/peer_loop.h"
#include "files/kdblockmgr.h"
#include "files/kdbosfilemgr.h"
#include "files/kdbrowlocks.h"
#include "frame/kdberror.h"

namespace kdb {
namespace {

TKDBLockKind KindNamed(const std::string& name) {
  for (TKDBLockKind kind : {lkShared, lkExclusive, lkRead, lkWrite, lkTransaction}) {
    if (LockKindName(kind) == name) return kind;
  }
  throw std::runtime_error("unknown lock kind " + name);
}

// Disk files under exclusive file access, as the engine's managers with that setting.
class TExclusiveAccessFileManager : public TKDBOSFileManager {
 public:
  bool ExclusiveFileAccess() const override { return true; }
};

class Peer {
 public:
  std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "open") return Open(testing::RestOf(in));
    if (command == "lock") {
      std::string object, kind;
      int32_t timeout = TKDBLockManager::kNoTimeout;
      in >> object >> kind >> timeout;
      return Answer(Locks().LockObject(ObjectNamed(object), KindNamed(kind), timeout));
    }
    if (command == "unlock") {
      std::string object, kind;
      in >> object >> kind;
      Locks().UnlockObject(ObjectNamed(object), KindNamed(kind));
      return "ok";
    }
    if (command == "access") return ChooseAccess(testing::RestOf(in));
    if (command == "file") {
      int exclusive = 0;
      in >> exclusive;
      open_files_.push_back(Files().OpenFile(testing::RestOf(in), exclusive != 0, false, false));
      return "ok";
    }
    if (command == "rows") {
      row_stream_ = Files().OpenFile(testing::RestOf(in), false, false, false);
      rows_ = std::make_unique<TKDBRowLocks>(row_stream_->File(), ObjectNamed("table1"));
      rows_->SetRetryCount(0);
      return "ok";
    }
    if (command == "lockrow") return Answer(Rows().LockRow(1, RowOf(in)));
    if (command == "unlockrow") return Answer(Rows().UnlockRow(RowOf(in)));
    throw std::runtime_error("unknown command " + command);
  }

 private:
  static int32_t RowOf(std::istringstream& in) {
    int32_t row = 0;
    in >> row;
    return row;
  }
  static std::string Answer(bool value) { return value ? "ok 1" : "ok 0"; }

  std::string ChooseAccess(const std::string& access) {
    if (access != "shared" && access != "exclusive") throw std::runtime_error("unknown access " + access);
    exclusive_access_ = access == "exclusive";
    return "ok";
  }

  TKDBFileManager& Files() {
    return exclusive_access_ ? static_cast<TKDBFileManager&>(exclusive_files_) : files_;
  }

  std::string Open(const std::string& folder) {
    locks_ = std::make_unique<TKDBDatabaseLockManager>(database_, Files(),
                                                        TKDBLockFileLocation{folder, "KDBDatabase", ".KDBLck", ""},
                                                        nullptr);
    locks_->Connect();
    return "ok " + std::to_string(locks_->GetSlot()) + (database_.IsReadOnly() ? " 1" : " 0");
  }

  TKDBLockManager& Locks() {
    if (!locks_) throw std::runtime_error("not open");
    return *locks_;
  }
  TKDBRowLocks& Rows() {
    if (!rows_) throw std::runtime_error("no row file");
    return *rows_;
  }

  TKDBLockable& ObjectNamed(const std::string& name) {
    if (name == "database") return database_;
    if (name.rfind("table", 0) != 0) throw std::runtime_error("unknown object " + name);
    const int32_t number = std::stoi(name.substr(5));
    auto& table = tables_[number];
    if (!table) {
      table = std::make_unique<TKDBNamedLockable>("table", "Table" + std::to_string(number),
                                                  LockRegionsOf(ltTable, number), &database_);
      database_.AddLockChild(*table);
    }
    return *table;
  }

  TKDBOSFileManager files_;
  TExclusiveAccessFileManager exclusive_files_;
  bool exclusive_access_ = false;
  std::vector<std::unique_ptr<TKDBFileStream>> open_files_;
  TKDBNamedLockable database_{"database", "QuillonDB", LockRegionsOf(ltDatabase)};
  std::map<int32_t, std::unique_ptr<TKDBNamedLockable>> tables_;
  std::unique_ptr<TKDBDatabaseLockManager> locks_;
  std::unique_ptr<TKDBFileStream> row_stream_;
  std::unique_ptr<TKDBRowLocks> rows_;
};

}  // namespace
}  // namespace kdb

int main() {
  kdb::Peer peer;
  return kdb::testing::AnswerLines([&](const std::string& line) { return peer.Run(line); });
}
