#include "runner/bench.h"

#include <algorithm>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runner/output.h"
#include "runner/platform/alloc_counters.h"
#include "runner/platform/clock.h"
#include "runner/platform/cpu_info.h"
#include "runner/platform/processors.h"

namespace runner {
namespace {

// Runs never overlap, whoever starts them: the allocation counters are
// process-wide, so a second run would count the first one's allocations.
std::mutex benchmarkLock;

// Set once the header is out, never cleared. Only the main thread runs the
// phase, so a plain flag does.
bool processHeaderPrinted = false;

class ProcessBenchEnvironment final : public BenchEnvironment {
 public:
  std::int64_t nowNanos() override { return platform::monotonicNanos(); }
  Allocs allocs() override {
    const platform::AllocTotals totals = platform::allocTotals();
    return {totals.count, totals.bytes};
  }
  void write(std::string_view text) override { writeOut(text); }
  void setProcessorLimit(int count) override { platform::setProcessorLimit(count); }
};

int decimalDigits(int value) {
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

BenchEnvironment& processBenchEnvironment() {
  static ProcessBenchEnvironment environment;
  return environment;
}

std::int64_t nextIterationCount(std::chrono::nanoseconds target, std::int64_t lastN,
                                std::int64_t lastElapsedNanos) {
  const std::int64_t prev = lastElapsedNanos <= 0 ? 1 : lastElapsedNanos;
  // A target of years times a last N near the cap passes 2^63; 128 bits
  // hold any product of two 64-bit values, and the clamps below bring the
  // result back under 100 * lastN.
  __int128 n = static_cast<__int128>(target.count()) * lastN / prev;
  n += n / 5;
  n = std::min<__int128>(n, static_cast<__int128>(100) * lastN);
  n = std::max<__int128>(n, static_cast<__int128>(lastN) + 1);
  n = std::min<__int128>(n, kMaxBenchIterations);
  return static_cast<std::int64_t>(n);
}

void runBenchmarkOnce(BenchHandle& handle, void (*body)(BenchHandle*), std::int64_t n) {
  // The body runs on a thread of its own, so that a crash in it ends the
  // process from there, and the main thread does nothing but wait: whatever
  // it allocated meanwhile would be counted too.
  std::thread task([&handle, body, n] {
    // Enlisting the thread's counters is a one-time cost of a new thread;
    // paid here, it stays out of the timed window.
    platform::enlistAllocCounting();
    std::lock_guard<std::mutex> lock(benchmarkLock);
    // A collector would run a full collection here, so that a run does not
    // pay for an earlier one's garbage. C++ frees memory as soon as it is
    // released, so there is nothing to collect.
    handle.N = n;
    handle.resetTimer();
    handle.startTimer();
    body(&handle);
    handle.stopTimer();
  });
  task.join();
}

BenchResult measureBenchmark(BenchHandle& handle, void (*body)(BenchHandle*),
                             const BenchTime& benchtime) {
  if (benchtime.isCount) {
    runBenchmarkOnce(handle, body, benchtime.count);
  } else {
    const std::int64_t target = benchtime.duration.count();
    while (handle.elapsedNanos() < target && handle.N < kMaxBenchIterations) {
      runBenchmarkOnce(handle, body,
                       nextIterationCount(benchtime.duration, handle.N, handle.elapsedNanos()));
    }
  }
  return BenchResult{handle.N, handle.elapsedNanos(), handle.allocCount(), handle.allocBytes()};
}

void runSelectedBenchmarks(const BenchSettings& settings,
                           std::span<const BenchmarkRecord> benchmarks,
                           const ElementMatcher& matcher, BenchEnvironment& environment,
                           bool* headerPrinted) {
  int maxProcessors = 1;
  for (int p : settings.processors) maxProcessors = std::max(maxProcessors, p);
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
    if (settings.verbose) {
      printHeaderOnce(settings, environment, headerPrinted);
      environment.write(std::string(record.name) + "\n");
    }
    const int nameRoom = static_cast<int>(record.name.size()) + suffixAllowance + 1;
    if (nameRoom > width) width = nameRoom + 8;

    // The handle lives on this thread's stack, not on the heap. A body may
    // read b->N after each of its calls; with the handle in a heap block
    // that load slowed such a body from 4.3 to 5.4 ns/op, most likely
    // through address aliasing with the list's heap storage.
    std::optional<BenchHandle> handle;
    handle.emplace(record.name, environment);
    runBenchmarkOnce(*handle, record.fn, 1);
    // A pattern deeper than the name selects sub-benchmarks, and a body
    // without any has nothing more to measure.
    if (benchmark.partial) continue;
    if (!settings.verbose) printHeaderOnce(settings, environment, headerPrinted);

    bool first = true;
    for (int processors : settings.processors) {
      for (std::uint64_t i = 0; i < settings.count; ++i) {
        environment.setProcessorLimit(processors);
        const std::string displayName = benchDisplayName(record.name, processors);
        // Written before the measurement, so a watcher sees what is running.
        if (!settings.verbose) environment.write(benchNameColumn(displayName, width));
        if (!first) {
          handle.emplace(record.name, environment);
          runBenchmarkOnce(*handle, record.fn, 1);
        }
        first = false;
        const BenchResult result = measureBenchmark(*handle, record.fn, settings.benchtime);
        std::string line;
        if (settings.verbose) line = benchNameColumn(displayName, width);
        line += benchResultText(result, handle->allocReport() || settings.benchmem);
        line += '\n';
        environment.write(line);
      }
    }
  }
}

BenchPhaseResult runBenchmarkPhase(const RunOptions& options, std::span<const int> processorList,
                                   std::string_view importPath,
                                   std::span<const BenchmarkRecord> benchmarks,
                                   MatchService& matchService) {
  BenchPhaseResult result;
  if (options.bench.empty()) return result;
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
