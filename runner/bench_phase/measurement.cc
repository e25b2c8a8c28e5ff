#include "runner/bench_phase/measurement.h"

#include <cxxabi.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "runner/bench_phase/growth_rule.h"
#include "runner/crash/panic.h"
#include "runner/crash/panic_exit.h"
#include "runner/crash/running_now.h"
#include "runner/platform/thread_start.h"
#include "runner/recorders/alloc_counters.h"
#include "runner/text/output.h"
#include "runner/trace/tracer.h"

namespace runner {
namespace {

// Runs never overlap, whoever starts them: the allocation counters are
// process-wide, so a second run would count the first one's allocations.
std::mutex benchmarkLock;
// Runs so far, under benchmarkLock: each run's track sorts after the
// earlier ones', so the runs sit together in the order they ran.
std::int64_t runsStarted = 0;

// "Benchmark-4 N=1000", built only for a trace.
std::string runSpanName(const BenchHandle& handle, const RunLabel& label, std::int64_t n) {
  std::string name(label.displayName.empty() ? handle.name() : label.displayName);
  name += " N=";
  name += std::to_string(n);
  return name;
}

}  // namespace

void runBenchmarkOnce(BenchHandle& handle, void (*body)(BenchHandle*), std::int64_t n,
                      const RunLabel& label) {
  // The body runs on a thread of its own, so that a crash in it ends the
  // process from there, and the main thread does nothing but wait: whatever
  // it allocated meanwhile would be counted too.
  platform::RunnerThread task;
  std::string error;
  const bool started = platform::startThread(
      {"benchmark", "the benchmark task", platform::kCodeUnderTestStack},
      [&handle, &label, body, n] {
        // Enlisting the thread's counters is a one-time cost of a new thread;
        // paid here, it stays out of the timed window.
        platform::enlistAllocCounting();
        std::lock_guard<std::mutex> lock(benchmarkLock);
        handle.N = n;
        trace::setTraceThreadSortIndex(++runsStarted);
        {
          // Allocated before the timer starts, and only for a trace.
          const std::string spanName = trace::tracing() ? runSpanName(handle, label, n) : "";
          // Begins before the timer starts and ends after it stops: the timed
          // window holds no event.
          trace::TraceSpan run(spanName,
                               {{"N", n},
                                {"P", label.processors},
                                {"repetition", static_cast<std::int64_t>(label.repetition)}});
          {
            // The timed window only: the trace's work around it is not the
            // benchmark's.
            const RunningScope running(
                RunningKind::kBenchmark,
                label.displayName.empty() ? handle.name() : label.displayName, n);
            handle.resetTimer();
            handle.startTimer();
            try {
              body(&handle);
            } catch (...) {
              // The thread ending from inside is no C++ exception and goes on.
              if (abi::__cxa_current_exception_type() == nullptr) throw;
              crashWithPanic(Panic::fromCurrentException());
            }
            handle.stopTimer();
          }
          run.endWith(
              {{"ns/op", n > 0 ? static_cast<double>(handle.elapsedNanos()) / static_cast<double>(n)
                               : 0.0}});
        }
      },
      &task, &error);
  if (!started) {
    // There is no measurement to report without it, and the phase has no
    // other way to go on.
    writeErr("testing: " + error + "\n");
    ::_exit(2);
  }
  task.join();
}

BenchResult measureBenchmark(BenchHandle& handle, void (*body)(BenchHandle*),
                             const BenchTime& benchtime, const RunLabel& label) {
  if (benchtime.isCount) {
    runBenchmarkOnce(handle, body, benchtime.count, label);
  } else {
    const std::int64_t target = benchtime.duration.count();
    while (handle.elapsedNanos() < target && handle.N < kMaxBenchIterations) {
      runBenchmarkOnce(handle, body,
                       nextIterationCount(benchtime.duration, handle.N, handle.elapsedNanos()),
                       label);
    }
  }
  return BenchResult{handle.N, handle.elapsedNanos(), handle.allocCount(), handle.allocBytes()};
}

}  // namespace runner
