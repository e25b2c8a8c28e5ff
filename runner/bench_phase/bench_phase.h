#ifndef RUNNER_BENCH_PHASE_BENCH_PHASE_H_
#define RUNNER_BENCH_PHASE_BENCH_PHASE_H_

// The benchmark phase: selects the benchmarks that -test.bench names,
// measures each over the processor list and -test.count, and writes the
// report.

#include <cstdint>
#include <span>
#include <string_view>

#include "runner/bench_phase/bench_environment.h"
#include "runner/bench_phase/benchmark_record.h"
#include "runner/cli/run_options.h"
#include "runner/match/element_matcher.h"
#include "runner/match/match_service.h"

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
BenchPhaseResult runBenchmarkPhase(const RunOptions& options,
                                   std::span<const std::int64_t> processorList,
                                   std::string_view importPath,
                                   std::span<const BenchmarkRecord> benchmarks,
                                   MatchService& matchService);

struct BenchSettings {
  BenchTime benchtime;
  bool benchmem = false;
  std::uint64_t count = 1;
  bool verbose = false;
  std::span<const std::int64_t> processors;
  std::string_view importPath;
  std::string_view cpuName;
};

// The phase after its matcher is built: selects, measures and reports.
// `headerPrinted` is the once-per-process header flag; it is read and set.
void runSelectedBenchmarks(const BenchSettings& settings,
                           std::span<const BenchmarkRecord> benchmarks,
                           const ElementMatcher& matcher, BenchEnvironment& environment,
                           bool* headerPrinted);

}  // namespace runner

#endif  // RUNNER_BENCH_PHASE_BENCH_PHASE_H_
