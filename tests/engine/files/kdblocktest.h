// Helpers of the lock manager and row lock tests: one session's view of a database, a memory file
// manager that counts lock tries, and error capture.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "files/kdblockable.h"
#include "files/kdblockmgr.h"
#include "files/kdbmemfilemgr.h"
#include "frame/kdberror.h"

namespace kdb::testing {

// What one session has of a database: its own copies of the database and two table objects, and its
// database lock manager. Table 5 is "Customers", table 6 "Orders".
struct DatabaseSession {
  DatabaseSession(TKDBFileManager& files, const TKDBLockFileLocation& location,
                  const TKDBLockManager* session_slots = nullptr, bool system_session = false)
      : locks(database, files, location, session_slots, system_session) {
    database.AddLockChild(customers);
    database.AddLockChild(orders);
  }

  TKDBNamedLockable database{"database", "QuillonDB", LockRegionsOf(ltDatabase)};
  TKDBNamedLockable customers{"table", "Customers", LockRegionsOf(ltTable, 5), &database};
  TKDBNamedLockable orders{"table", "Orders", LockRegionsOf(ltTable, 6), &database};
  TKDBDatabaseLockManager locks;
};

// Memory files whose LockRange calls are counted (a try of the lock manager is one call).
class CountingMemoryFile : public TKDBMemoryFile {
 public:
  CountingMemoryFile(TKDBFileManager& manager, std::atomic<int>& tries) : TKDBMemoryFile(manager), tries_(tries) {}
  bool LockRange(int64_t offset, int64_t length) override {
    ++tries_;
    return TKDBMemoryFile::LockRange(offset, length);
  }

 private:
  std::atomic<int>& tries_;
};

class CountingMemoryFileManager : public TKDBMemoryFileManager {
 public:
  std::unique_ptr<TKDBFile> CreateFileObject() override {
    return std::make_unique<CountingMemoryFile>(*this, tries);
  }
  std::atomic<int> tries{0};
};

// The bare message of the engine error that `action` raises; fails the test when it raises nothing or
// another code.
template <typename Action>
std::string EngineErrorOf(int32_t code, Action&& action) {
  try {
    action();
  } catch (const EKDBException& error) {
    EXPECT_EQ(error.ErrorCode(), code) << error.ErrorMessage();
    return error.ErrorMessage();
  }
  ADD_FAILURE() << "no error raised";
  return "";
}

}  // namespace kdb::testing
