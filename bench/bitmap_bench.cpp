// Full scans of a 1,000,000-bit TKDBBitmap: the word-skipping NextSet/NextClear against a naive
// bit-by-bit scan with Test over the same map, for a sparse (0.1% set) and a dense (99.9% set) map.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "frame/kdbcommon/kdbbitmap.h"

namespace {

// Positions run from 1 to kBits inclusive in every scan below, and each benchmark reports all
// kBits positions as items per pass. Items per second therefore means positions covered per
// second, however many bits a scan actually finds.
constexpr int32_t kBits = 1000000;

// Both maps are built only once, on the first call, as function-local statics. A fixed seed gives
// the same bits in every run. Any density below 0.5 returns the sparse map and any other returns
// the dense one.
const kdb::TKDBBitmap& MapWithDensity(double density) {
  static const auto build = [](double p) {
    kdb::TKDBBitmap bitmap(kBits);
    std::mt19937 random(12345);
    std::bernoulli_distribution set(p);
    for (int32_t n = 1; n <= kBits; ++n) {
      if (set(random)) bitmap.Set(n);
    }
    return bitmap;
  };
  static const kdb::TKDBBitmap sparse = build(0.001);
  static const kdb::TKDBBitmap dense = build(0.999);
  // Argument 0 maps to the sparse density and any other argument maps to the dense one.
  // MapWithDensity then turns that density back into the matching map.
  return density < 0.5 ? sparse : dense;
}

double Density(const benchmark::State& state) { return state.range(0) == 0 ? 0.001 : 0.999; }

void BM_NextSetScan(benchmark::State& state) {
  const kdb::TKDBBitmap& bitmap = MapWithDensity(Density(state));
  int64_t found_total = 0;
  for (auto _ : state) {
    int64_t found_count = 0;
    bool found = false;
    // Each call resumes after the previous hit `n`, and the loop stops once a call clears `found`.
    // The count is therefore the number of set bits, about 1,000 on the sparse map.
    for (int32_t n = bitmap.NextSet(0, found); found; n = bitmap.NextSet(n, found)) ++found_count;
    benchmark::DoNotOptimize(found_count);
    // Only the last pass's count is kept, for the "found" counter. For the same argument it should
    // equal the naive scan's counter, so comparing the two checks that the fast path agrees with
    // Test.
    found_total = found_count;
  }
  state.counters["found"] = static_cast<double>(found_total);
  state.SetItemsProcessed(state.iterations() * kBits);
}

void BM_NaiveSetScan(benchmark::State& state) {
  const kdb::TKDBBitmap& bitmap = MapWithDensity(Density(state));
  int64_t found_total = 0;
  for (auto _ : state) {
    int64_t found_count = 0;
    for (int32_t n = 1; n <= kBits; ++n) {
      if (bitmap.Test(n)) ++found_count;
    }
    benchmark::DoNotOptimize(found_count);
    found_total = found_count;
  }
  state.counters["found"] = static_cast<double>(found_total);
  state.SetItemsProcessed(state.iterations() * kBits);
}

void BM_NextClearScan(benchmark::State& state) {
  const kdb::TKDBBitmap& bitmap = MapWithDensity(Density(state));
  int64_t found_total = 0;
  for (auto _ : state) {
    int64_t found_count = 0;
    bool found = false;
    // This uses the same resume loop as the set scan, with clear bits as the targets. Here the
    // dense map is the case with few hits, about 1,000.
    for (int32_t n = bitmap.NextClear(0, found); found; n = bitmap.NextClear(n, found)) ++found_count;
    benchmark::DoNotOptimize(found_count);
    found_total = found_count;
  }
  state.counters["found"] = static_cast<double>(found_total);
  state.SetItemsProcessed(state.iterations() * kBits);
}

void BM_NaiveClearScan(benchmark::State& state) {
  const kdb::TKDBBitmap& bitmap = MapWithDensity(Density(state));
  int64_t found_total = 0;
  for (auto _ : state) {
    int64_t found_count = 0;
    for (int32_t n = 1; n <= kBits; ++n) {
      // The naive scan calls Test on every position whatever the density. Its cost should barely
      // change between the two maps, while NextClear's should.
      if (!bitmap.Test(n)) ++found_count;
    }
    benchmark::DoNotOptimize(found_count);
    found_total = found_count;
  }
  state.counters["found"] = static_cast<double>(found_total);
  state.SetItemsProcessed(state.iterations() * kBits);
}

// Argument 0: sparse map (0.1% set); 1: dense map (99.9% set).
BENCHMARK(BM_NextSetScan)->ArgName("dense")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NaiveSetScan)->ArgName("dense")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NextClearScan)->ArgName("dense")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NaiveClearScan)->ArgName("dense")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
