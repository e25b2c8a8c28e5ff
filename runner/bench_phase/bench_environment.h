#ifndef RUNNER_BENCH_PHASE_BENCH_ENVIRONMENT_H_
#define RUNNER_BENCH_PHASE_BENCH_ENVIRONMENT_H_

// What the benchmark phase takes from the process, behind an interface so
// that tests can pass a fake clock, counters and report stream.

#include <cstdint>
#include <string_view>

#include "runner/bench_phase/bench_meter.h"

namespace runner {

// What the phase needs from the process: the meter, the report stream and
// the processor limit. The process's own are behind runBenchmarkPhase;
// tests pass fakes.
class BenchEnvironment : public BenchMeter {
 public:
  virtual void write(std::string_view text) = 0;
  virtual void setProcessorLimit(std::int64_t count) = 0;
};

// The process's own: the monotonic clock, the allocation totals (0 unless
// runner_alloc_hooks is linked in), standard output and the process-wide
// processor limit.
BenchEnvironment& processBenchEnvironment();

}  // namespace runner

#endif  // RUNNER_BENCH_PHASE_BENCH_ENVIRONMENT_H_
