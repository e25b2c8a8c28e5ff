#ifndef RUNNER_BENCH_PHASE_MEASUREMENT_H_
#define RUNNER_BENCH_PHASE_MEASUREMENT_H_

// The measurement loop: runs of a benchmark body on a task thread of their
// own, repeated with a growing N until one takes the target time.

#include <cstdint>

#include "runner/bench_phase/bench_handle.h"
#include "runner/bench_phase/bench_report.h"
#include "runner/cli/run_options.h"

namespace runner {

// One measurement of `body` from a handle that has had its trial run: a
// fixed count gives one more run with N = the count; a target duration
// gives runs of growing N until one takes the target or N reaches
// kMaxBenchIterations. Returns the last run's figures.
BenchResult measureBenchmark(BenchHandle& handle, void (*body)(BenchHandle*),
                             const BenchTime& benchtime);

// One run of `body` with N = n, carried out on a task thread of its own
// under the process-wide benchmark lock while the caller waits. The handle's
// figures afterwards are those of this run alone.
void runBenchmarkOnce(BenchHandle& handle, void (*body)(BenchHandle*), std::int64_t n);

}  // namespace runner

#endif  // RUNNER_BENCH_PHASE_MEASUREMENT_H_
