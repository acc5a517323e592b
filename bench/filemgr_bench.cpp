// File layer throughput: 4 KiB reads and writes, sequential and random, through the streams of the
// memory and disk file managers, against plain pread/pwrite on the same disk file in the same run.
// The disk file (64 MiB) lives in a private temporary folder; after the first pass it is in the page
// cache, so the disk figures measure the layer's own cost over the system calls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "files/kdbmemfilemgr.h"
#include "files/kdbosfilemgr.h"

namespace {

constexpr int32_t kBlock = 4096;
constexpr int64_t kFileSize = 64LL * 1024 * 1024;
constexpr int64_t kBlocks = kFileSize / kBlock;

// Everything the benchmarks share, made on first use and removed at exit.
struct BenchFiles {
  BenchFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kdbfilebench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    folder = pattern;
    disk_name = folder + "/bench.dat";
    std::vector<char> fill(1 << 20, 'k');
    disk_stream = disk_manager.CreateFile(disk_name, false, false, false);
    memory_stream = memory_manager.CreateFile("/mem/bench.dat", false, false, false);
    for (int64_t done = 0; done < kFileSize; done += static_cast<int64_t>(fill.size())) {
      disk_stream->Write(fill.data(), static_cast<int32_t>(fill.size()));
      memory_stream->Write(fill.data(), static_cast<int32_t>(fill.size()));
    }
    plain_handle = open(disk_name.c_str(), O_RDWR | O_CLOEXEC);
    if (plain_handle < 0) abort();
    std::mt19937_64 random(20240601);
    offsets.resize(1 << 16);
    for (int64_t& offset : offsets) offset = static_cast<int64_t>(random() % kBlocks) * kBlock;
  }
  ~BenchFiles() {
    close(plain_handle);
    disk_stream.reset();
    memory_stream.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::string folder;
  std::string disk_name;
  kdb::TKDBOSFileManager disk_manager;
  kdb::TKDBMemoryFileManager memory_manager;
  std::unique_ptr<kdb::TKDBFileStream> disk_stream;
  std::unique_ptr<kdb::TKDBFileStream> memory_stream;
  int plain_handle = -1;
  std::vector<int64_t> offsets;  // block-aligned random offsets, fixed seed
};

BenchFiles& Files() {
  static BenchFiles files;
  return files;
}

enum Target { kMemoryStream, kDiskStream, kPlainDisk };

// The offset of iteration `i`: the next block for sequential access, a random block otherwise.
int64_t OffsetOf(int64_t i, bool random) {
  const std::vector<int64_t>& offsets = Files().offsets;
  return random ? offsets[static_cast<size_t>(i) & (offsets.size() - 1)] : (i % kBlocks) * kBlock;
}

void Transfer(benchmark::State& state, Target target, bool random, bool write) {
  BenchFiles& files = Files();
  std::vector<char> buffer(kBlock, 'w');
  kdb::TKDBFileStream* stream = target == kMemoryStream ? files.memory_stream.get() : files.disk_stream.get();
  int64_t i = 0;
  for (auto _ : state) {
    const int64_t offset = OffsetOf(i++, random);
    int64_t done = 0;
    if (target == kPlainDisk) {
      done = write ? pwrite(files.plain_handle, buffer.data(), kBlock, offset)
                   : pread(files.plain_handle, buffer.data(), kBlock, offset);
    } else {
      stream->SetPosition(offset);
      done = write ? stream->Write(buffer.data(), kBlock) : stream->Read(buffer.data(), kBlock);
    }
    if (done != kBlock) state.SkipWithError("short transfer");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
}

#define KDB_TRANSFER_BENCH(name, target, random, write) \
  void name(benchmark::State& state) { Transfer(state, target, random, write); } \
  BENCHMARK(name)

KDB_TRANSFER_BENCH(BM_MemoryStreamSequentialRead, kMemoryStream, false, false);
KDB_TRANSFER_BENCH(BM_MemoryStreamRandomRead, kMemoryStream, true, false);
KDB_TRANSFER_BENCH(BM_MemoryStreamSequentialWrite, kMemoryStream, false, true);
KDB_TRANSFER_BENCH(BM_MemoryStreamRandomWrite, kMemoryStream, true, true);
KDB_TRANSFER_BENCH(BM_DiskStreamSequentialRead, kDiskStream, false, false);
KDB_TRANSFER_BENCH(BM_PlainPreadSequential, kPlainDisk, false, false);
KDB_TRANSFER_BENCH(BM_DiskStreamRandomRead, kDiskStream, true, false);
KDB_TRANSFER_BENCH(BM_PlainPreadRandom, kPlainDisk, true, false);
KDB_TRANSFER_BENCH(BM_DiskStreamSequentialWrite, kDiskStream, false, true);
KDB_TRANSFER_BENCH(BM_PlainPwriteSequential, kPlainDisk, false, true);
KDB_TRANSFER_BENCH(BM_DiskStreamRandomWrite, kDiskStream, true, true);
KDB_TRANSFER_BENCH(BM_PlainPwriteRandom, kPlainDisk, true, true);

}  // namespace
