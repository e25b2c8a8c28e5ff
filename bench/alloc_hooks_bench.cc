// Allocation-heavy loops, built four times: alloc_hooks_bench_plain with
// the standard library's operator new, alloc_hooks_bench_uncounted with a
// replacement that only forwards to malloc, alloc_hooks_bench_counting with
// the runner's counting one (runner/recorders/alloc_hooks.cc), and
// alloc_hooks_bench_sampling with the counting one while the allocation
// sampler runs at its default interval. Counting costs an allocation the
// difference between the second and third, sampling the difference between
// the third and fourth.
//
// The sampling build also times each loop with sampling off and on in turns
// within one run (the .../against_unprofiled benchmarks), so that the
// machine's load weighs on both alike, and reports both figures per
// iteration and their ratio:
//
//   taskset -c 1 alloc_hooks_bench_sampling --benchmark_filter=against
//       --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
//
//   alloc_hooks_bench_counting --benchmark_min_time=1
//   alloc_hooks_bench_sampling --benchmark_min_time=1
//   bench/callgrind_per_iteration.sh build/bench/alloc_hooks_bench_counting 'BM_NewDelete/16$'

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/iterations_flag.h"

// Defined by alloc_sampling_on.cc, in the build with the sampler only:
// sampling at the default interval on or off.
void switchAllocSampling(bool on) __attribute__((weak));

namespace {

// One allocation and its free per iteration, of state.range(0) bytes.
void BM_NewDelete(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* p = ::operator new(size);
    benchmark::DoNotOptimize(p);
    ::operator delete(p);
  }
}

// A growing vector: a burst of allocations of rising size, with copies.
void BM_VectorGrowth(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<int> v;
    for (int i = 0; i < 100; ++i) v.push_back(i);
    benchmark::DoNotOptimize(v.data());
  }
}

// Small objects through make_unique, as ordinary code allocates them.
void BM_MakeUniqueString(benchmark::State& state) {
  for (auto _ : state) {
    auto s = std::make_unique<std::string>(40, 'x');
    benchmark::DoNotOptimize(s->data());
  }
}

// Loop bodies as functions of the batch length, for the comparison.
void newDeletes(std::int64_t count, std::size_t size) {
  for (std::int64_t i = 0; i < count; ++i) {
    void* p = ::operator new(size);
    benchmark::DoNotOptimize(p);
    ::operator delete(p);
  }
}

void vectorGrowths(std::int64_t count, std::size_t) {
  for (std::int64_t i = 0; i < count; ++i) {
    std::vector<int> v;
    for (int j = 0; j < 100; ++j) v.push_back(j);
    benchmark::DoNotOptimize(v.data());
  }
}

void makeUniqueStrings(std::int64_t count, std::size_t) {
  for (std::int64_t i = 0; i < count; ++i) {
    auto s = std::make_unique<std::string>(40, 'x');
    benchmark::DoNotOptimize(s->data());
  }
}

// Each iteration runs a batch with sampling off, then one with it on, each
// timed on its own.
void againstUnprofiled(benchmark::State& state, void (*loop)(std::int64_t, std::size_t)) {
  constexpr std::int64_t kBatch = 20000;
  const auto size = static_cast<std::size_t>(state.range(0));
  std::chrono::steady_clock::duration off{};
  std::chrono::steady_clock::duration on{};
  for (auto _ : state) {
    switchAllocSampling(false);
    const auto start = std::chrono::steady_clock::now();
    loop(kBatch, size);
    const auto between = std::chrono::steady_clock::now();
    switchAllocSampling(true);
    loop(kBatch, size);
    off += between - start;
    on += std::chrono::steady_clock::now() - between;
  }
  const double count = static_cast<double>(state.iterations() * kBatch);
  state.counters["unprofiled_ns"] = std::chrono::duration<double, std::nano>(off).count() / count;
  state.counters["sampled_ns"] = std::chrono::duration<double, std::nano>(on).count() / count;
  state.counters["ratio"] = std::chrono::duration<double>(on) / std::chrono::duration<double>(off);
}

// With `iterations` above 0, every benchmark runs exactly that many times.
void registerAll(std::int64_t iterations) {
  std::vector<benchmark::internal::Benchmark*> all = {
      benchmark::RegisterBenchmark("BM_NewDelete", BM_NewDelete)->Arg(16)->Arg(64)->Arg(1024),
      // The same on several threads at once: counting has no shared state
      // to fight over, so the per-thread figure should not change.
      benchmark::RegisterBenchmark("BM_NewDelete", BM_NewDelete)->Arg(16)->Threads(4),
      benchmark::RegisterBenchmark("BM_VectorGrowth", BM_VectorGrowth),
      benchmark::RegisterBenchmark("BM_MakeUniqueString", BM_MakeUniqueString),
  };
  if (iterations > 0) {
    for (benchmark::internal::Benchmark* b : all) b->Iterations(iterations);
  }
  if (switchAllocSampling == nullptr) return;
  benchmark::RegisterBenchmark("BM_NewDelete/against_unprofiled", againstUnprofiled, newDeletes)
      ->Arg(16)
      ->Arg(64)
      ->Arg(1024);
  benchmark::RegisterBenchmark("BM_VectorGrowth/against_unprofiled", againstUnprofiled,
                               vectorGrowths)
      ->Arg(0);
  benchmark::RegisterBenchmark("BM_MakeUniqueString/against_unprofiled", againstUnprofiled,
                               makeUniqueStrings)
      ->Arg(0);
}

}  // namespace

int main(int argc, char** argv) {
  return sharding::runBenchmarkMain(argc, argv, "alloc_hooks_bench", registerAll);
}
