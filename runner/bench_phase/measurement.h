#ifndef RUNNER_BENCH_PHASE_MEASUREMENT_H_
#define RUNNER_BENCH_PHASE_MEASUREMENT_H_

// The measurement loop: runs of a benchmark body on a task thread of their
// own, repeated with a growing N until one takes the target time.

#include <cstdint>
#include <string_view>

#include "runner/bench_phase/bench_handle.h"
#include "runner/bench_phase/bench_report.h"
#include "runner/cli/run_options.h"

namespace runner {

// Which measurement a run belongs to, for the trace: the name as the report
// line shows it ("Benchmark-4"; empty: the handle's name), the processor
// count (0 when none is set yet) and the repetition of -test.count, from 1
// (0 for the trial run that comes before them).
struct RunLabel {
  std::string_view displayName;
  std::int64_t processors = 0;
  std::uint64_t repetition = 0;
};

// One measurement of `body` from a handle that has had its trial run: a
// fixed count gives one more run with N = the count; a target duration
// gives runs of growing N until one takes the target or N reaches
// kMaxBenchIterations. Returns the last run's figures.
BenchResult measureBenchmark(BenchHandle& handle, void (*body)(BenchHandle*),
                             const BenchTime& benchtime, const RunLabel& label = {});

// One run of `body` with N = n, carried out on a task thread of its own
// under the process-wide benchmark lock while the caller waits. The handle's
// figures afterwards are those of this run alone. In a trace the run is a
// span named for the label and N ("Benchmark-4 N=1000"), with N, P, the
// repetition and the measured ns/op in its arguments, on a track of its own
// that sorts after the earlier runs'.
void runBenchmarkOnce(BenchHandle& handle, void (*body)(BenchHandle*), std::int64_t n,
                      const RunLabel& label = {});

}  // namespace runner

#endif  // RUNNER_BENCH_PHASE_MEASUREMENT_H_
