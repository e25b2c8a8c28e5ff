#include "runner/bench_phase/bench_phase.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "runner/bench_phase/bench_report.h"
#include "runner/bench_phase/measurement.h"
#include "runner/platform/cpu_info.h"
#include "runner/text/output.h"
#include "runner/trace/tracer.h"

namespace runner {
namespace {

// Set once the header is out, never cleared. Only the main thread runs the
// phase, so a plain flag does.
bool processHeaderPrinted = false;

int decimalDigits(std::int64_t value) {
  int digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// Prints the header unless some benchmark already did in this process.
void printHeaderOnce(const BenchSettings& settings, BenchEnvironment& environment,
                     bool* headerPrinted) {
  if (*headerPrinted) return;
  *headerPrinted = true;
  environment.write(benchHeader(settings.importPath, settings.cpuName));
}

struct SelectedBenchmark {
  const BenchmarkRecord* record;
  bool partial;
};

}  // namespace

void runSelectedBenchmarks(const BenchSettings& settings,
                           std::span<const BenchmarkRecord> benchmarks,
                           const ElementMatcher& matcher, BenchEnvironment& environment,
                           bool* headerPrinted) {
  std::int64_t maxProcessors = 1;
  for (const std::int64_t p : settings.processors) maxProcessors = std::max(maxProcessors, p);
  // Room for the "-P" that a display name may carry.
  const int suffixAllowance = maxProcessors == 1 ? 0 : 1 + decimalDigits(maxProcessors);

  std::vector<SelectedBenchmark> selected;
  int width = 0;
  for (const BenchmarkRecord& record : benchmarks) {
    const ElementMatcher::Check check = matcher.check(record.name);
    if (!check.accepted) continue;
    selected.push_back({&record, check.partial});
    const int length = static_cast<int>(benchDisplayName(record.name, maxProcessors).size());
    width = std::max(width, length + suffixAllowance + 1);
  }

  for (const SelectedBenchmark& benchmark : selected) {
    const BenchmarkRecord& record = *benchmark.record;
    trace::TraceSpan span(record.name);
    if (settings.verbose) {
      printHeaderOnce(settings, environment, headerPrinted);
      environment.write(std::string(record.name) + "\n");
    }

    // The handle lives on this thread's stack, not on the heap: with the
    // handle in a heap block, a body that reads b->N inside its loop slowed
    // from 4.3 to 5.4 ns/op, most likely through address aliasing with the
    // list's heap storage.
    std::optional<BenchHandle> handle;
    handle.emplace(record.name, environment);
    runBenchmarkOnce(*handle, record.fn, 1);
    // A pattern deeper than the name selects sub-benchmarks, and a body
    // without any has nothing more to measure.
    if (benchmark.partial) continue;
    if (!settings.verbose) printHeaderOnce(settings, environment, headerPrinted);

    bool first = true;
    for (const std::int64_t processors : settings.processors) {
      for (std::uint64_t i = 0; i < settings.count; ++i) {
        environment.setProcessorLimit(processors);
        const std::string displayName = benchDisplayName(record.name, processors);
        // Written before the measurement, so a watcher sees what is running.
        if (!settings.verbose) environment.write(benchNameColumn(displayName, width));
        const RunLabel label = {displayName, processors, i + 1};
        if (!first) {
          handle.emplace(record.name, environment);
          runBenchmarkOnce(*handle, record.fn, 1, label);
        }
        first = false;
        const BenchResult result = measureBenchmark(*handle, record.fn, settings.benchtime, label);
        std::string line;
        if (settings.verbose) line = benchNameColumn(displayName, width);
        line += benchResultText(result, handle->allocReport() || settings.benchmem);
        line += '\n';
        environment.write(line);
      }
    }
  }
}

BenchPhaseResult runBenchmarkPhase(const RunOptions& options,
                                   std::span<const std::int64_t> processorList,
                                   std::string_view importPath,
                                   std::span<const BenchmarkRecord> benchmarks,
                                   MatchService& matchService) {
  BenchPhaseResult result;
  if (options.bench.empty()) return result;
  trace::TraceSpan phase("benchmark phase");
  ElementMatcher matcher;
  std::string message;
  if (!ElementMatcher::build(options.bench, "-test.bench", matchService, &matcher, &message)) {
    writeErr(message);
    result.ok = false;
    result.exitStatus = 1;
    return result;
  }
  BenchSettings settings;
  settings.benchtime = options.benchtime;
  settings.benchmem = options.benchmem;
  settings.count = options.count;
  settings.verbose = options.v;
  settings.processors = processorList;
  settings.importPath = importPath;
  settings.cpuName = platform::processorName();
  runSelectedBenchmarks(settings, benchmarks, matcher, processBenchEnvironment(),
                        &processHeaderPrinted);
  return result;
}

}  // namespace runner
