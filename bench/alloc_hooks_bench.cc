// Allocation-heavy loops, built four times: alloc_hooks_bench_plain with
// the standard library's operator new, alloc_hooks_bench_uncounted with a
// replacement that only forwards to malloc, alloc_hooks_bench_counting with
// the runner's counting one (runner/recorders/alloc_hooks.cc), and
// alloc_hooks_bench_sampling with the counting one while the allocation
// sampler runs at its default interval. Counting costs an allocation the
// difference between the second and third, sampling the difference between
// the third and fourth.
//
//   alloc_hooks_bench_counting --benchmark_min_time=1
//   alloc_hooks_bench_sampling --benchmark_min_time=1
//   bench/callgrind_per_iteration.sh build/bench/alloc_hooks_bench_counting 'BM_NewDelete/16$'

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/iterations_flag.h"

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
}

}  // namespace

int main(int argc, char** argv) {
  return sharding::runBenchmarkMain(argc, argv, "alloc_hooks_bench", registerAll);
}
