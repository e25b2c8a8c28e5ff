#ifndef RUNNER_BENCH_PHASE_BENCH_METER_H_
#define RUNNER_BENCH_PHASE_BENCH_METER_H_

// The clock and allocation counters a benchmark run reads, as an interface
// so that tests can pass fakes.

#include <cstdint>

namespace runner {

// What a benchmark run reads at the edges of its timed window: a monotonic
// clock and the process's cumulative heap allocation counters. The runner
// passes the process's own; tests pass fakes.
class BenchMeter {
 public:
  struct Allocs {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;  // bytes asked for; frees are not subtracted
  };

  virtual ~BenchMeter() = default;
  virtual std::int64_t nowNanos() = 0;
  virtual Allocs allocs() = 0;
};

}  // namespace runner

#endif  // RUNNER_BENCH_PHASE_BENCH_METER_H_
