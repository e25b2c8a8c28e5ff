/*
 * Checks that a scope publishes what runs in the process-wide record and withdraws it when
 * destroyed, and that the one-line description words each kind and rounds its time, using
 * hand-built values that bypass the record.
 */
#include "runner/crash/running_now.h"

#include <gtest/gtest.h>

#include "runner/platform/clock.h"
#include "runner/platform/thread_identity.h"

namespace runner {
namespace {

TEST(RunningNowTest, ScopeSetsAndClearsTheRecord) {
  EXPECT_FALSE(runningNow().running);
  {
    // Read before the scope takes its own start time, so on a monotonic clock the recorded start
    // can't be smaller.
    const std::int64_t before = platform::monotonicNanos();
    const RunningScope scope(RunningKind::kBenchmark, "BenchmarkX", 1000);
    const RunningNow now = runningNow();
    EXPECT_TRUE(now.running);
    EXPECT_EQ(now.kind, RunningKind::kBenchmark);
    EXPECT_EQ(now.name, "BenchmarkX");
    EXPECT_EQ(now.n, 1000);
    EXPECT_EQ(now.threadId, platform::currentThreadId());
    EXPECT_GE(now.startNanos, before);
  }
  EXPECT_FALSE(runningNow().running);
  // The destructor clears only the running flag and leaves the old name in the record, so the
  // empty line rests on that flag.
  EXPECT_EQ(describeRunning(runningNow(), platform::monotonicNanos()), "");
}

TEST(RunningNowTest, DescriptionTable) {
  constexpr std::int64_t kStart = 5'000'000'000;
  const struct {
    RunningKind kind;
    const char* name;
    std::int64_t n;
    // Added to kStart to give the clock reading: 301'400'000 makes it 5'301'400'000, and the 301.4
    // ms in between round to 301ms.
    std::int64_t elapsedNanos;
    const char* line;
  } cases[] = {
      {RunningKind::kExample, "Example_Sleep", 0, 301'400'000,
       "running example Example_Sleep for 301ms"},
      {RunningKind::kBenchmark, "Benchmark", 1000, 1'200'000'000,
       "running benchmark Benchmark with N=1000 for 1.2s"},
      {RunningKind::kPlainCheck, "CheckX", 0, 90'000'000'000,
       "running plain check CheckX for 1m30s"},
      // Under a millisecond rounds to nothing; a clock read before the start
      // counts as no time.
      {RunningKind::kExample, "Example_Fast", 0, 400'000, "running example Example_Fast for 0s"},
      {RunningKind::kExample, "Example_Fast", 0, -5, "running example Example_Fast for 0s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RunningNow now;
    now.running = true;
    now.kind = c.kind;
    now.name = c.name;
    now.n = c.n;
    now.startNanos = kStart;
    EXPECT_EQ(describeRunning(now, kStart + c.elapsedNanos), c.line);
  }
}

}  // namespace
}  // namespace runner
