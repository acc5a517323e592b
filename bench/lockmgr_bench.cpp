// Cost of an uncontended lock and unlock: an object range through the lock manager (a table's write
// range, a table's shared byte), a row through TKDBRowLocks, and the bare system call pair on the same
// kind of file (F_OFD_SETLK lock and unlock) that both end in.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "files/kdblockmgr.h"
#include "files/kdbosfilemgr.h"
#include "files/kdbrowlocks.h"

#include "bench_folder.h"

namespace kdb {
namespace {

// One session on a database with the table Customers (number 5).
struct BenchSession {
  explicit BenchSession(const std::string& folder)
      : locks(database, files, TKDBLockFileLocation{folder, "KDBDatabase", ".KDBLck", ""}, nullptr) {
    database.AddLockChild(customers);
    locks.Connect();
  }
  TKDBOSFileManager files;
  TKDBNamedLockable database{"database", "QuillonDB", LockRegionsOf(ltDatabase)};
  TKDBNamedLockable customers{"table", "Customers", LockRegionsOf(ltTable, 5), &database};
  TKDBDatabaseLockManager locks;
};

void BM_TableWriteLockUnlock(benchmark::State& state) {
  BenchFolder folder{"kdblockbench"};
  BenchSession session(folder.path);
  session.locks.LockObject(session.customers, lkTransaction);
  for (auto _ : state) {
    benchmark::DoNotOptimize(session.locks.LockObject(session.customers, lkWrite));
    session.locks.UnlockObject(session.customers, lkWrite);
  }
}
BENCHMARK(BM_TableWriteLockUnlock);

void BM_TableSharedLockUnlock(benchmark::State& state) {
  BenchFolder folder{"kdblockbench"};
  BenchSession session(folder.path);
  for (auto _ : state) {
    benchmark::DoNotOptimize(session.locks.LockObject(session.customers, lkShared));
    session.locks.UnlockObject(session.customers, lkShared);
  }
}
BENCHMARK(BM_TableSharedLockUnlock);

void BM_RowLockUnlock(benchmark::State& state) {
  BenchFolder folder{"kdblockbench"};
  BenchSession session(folder.path);
  const std::string row_file = folder.path + "/Customers.KDBTbl";
  session.files.CreateFile(row_file, false, false, false);
  auto stream = session.files.OpenFile(row_file, false, false, false);
  TKDBRowLocks rows(stream->File(), session.customers);
  for (auto _ : state) {
    benchmark::DoNotOptimize(rows.LockRow(1, 42));
    rows.UnlockRow(42);
  }
}
BENCHMARK(BM_RowLockUnlock);

bool SetLock(int handle, int64_t offset, int64_t length, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  return fcntl(handle, F_OFD_SETLK, &lock) == 0;
}

// The peer: the system calls alone on a lock file, over the same range as the table's write lock.
void BM_BareOFDLockUnlock(benchmark::State& state) {
  BenchFolder folder{"kdblockbench"};
  const std::string path = folder.path + "/KDBDatabase.KDBLck";
  const int handle = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (handle < 0) {
    state.SkipWithError("cannot create the lock file");
    return;
  }
  const TKDBLockRegion range = LockRegionsOf(ltTable, 5).read_write;
  SetLock(handle, 0, 1, F_WRLCK);  // a slot byte, as a connected session has
  for (auto _ : state) {
    benchmark::DoNotOptimize(SetLock(handle, range.offset, range.length, F_WRLCK));
    SetLock(handle, range.offset, range.length, F_UNLCK);
  }
  close(handle);
}
BENCHMARK(BM_BareOFDLockUnlock);

}  // namespace
}  // namespace kdb
