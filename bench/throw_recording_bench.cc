// What recording the throw site costs. Built twice from this one source:
// throw_recording_bench_off with the C++ runtime's own throw, and
// throw_recording_bench_on with the runner's throw hook, which captures the
// thrower's stack at every throw. The throwing benchmarks show the price of
// one capture per throw, at two stack depths (the capture walks the whole
// stack); the non-throwing one shows that code which throws nothing pays
// nothing: its instructions are the same in both programs.

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

int globalSink = 0;

// Recurses `depth` frames before it throws (or returns), so that the stack
// the hook walks has that many frames above the benchmark loop.
__attribute__((noinline)) int descend(int depth, bool shouldThrow) {
  if (depth == 0) {
    if (shouldThrow) throw std::runtime_error("thrown on purpose");
    return 1;
  }
  const int below = descend(depth - 1, shouldThrow);
  benchmark::DoNotOptimize(below);
  return below + 1;
}

// One body for both: the same calls in the same try block, with or
// without the throw at the bottom.
void callsInATryBlock(benchmark::State& state, bool shouldThrow) {
  const int depth = static_cast<int>(state.range(0));
  for (auto _ : state) {
    try {
      globalSink += descend(depth, shouldThrow);
    } catch (const std::runtime_error& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
}

void BM_ThrowAndCatch(benchmark::State& state) { callsInATryBlock(state, true); }
BENCHMARK(BM_ThrowAndCatch)->Arg(4)->Arg(32);

void BM_CallsThatDoNotThrow(benchmark::State& state) { callsInATryBlock(state, false); }
BENCHMARK(BM_CallsThatDoNotThrow)->Arg(4)->Arg(32);

}  // namespace

BENCHMARK_MAIN();
