// Checksum, compression and encryption of the engine's memory stream against the bare libraries on
// the same 1 MiB buffers: what the wrappers cost over zlib and nettle.
#include <benchmark/benchmark.h>
#include <nettle/blowfish.h>
#include <nettle/cbc.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/kdbcommon/kdbdigest.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdbcompressmgr.h"

namespace {

// 1 << 20 is 1,048,576 bytes. Every benchmark here reports exactly this many bytes per iteration,
// whatever the output size.
constexpr int32_t kBufferSize = 1 << 20;

// Text-like data that deflate reduces to roughly a third.
const std::vector<uint8_t>& SampleData() {
  // The data is built once with seed 42. The modulus 12 must match the number of entries in
  // kWords. The final cut to kBufferSize is needed because the last word or number appended can
  // overshoot the size.
  static const std::vector<uint8_t> data = [] {
    static const char* const kWords[] = {"SELECT ", "Customers ", "ID ", "WHERE ", "= ", "AND ", "Name ",
                                         "'Quillon' ", "\r\n", "ORDER BY ", "Amount ", "NULL "};
    std::mt19937 random(42);
    std::string text;
    while (text.size() < static_cast<size_t>(kBufferSize)) {
      text += kWords[random() % 12];
      if (random() % 4 == 0) text += std::to_string(random() % 100000) + " ";
    }
    return std::vector<uint8_t>(text.begin(), text.begin() + kBufferSize);
  }();
  return data;
}

// The stream is rewound after the write so that whoever uses it next reads from the first byte
// rather than from the end.
kdb::TKDBMemoryStream SampleStream() {
  kdb::TKDBMemoryStream stream;
  stream.Write(SampleData().data(), kBufferSize);
  stream.SetPosition(0);
  return stream;
}

void BM_Checksum_MemoryStream(benchmark::State& state) {
  kdb::TKDBMemoryStream stream = SampleStream();
  for (auto _ : state) benchmark::DoNotOptimize(stream.Checksum());
  state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_Checksum_MemoryStream);

void BM_Checksum_ZlibCrc32(benchmark::State& state) {
  const std::vector<uint8_t>& data = SampleData();
  // This is the bare library call over the same 1 MiB for comparison with the stream's Checksum.
  // The complement is part of the timed expression.
  for (auto _ : state) benchmark::DoNotOptimize(~static_cast<uint32_t>(crc32(0, data.data(), kBufferSize)));
  state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_Checksum_ZlibCrc32);

void BM_Compress_Manager(benchmark::State& state) {
  kdb::TKDBCompressionManager manager;
  kdb::TKDBMemoryStream source = SampleStream();
  kdb::TKDBMemoryStream target;
  for (auto _ : state) {
    // Rewinding the target each pass overwrites the same bytes instead of appending. After the
    // last pass GetPosition is then one pass's compressed size, which the ratio below uses.
    target.SetPosition(0);
    manager.Compress(source, target);
  }
  state.SetBytesProcessed(state.iterations() * kBufferSize);
  // The ratio is input over output. For example, 1,048,576 bytes compressed to 349,525 bytes gives
  // 3.0.
  state.counters["ratio"] = static_cast<double>(kBufferSize) / static_cast<double>(target.GetPosition());
}
BENCHMARK(BM_Compress_Manager)->Unit(benchmark::kMillisecond);

void BM_Compress_Zlib(benchmark::State& state) {
  const std::vector<uint8_t>& data = SampleData();
  // compressBound is the largest output deflate can need for kBufferSize input, so compress2
  // always has room. `size` must be reset each pass because compress2 overwrites it with the bytes
  // written. Level 6 is used.
  std::vector<uint8_t> target(compressBound(kBufferSize));
  uLongf size = 0;
  for (auto _ : state) {
    size = static_cast<uLongf>(target.size());
    compress2(target.data(), &size, data.data(), kBufferSize, 6);
  }
  state.SetBytesProcessed(state.iterations() * kBufferSize);
  state.counters["ratio"] = static_cast<double>(kBufferSize) / static_cast<double>(size);
}
BENCHMARK(BM_Compress_Zlib)->Unit(benchmark::kMillisecond);

// Compression happens once here, outside any timing. Both decompression benchmarks start from this
// same manager output.
kdb::TKDBMemoryStream CompressedSample() {
  kdb::TKDBCompressionManager manager;
  kdb::TKDBMemoryStream source = SampleStream();
  kdb::TKDBMemoryStream compressed;
  manager.Compress(source, compressed);
  return compressed;
}

void BM_Decompress_Manager(benchmark::State& state) {
  kdb::TKDBCompressionManager manager;
  kdb::TKDBMemoryStream compressed = CompressedSample();
  kdb::TKDBMemoryStream target;
  for (auto _ : state) {
    compressed.SetPosition(0);
    target.SetPosition(0);
    // Both streams are rewound so each pass reads the whole input and writes from the start.
    // kBufferSize is passed as the expected output size.
    manager.Decompress(compressed, target, kBufferSize);
  }
  // The size is checked only once, after timing. A wrong size marks the whole run as an error
  // rather than slowing the loop.
  if (target.GetSize() != kBufferSize) state.SkipWithError("wrong size");
  state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_Decompress_Manager)->Unit(benchmark::kMillisecond);

void BM_Decompress_Zlib(benchmark::State& state) {
  kdb::TKDBMemoryStream compressed = CompressedSample();
  std::vector<uint8_t> target(kBufferSize);
  for (auto _ : state) {
    uLongf size = kBufferSize;
    // Here the manager's output is fed to zlib's uncompress directly, so this run only passes if
    // those bytes are a stream zlib accepts whole.
    if (uncompress(target.data(), &size, compressed.Data(), static_cast<uLong>(compressed.GetSize())) != Z_OK) {
      state.SkipWithError("uncompress failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_Decompress_Zlib)->Unit(benchmark::kMillisecond);

const kdb::TKDBDigest& Key() {
  // The key is derived once from fixed text. The same digest keys the stream and, with its kSize
  // bytes, both nettle contexts.
  static const kdb::TKDBDigest key = kdb::TKDBDigest::Of("encryption password");
  return key;
}

void BM_Encrypt_MemoryStream(benchmark::State& state) {
  kdb::TKDBMemoryStream stream = SampleStream();
  stream.SetKey(Key());
  for (auto _ : state) {
    stream.SetPosition(0);
    // Each pass encrypts the result of the previous pass in place. Only the time per byte is
    // measured; the content is never checked.
    stream.Encrypt();
  }
  state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_Encrypt_MemoryStream)->Unit(benchmark::kMillisecond);

void BM_Decrypt_MemoryStream(benchmark::State& state) {
  kdb::TKDBMemoryStream stream = SampleStream();
  stream.SetKey(Key());
  for (auto _ : state) {
    stream.SetPosition(0);
    // Decrypt runs over data that was never encrypted, so the output is meaningless and only the
    // cost is measured.
    stream.Decrypt();
  }
  state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_Decrypt_MemoryStream)->Unit(benchmark::kMillisecond);

// These adapters give blowfish_encrypt and blowfish_decrypt the untyped-context signature that
// cbc_encrypt and cbc_decrypt call with.
void BlowfishEncipher(const void* context, size_t length, uint8_t* target, const uint8_t* source) {
  blowfish_encrypt(static_cast<const blowfish_ctx*>(context), length, target, source);
}
void BlowfishDecipher(const void* context, size_t length, uint8_t* target, const uint8_t* source) {
  blowfish_decrypt(static_cast<const blowfish_ctx*>(context), length, target, source);
}

void BM_Encrypt_NettleCbc(benchmark::State& state) {
  blowfish_ctx context;
  blowfish_set_key(&context, kdb::TKDBDigest::kSize, Key().Data());
  std::vector<uint8_t> data = SampleData();
  for (auto _ : state) {
    // A zeroed 8-byte IV, the Blowfish block size, is set fresh each pass so every pass chains
    // from the same start. Encryption is done in place on a private copy of the data.
    uint8_t iv[8] = {};
    cbc_encrypt(&context, BlowfishEncipher, 8, iv, data.size(), data.data(), data.data());
    // ClobberMemory makes the in-place writes to `data` count as observable, so they are not
    // dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_Encrypt_NettleCbc)->Unit(benchmark::kMillisecond);

void BM_Decrypt_NettleCbc(benchmark::State& state) {
  blowfish_ctx context;
  blowfish_set_key(&context, kdb::TKDBDigest::kSize, Key().Data());
  std::vector<uint8_t> data = SampleData();
  for (auto _ : state) {
    uint8_t iv[8] = {};
    cbc_decrypt(&context, BlowfishDecipher, 8, iv, data.size(), data.data(), data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_Decrypt_NettleCbc)->Unit(benchmark::kMillisecond);

}  // namespace
