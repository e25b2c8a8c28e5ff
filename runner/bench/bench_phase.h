#ifndef RUNNER_BENCH_H_
#define RUNNER_BENCH_H_

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "runner/bench_report.h"
#include "runner/element_matcher.h"
#include "runner/match.h"
#include "runner/options.h"
#include "runner/registry.h"

namespace runner {

struct BenchPhaseResult {
  bool ok = true;       // the phase passed (always true with Benchmark)
  int exitStatus = -1;  // >= 0: end the process now with this status; the
                        // message has already been written to standard error
};

// The benchmark phase: measures each benchmark that -test.bench selects, in
// table order, over the processor list and -test.count, and writes the report
// to standard output. Does nothing when options.bench is empty. An element of
// options.bench that does not compile is written to standard error and gives
// exitStatus 1. Runs on the main thread; each run of a body happens on a task
// thread of its own while the main thread waits. Leaves the processor limit
// at the last measurement's count.
BenchPhaseResult runBenchmarkPhase(const RunOptions& options, std::span<const int> processorList,
                                   std::string_view importPath,
                                   std::span<const BenchmarkRecord> benchmarks,
                                   MatchService& matchService);

// What the phase needs from the process: the meter, the report stream and
// the processor limit. The process's own are behind runBenchmarkPhase;
// tests pass fakes.
class BenchEnvironment : public BenchMeter {
 public:
  virtual void write(std::string_view text) = 0;
  virtual void setProcessorLimit(int count) = 0;
};

// The process's own: the monotonic clock, the allocation totals (0 unless
// runner_alloc_hooks is linked in), standard output and the process-wide
// processor limit.
BenchEnvironment& processBenchEnvironment();

struct BenchSettings {
  BenchTime benchtime;
  bool benchmem = false;
  std::uint64_t count = 1;
  bool verbose = false;
  std::span<const int> processors;
  std::string_view importPath;
  std::string_view cpuName;
};

// The phase after its matcher is built: selects, measures and reports.
// `headerPrinted` is the once-per-process header flag; it is read and set.
void runSelectedBenchmarks(const BenchSettings& settings,
                           std::span<const BenchmarkRecord> benchmarks,
                           const ElementMatcher& matcher, BenchEnvironment& environment,
                           bool* headerPrinted);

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

inline constexpr std::int64_t kMaxBenchIterations = 1'000'000'000;

// The N of the next run towards `target`, given the last run's N and
// elapsed nanoseconds: the rate so far predicts the count that takes the
// target, plus a fifth for good measure, grown at least by one and at most
// a hundredfold, and never above kMaxBenchIterations. Exact for every
// input: the prediction is computed in 128 bits, so long targets do not
// overflow.
// REQUIRES: target > 0, lastN >= 1
std::int64_t nextIterationCount(std::chrono::nanoseconds target, std::int64_t lastN,
                                std::int64_t lastElapsedNanos);

}  // namespace runner

#endif  // RUNNER_BENCH_H_
