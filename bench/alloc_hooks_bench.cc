// Allocation-heavy loops, built three times: alloc_hooks_bench_plain with
// the standard library's operator new, alloc_hooks_bench_uncounted with a
// replacement that only forwards to malloc, and alloc_hooks_bench_counting
// with the runner's counting one (runner/bench/alloc_hooks.cc). Counting costs an
// allocation the difference between the last two.
//
//   alloc_hooks_bench_uncounted --benchmark_min_time=1
//   alloc_hooks_bench_counting --benchmark_min_time=1

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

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
BENCHMARK(BM_NewDelete)->Arg(16)->Arg(64)->Arg(1024);
// The same on several threads at once: counting has no shared state to
// fight over, so the per-thread figure should not change.
BENCHMARK(BM_NewDelete)->Arg(16)->Threads(4);

// A growing vector: a burst of allocations of rising size, with copies.
void BM_VectorGrowth(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<int> v;
    for (int i = 0; i < 100; ++i) v.push_back(i);
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_VectorGrowth);

// Small objects through make_unique, as ordinary code allocates them.
void BM_MakeUniqueString(benchmark::State& state) {
  for (auto _ : state) {
    auto s = std::make_unique<std::string>(40, 'x');
    benchmark::DoNotOptimize(s->data());
  }
}
BENCHMARK(BM_MakeUniqueString);

}  // namespace

BENCHMARK_MAIN();
