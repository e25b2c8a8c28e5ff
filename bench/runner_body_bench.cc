// The runner's benchmark body timed by Google Benchmark instead of the
// runner, so the two figures for one call of Shard_r133 can be set side by
// side:
//
//   sharding_runner -test.bench=. -test.run=NONE
//   runner_body_bench --benchmark_min_time=1
//
// BM_RunnerBody calls the body itself (sharding::Benchmark) once per batch
// with N set to the batch size, which is what one run of the runner does;
// agreement within noise between it and the runner's figure shows that the
// runner adds nothing to its timed window beyond the body. BM_BodyLoop is
// the same loop written the Google Benchmark way, for reference; like the
// body, it keeps the count in a register.

#include <benchmark/benchmark.h>

#include <any>
#include <string_view>
#include <vector>

#include "runner/bench_phase/bench_handle.h"
#include "storage/sharding/sharding.h"
#include "storage/sharding/sharding_test.h"

namespace {

// The body only needs a handle; nothing reads the handle's timer here.
class UnusedMeter final : public runner::BenchMeter {
 public:
  std::int64_t nowNanos() override { return 0; }
  Allocs allocs() override { return {}; }
};

void BM_RunnerBody(benchmark::State& state) {
  UnusedMeter meter;
  runner::BenchHandle handle("Benchmark", meter);
  while (state.KeepRunningBatch(state.max_iterations)) {
    handle.N = state.max_iterations;
    sharding::Benchmark(&handle);
  }
}
BENCHMARK(BM_RunnerBody);

// Like the body's globalSink. Storing the result here after the loop, rather
// than passing `sink` to DoNotOptimize, matters: DoNotOptimize keeps `sink`
// in memory, so the loop copies the view as one 16-byte load from the two
// 8-byte stores the layout has just made. That load cannot be forwarded from
// the store buffer and stalls, which nearly doubles the time per call. The
// body reads the view into two registers and pays no such stall.
std::any loopSink;

void BM_BodyLoop(benchmark::State& state) {
  const std::string_view k = "abcdefgh";
  std::vector<std::string_view> v;
  v.reserve(3);
  std::string_view sink;
  for (auto _ : state) {
    v.clear();
    sharding::Shard_r133(k, &v);
    sink = v[1];
  }
  loopSink = sink;
}
BENCHMARK(BM_BodyLoop);

}  // namespace

BENCHMARK_MAIN();
