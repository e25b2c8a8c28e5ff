/*
 * Connects the benchmark phase to the running process by forwarding clock, allocation, output and
 * processor-limit calls straight to the platform and text layers. It keeps no state, so a single
 * shared instance can serve all callers.
 */
#include "runner/bench_phase/bench_environment.h"

#include "runner/platform/clock.h"
#include "runner/platform/processor_limit.h"
#include "runner/recorders/alloc_counters.h"
#include "runner/text/output.h"

namespace runner {
namespace {

class ProcessBenchEnvironment final : public BenchEnvironment {
 public:
  std::int64_t nowNanos() override { return platform::monotonicNanos(); }
  Allocs allocs() override {
    const platform::AllocTotals totals = platform::allocTotals();
    return {totals.count, totals.bytes};
  }
  void write(std::string_view text) override { writeOut(text); }
  void setProcessorLimit(std::int64_t count) override { platform::setProcessorLimit(count); }
};

}  // namespace

BenchEnvironment& processBenchEnvironment() {
  // Built on the first call, then shared: callers get a reference and do not own it.
  static ProcessBenchEnvironment environment;
  return environment;
}

}  // namespace runner
