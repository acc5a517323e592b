// Configuration throughput of a local session on a disk folder:
// - login and logout cycles (each takes the configuration's read lock, checks the header, and takes and
//   releases the user's shared lock, and writes two engine log records);
// - configuration commits (CREATE USER: one update with backup copy, rewrite and two fsyncs), against
//   the same number of small atomic file replacements (write a temporary file, fsync, rename) of a file
//   of the same size in the same run, the usual way to replace a small file safely.
// Everything lives in a private temporary folder removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "local/kdbconfigoperations.h"
#include "local/kdblocalsession.h"
#include "manager/kdbenginemgr.h"

#include "bench_folder.h"

namespace {

// A concrete local session (the database and store layers are not needed here).
class BenchSession : public kdb::TKDBLocalSessionManager {
 public:
  using kdb::TKDBLocalSessionManager::TKDBLocalSessionManager;
};


// An engine with one connected session on a fresh configuration in its own folder.
struct BenchEngine {
  BenchEngine() {
    engine.Settings().SetConfigPath(folder.path);
    session = engine.CreateSession<BenchSession>(0);
    session->Connect("bench:1", "bench", "configuration benchmark");
  }
  BenchFolder folder{"kdbconfigbench"};
  kdb::TKDBEngineManager engine;
  BenchSession* session = nullptr;
};

const std::string kPassword(kdb::kDefaultAdministratorPassword);

void BM_LoginLogout(benchmark::State& state) {
  BenchEngine bench;
  for (auto _ : state) {
    bench.session->Login("Administrator", kPassword);
    bench.session->Logout();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoginLogout)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CreateUserCommit(benchmark::State& state) {
  BenchEngine bench;
  bench.session->Login("Administrator", kPassword);
  int32_t next = 0;
  for (auto _ : state) {
    kdb::TKDBUserParams params;
    params.name = "User" + std::to_string(next++);
    params.properties.password = "Secret-" + params.name;
    kdb::CreateUser(*bench.session, params);
    // Stay below the user limit however long the run is: drop again in batches, outside the timing.
    if (next % 1000 == 0) {
      state.PauseTiming();
      for (int32_t i = next - 1000; i < next; ++i) {
        kdb::DropObject(*bench.session, {kdb::ckUser, "User" + std::to_string(i), false});
      }
      state.ResumeTiming();
    }
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(bench.folder.path + "/KDBConfig.KDBCfg"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateUserCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The peer: replace a file of `range(0)` bytes atomically, once per iteration.
void BM_AtomicReplace(benchmark::State& state) {
  BenchFolder folder{"kdbconfigbench"};
  const std::string target = folder.path + "/target.dat";
  const std::string temporary = folder.path + "/target.tmp";
  std::vector<char> content(static_cast<size_t>(state.range(0)), 'k');
  for (auto _ : state) {
    const int handle = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (handle < 0 || write(handle, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
        fsync(handle) != 0 || close(handle) != 0 || std::rename(temporary.c_str(), target.c_str()) != 0) {
      state.SkipWithError("file replacement failed");
      break;
    }
    content[0] = static_cast<char>(content[0] + 1);
  }
  state.SetItemsProcessed(state.iterations());
}
// About the size of the configuration file after a few hundred users.
BENCHMARK(BM_AtomicReplace)->Arg(512)->Arg(16384)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
