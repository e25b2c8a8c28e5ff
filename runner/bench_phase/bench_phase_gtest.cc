/*
 * Drives measurement and the whole benchmark phase against an environment in which time and
 * allocation counts move only by known amounts, so results can be compared exactly. Fake bodies
 * advance the environment through a global pointer that the fixture sets before each test and
 * clears after it. The measurement tests look at the sequence of iteration counts, while the phase
 * tests compare the full output and the order of body runs, writes and processor-limit changes.
 * Two tests stand apart: one checks that concurrent callers are run one at a time, the other
 * measures a real body with the process's own clock and counters.
 */
#include "runner/bench_phase/bench_phase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "runner/bench_phase/measurement.h"
#include "runner/text/str_format.h"
#include "storage/sharding/sharding_test.h"

namespace runner {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// A clock and counters that only the fake bodies move, so every figure of a
// run is known in advance. Writes and processor limits move them by large
// amounts as well: harness work that leaked into a timed window would show.
class FakeEnvironment : public BenchEnvironment {
 public:
  std::int64_t nowNanos() override { return now; }
  Allocs allocs() override { return counters; }
  void write(std::string_view text) override {
    out += text;
    events.push_back("write " + std::string(text));
    disturb();
  }
  void setProcessorLimit(std::int64_t count) override {
    events.push_back("limit " + std::to_string(count));
    disturb();
  }

  // The amounts dwarf what a body costs: 1000 seconds against targets of one second, and 1000
  // allocations and 1,000,000 bytes against the default 2 and 64.
  void disturb() {
    now += 1'000'000'000'000;
    counters.count += 1000;
    counters.bytes += 1'000'000;
  }

  // What one execution of a fake body costs.
  std::int64_t nsPerOp = 100;
  // Charged once per execution whatever N is, unlike nsPerOp, which is multiplied by N.
  std::int64_t setupNanos = 0;
  std::uint64_t allocsPerExecution = 2;
  std::uint64_t bytesPerExecution = 64;

  std::int64_t now = 0;
  Allocs counters;
  std::string out;
  // Bodies, writes and limit changes share one log, which is what lets a test check their order
  // relative to each other; `out` holds the written text alone.
  std::vector<std::string> events;
  std::vector<std::thread::id> bodyThreads;
};

// The fake bodies reach the environment through this; the task thread that
// runs them is joined before the test reads anything back.
FakeEnvironment* fake = nullptr;

// Time grows with N but allocations do not: with the defaults, N = 3 moves the clock by 300 ns and
// the counters by 2 allocations and 64 bytes.
void executeFake(BenchHandle* b) {
  fake->events.push_back("body " + std::to_string(b->N));
  fake->bodyThreads.push_back(std::this_thread::get_id());
  fake->now += fake->setupNanos + fake->nsPerOp * b->N;
  fake->counters.count += fake->allocsPerExecution;
  fake->counters.bytes += fake->bytesPerExecution;
}

void fakeBody(BenchHandle* b) {
  b->enableAllocReport();
  executeFake(b);
}

void fakeBodyWithoutAllocReport(BenchHandle* b) { executeFake(b); }

class BenchFakeTest : public ::testing::Test {
 protected:
  // The fixture is constructed anew for each test, so the pointer has to be set again to that
  // test's own environment before a body runs.
  void SetUp() override { fake = &env_; }
  void TearDown() override { fake = nullptr; }

  std::vector<std::string> bodyEvents() const {
    std::vector<std::string> runs;
    for (const std::string& e : env_.events) {
      // rfind with position 0 can match only at the start of the string, so this is a prefix test.
      if (e.rfind("body ", 0) == 0) runs.push_back(e);
    }
    return runs;
  }

  // Trial run, then the measurement, as the phase does it.
  BenchResult measure(const BenchTime& benchtime, void (*body)(BenchHandle*) = fakeBody) {
    // Both calls need the same handle, because the measurement starts from the figures that the
    // trial run left in it.
    BenchHandle handle("Fake", env_);
    runBenchmarkOnce(handle, body, 1);
    return measureBenchmark(handle, body, benchtime);
  }

  FakeEnvironment env_;
};

BenchTime duration(nanoseconds d) { return BenchTime{false, 0, d}; }
// With the flag set the count decides and the one-second duration plays no part; `duration` above
// is the reverse.
BenchTime count(std::int64_t c) { return BenchTime{true, c, seconds(1)}; }

// While a run is far too short, the next has 100 times its iterations. At 1,000,000 iterations the
// run takes 0.1 s, so 10,000,000 would fill the second; the last run has 1.2 times that,
// 12,000,000, and lasts 1.2 s.
TEST_F(BenchFakeTest, DurationGrowsUntilTheTargetIsReached) {
  const BenchResult r = measure(duration(seconds(1)));
  EXPECT_EQ(bodyEvents(), (std::vector<std::string>{"body 1", "body 100", "body 10000",
                                                    "body 1000000", "body 12000000"}));
  EXPECT_EQ(r.iterations, 12'000'000);
  EXPECT_EQ(r.elapsedNanos, 1'200'000'000);
  // The last run's own figures, not a sum over runs.
  EXPECT_EQ(r.allocCount, 2u);
  EXPECT_EQ(r.allocBytes, 64u);
}

// One iteration takes 2 s, which already meets the 1 s target, so the trial's figures are returned
// and the body is not run again.
TEST_F(BenchFakeTest, TrialRunThatTakesTheTargetIsTheResult) {
  env_.nsPerOp = 2'000'000'000;
  const BenchResult r = measure(duration(seconds(1)));
  EXPECT_EQ(bodyEvents(), (std::vector<std::string>{"body 1"}));
  EXPECT_EQ(r.iterations, 1);
  EXPECT_EQ(r.elapsedNanos, 2'000'000'000);
}

// One nanosecond short is still short. The estimate for a full second is barely more than one
// iteration, yet the count must grow, so the next run has 2.
TEST_F(BenchFakeTest, TimeJustBelowTheTargetRunsAgain) {
  env_.nsPerOp = 999'999'999;
  const BenchResult r = measure(duration(seconds(1)));
  EXPECT_EQ(bodyEvents(), (std::vector<std::string>{"body 1", "body 2"}));
  EXPECT_EQ(r.iterations, 2);
}

// A body that takes no time can't reach any target, so the iteration cap is what ends the loop.
// The last step is from 100,000,000 to 1,000,000,000, ten times rather than a hundred, because the
// cap cuts it.
TEST_F(BenchFakeTest, DurationStopsAtABillionIterationsWhateverTheTime) {
  env_.nsPerOp = 0;
  const BenchResult r = measure(duration(seconds(1)));
  EXPECT_EQ(bodyEvents(),
            (std::vector<std::string>{"body 1", "body 100", "body 10000", "body 1000000",
                                      "body 100000000", "body 1000000000"}));
  EXPECT_EQ(r.iterations, 1'000'000'000);
  EXPECT_EQ(r.elapsedNanos, 0);
}

TEST_F(BenchFakeTest, SetupTimeCountsInTheWindow) {
  // The body's setup is timed with its loop, so it slows the growth and the
  // result carries it.
  env_.nsPerOp = 100'000'000;
  env_.setupNanos = 300'000'000;
  const BenchResult r = measure(duration(seconds(1)));
  // The runs take 400, 500, 700, 900 and 1000 ms. After 4 iterations in 700 ms the estimate for
  // one second is 5, and a fifth more makes 6; after 6 in 900 ms it is 6, which gives 7. The last
  // run hits the target exactly, and that is enough to stop.
  EXPECT_EQ(bodyEvents(),
            (std::vector<std::string>{"body 1", "body 2", "body 4", "body 6", "body 7"}));
  EXPECT_EQ(r.iterations, 7);
  EXPECT_EQ(r.elapsedNanos, 1'000'000'000);
}

TEST_F(BenchFakeTest, CountRunsExactlyOnceMoreWithTheCount) {
  // A count of 1 still gets its own run after the trial. 3,000,000,000 is above both the 32-bit
  // range and the billion-iteration cap of duration mode, so it shows that neither limits an
  // explicit count.
  for (std::int64_t c : {std::int64_t{1}, std::int64_t{5}, std::int64_t{3'000'000'000}}) {
    SCOPED_TRACE(c);
    env_.events.clear();
    const BenchResult r = measure(count(c));
    EXPECT_EQ(bodyEvents(), (std::vector<std::string>{"body 1", "body " + std::to_string(c)}));
    EXPECT_EQ(r.iterations, c);
    EXPECT_EQ(r.elapsedNanos, 100 * c);
    EXPECT_EQ(r.allocCount, 2u);
    EXPECT_EQ(r.allocBytes, 64u);
  }
}

TEST_F(BenchFakeTest, BodiesRunOnATaskThread) {
  measure(count(3));
  // Two executions are expected, the trial and the measured run. Without this check an empty list
  // would let the loop below pass.
  ASSERT_EQ(env_.bodyThreads.size(), 2u);
  for (std::thread::id id : env_.bodyThreads) EXPECT_NE(id, std::this_thread::get_id());
}

// The phase with a fake environment and a real element matcher.
class BenchPhaseFakeTest : public BenchFakeTest {
 protected:
  static constexpr std::string_view kHeader =
      "goos: linux\ngoarch: amd64\npkg: example.com/storage/sharding\ncpu: Fake CPU @ 1.00GHz\n";

  void run(std::string_view pattern, std::span<const BenchmarkRecord> table) {
    MatchService service;
    ElementMatcher matcher;
    std::string message;
    // A failed ASSERT returns from this helper only, not from the test that called it.
    ASSERT_TRUE(ElementMatcher::build(pattern, "-test.bench", service, &matcher, &message))
        << message;
    // The settings hold a span over this vector. Tests assign a new list before calling run, which
    // may move its storage, so the span is taken here, at the last moment.
    settings_.processors = processors_;
    runSelectedBenchmarks(settings_, table, matcher, env_, &headerPrinted_);
  }

  // Expected text for a body with the default allocations. The divisions truncate as the report's
  // do: n = 3 gives 64 / 3 = 21 B/op and 2 / 3 = 0 allocs/op. `name` must bring its own padding
  // and tab, or be empty where the name column was written separately.
  static std::string result(std::string_view name, std::int64_t n, double nsPerOp = 100) {
    return std::string(name) + strFormat("%8lld\t", static_cast<long long>(n)) +
           formatNsPerOp(nsPerOp) +
           strFormat("\t%8lld B/op\t%8lld allocs/op\n", static_cast<long long>(64 / n),
                     static_cast<long long>(2 / n));
  }

  BenchSettings settings_{
      count(1), false, 1, false, {}, "example.com/storage/sharding", "Fake CPU @ 1.00GHz"};
  std::vector<std::int64_t> processors_{1};
  bool headerPrinted_ = false;
};

const BenchmarkRecord kOneBenchmark[] = {{"Benchmark", fakeBody}};

// The first "body 1" is the trial, which runs before anything is written; the second is the
// measurement. The name column is out before it starts, so the figures arrive as a separate write.
// The width is 9 for the name plus 1, as a lone processor count of 1 needs no room for a suffix.
TEST_F(BenchPhaseFakeTest, NameColumnBeforeTheMeasurement) {
  run("Bench", kOneBenchmark);
  EXPECT_EQ(env_.out, std::string(kHeader) + result("Benchmark \t", 1));
  EXPECT_EQ(env_.events, (std::vector<std::string>{
                             "body 1",
                             "write " + std::string(kHeader),
                             "limit 1",
                             "write Benchmark \t",
                             "body 1",
                             "write " + result("", 1),
                         }));
  EXPECT_TRUE(headerPrinted_);
}

// In verbose mode the header and the bare name come before the trial, and the name column is held
// back and written in one piece with the figures.
TEST_F(BenchPhaseFakeTest, VerboseNamesFirstAndWritesTheColumnAfter) {
  settings_.verbose = true;
  run("", kOneBenchmark);
  EXPECT_EQ(env_.events, (std::vector<std::string>{
                             "write " + std::string(kHeader),
                             "write Benchmark\n",
                             "body 1",
                             "limit 1",
                             "body 1",
                             "write " + result("Benchmark \t", 1),
                         }));
}

// The largest count is 4, so the width is 11 for "Benchmark-4", plus 2 for the suffix allowance,
// plus 1, which makes 14 for all rows, including those without a suffix.
TEST_F(BenchPhaseFakeTest, ProcessorListAndCount) {
  settings_.count = 2;
  settings_.benchtime = count(3);
  processors_ = {1, 2, 4};
  run("Benchmark", kOneBenchmark);
  std::string want(kHeader);
  for (const char* name : {"Benchmark     \t", "Benchmark     \t", "Benchmark-2   \t",
                           "Benchmark-2   \t", "Benchmark-4   \t", "Benchmark-4   \t"}) {
    want += result(name, 3);
  }
  EXPECT_EQ(env_.out, want);
  std::vector<std::string> limits;
  for (const std::string& e : env_.events) {
    if (e.rfind("limit ", 0) == 0) limits.push_back(e);
  }
  // The limit is set before each measurement, even when it repeats the previous value.
  EXPECT_EQ(limits, (std::vector<std::string>{"limit 1", "limit 1", "limit 2", "limit 2", "limit 4",
                                              "limit 4"}));
  // One trial run in all for the first measurement, a fresh one for each of
  // the others.
  std::vector<std::string> wantRuns;
  for (int i = 0; i < 6; ++i) {
    wantRuns.push_back("body 1");
    wantRuns.push_back("body 3");
  }
  EXPECT_EQ(bodyEvents(), wantRuns);
}

// The largest count stands first here, so a width taken from the last entry would fail. It is 12
// for "Benchmark-12", plus 3 for the allowance, plus 1, which makes 16.
TEST_F(BenchPhaseFakeTest, WidthFollowsTheLargestProcessorCount) {
  processors_ = {12, 1};
  run("", kOneBenchmark);
  EXPECT_EQ(env_.out, std::string(kHeader) + result("Benchmark-12    \t", 1) +
                          result("Benchmark       \t", 1));
}

// The largest count there is names the benchmark and sets the limit like
// any other: the name column widens by its digits.
TEST_F(BenchPhaseFakeTest, LargestSignedCountIsUsedAsGiven) {
  processors_ = {INT64_MAX};
  run("", kOneBenchmark);
  const std::string name = "Benchmark-9223372036854775807";
  EXPECT_EQ(env_.out,
            std::string(kHeader) + result(name + std::string(50 - name.size(), ' ') + "\t", 1));
  EXPECT_EQ(std::count(env_.events.begin(), env_.events.end(), "limit 9223372036854775807"), 1);
}

// The trial and the header come before the loop over counts, so they happen even though that loop
// has no passes.
TEST_F(BenchPhaseFakeTest, CountZeroPrintsTheHeaderOnly) {
  settings_.count = 0;
  run("", kOneBenchmark);
  EXPECT_EQ(env_.out, kHeader);
  EXPECT_EQ(bodyEvents(), (std::vector<std::string>{"body 1"}));
}

TEST_F(BenchPhaseFakeTest, CountZeroVerbose) {
  settings_.count = 0;
  settings_.verbose = true;
  run("", kOneBenchmark);
  EXPECT_EQ(env_.out, std::string(kHeader) + "Benchmark\n");
}

// The pattern has one level more than the name, so the match is partial: the body runs once, then
// the phase moves on before it would print the header.
TEST_F(BenchPhaseFakeTest, PartialMatchRunsTheTrialOnly) {
  run("Benchmark/x", kOneBenchmark);
  EXPECT_EQ(env_.out, "");
  EXPECT_EQ(bodyEvents(), (std::vector<std::string>{"body 1"}));
  EXPECT_FALSE(headerPrinted_);
}

// Verbose mode prints the header and the name ahead of the trial, so they appear even though no
// measurement follows.
TEST_F(BenchPhaseFakeTest, PartialMatchVerbose) {
  settings_.verbose = true;
  run("Benchmark/x", kOneBenchmark);
  EXPECT_EQ(env_.out, std::string(kHeader) + "Benchmark\n");
  EXPECT_EQ(bodyEvents(), (std::vector<std::string>{"body 1"}));
}

// A benchmark that isn't selected doesn't even get a trial run.
TEST_F(BenchPhaseFakeTest, NothingSelectedPrintsNothing) {
  run("NONE", kOneBenchmark);
  EXPECT_EQ(env_.out, "");
  EXPECT_TRUE(env_.events.empty());
  EXPECT_FALSE(headerPrinted_);
}

TEST_F(BenchPhaseFakeTest, HeaderOncePerProcess) {
  headerPrinted_ = true;
  run("", kOneBenchmark);
  EXPECT_EQ(env_.out, result("Benchmark \t", 1));
}

TEST_F(BenchPhaseFakeTest, HeaderLeavesOutEmptyLines) {
  settings_.importPath = "";
  settings_.cpuName = "";
  run("", kOneBenchmark);
  EXPECT_EQ(env_.out, "goos: linux\ngoarch: amd64\n" + result("Benchmark \t", 1));
}

const BenchmarkRecord kSeveral[] = {
    {"BenchmarkA", fakeBody},
    {"BenchmarkLongerName", fakeBodyWithoutAllocReport},
    {"BenchmarkB", fakeBody},
};

// The unselected long name must not widen the column: the width is 10 for "BenchmarkA" plus 1.
TEST_F(BenchPhaseFakeTest, WidthComesFromTheSelectedRowsOnly) {
  run("Benchmark[AB]", kSeveral);
  EXPECT_EQ(env_.out,
            std::string(kHeader) + result("BenchmarkA \t", 1) + result("BenchmarkB \t", 1));
}

// The longest name has 19 characters, so all rows are padded to 20. The middle row also shows that
// the request for allocation columns doesn't carry over from the benchmark before it, since each
// has a new handle.
TEST_F(BenchPhaseFakeTest, SeveralBenchmarksShareOneHeaderAndWidth) {
  settings_.benchtime = count(2);
  run("", kSeveral);
  const std::string noAllocs =
      std::string("BenchmarkLongerName \t") + "       2\t" + formatNsPerOp(100) + "\n";
  EXPECT_EQ(env_.out, std::string(kHeader) + result("BenchmarkA          \t", 2) + noAllocs +
                          result("BenchmarkB          \t", 2));
}

TEST_F(BenchPhaseFakeTest, BenchmemTurnsOnTheAllocColumns) {
  settings_.benchmem = true;
  const BenchmarkRecord table[] = {{"BenchmarkQuiet", fakeBodyWithoutAllocReport}};
  run("", table);
  EXPECT_EQ(env_.out, std::string(kHeader) + result("BenchmarkQuiet \t", 1));
}

// Allocation figures are still printed when the time per operation is exactly 0.
TEST_F(BenchPhaseFakeTest, ZeroTimeLeavesOutTheTimeColumn) {
  env_.nsPerOp = 0;
  run("", kOneBenchmark);
  EXPECT_EQ(env_.out,
            std::string(kHeader) + "Benchmark \t       1\t      64 B/op\t       2 allocs/op\n");
}

// Concurrent callers still get one run at a time.
std::atomic<int> active{0};
std::atomic<int> maxActive{0};

void overlapProbe(BenchHandle*) {
  const int now = active.fetch_add(1) + 1;
  int seen = maxActive.load();
  // Raises the maximum to `now` unless another thread has already stored something at least as
  // large. A failed exchange reloads `seen`, so the condition is tested against the current value.
  while (now > seen && !maxActive.compare_exchange_weak(seen, now)) {
  }
  // A sleep, not a loop of yields: on a loaded machine each yield can give
  // away a whole time slice, and the test would take minutes.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  active.fetch_sub(1);
}

TEST(BenchLockTest, RunsNeverOverlap) {
  FakeEnvironment env;
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&env] {
      for (int i = 0; i < 20; ++i) {
        // Each run has a handle of its own because a handle may not be shared between threads;
        // only the environment is common to the four callers.
        BenchHandle handle("Probe", env);
        runBenchmarkOnce(handle, overlapProbe, 1);
      }
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(maxActive.load(), 1);
}

// The real body with the counting allocator: the vector's storage (three
// views, 48 bytes) and the box that globalSink puts the view in (16 bytes)
// are the body's only allocations, whatever N is.
struct RealBodyCase {
  // The expected figures are 64 bytes and 2 allocations divided by n with truncation: n = 3 gives
  // 21 and 0, n = 64 still gives 1 byte, and n = 65 gives 0.
  std::int64_t n;
  std::int64_t bytesPerOp;
  std::int64_t allocsPerOp;
};

const RealBodyCase kRealBodyCases[] = {
    {1, 64, 2}, {2, 32, 1}, {3, 21, 0}, {64, 1, 0}, {65, 0, 0}, {1'000'000, 0, 0},
};

TEST(RealBenchmarkTest, AllocationsPerCall) {
  for (const RealBodyCase& c : kRealBodyCases) {
    SCOPED_TRACE(c.n);
    BenchHandle handle("Benchmark", processBenchEnvironment());
    runBenchmarkOnce(handle, sharding::Benchmark, c.n);
    // Assembled by hand from a single run with a fixed count, as measureBenchmark would choose
    // further counts itself.
    const BenchResult r{handle.N, handle.elapsedNanos(), handle.allocCount(), handle.allocBytes()};
    EXPECT_TRUE(handle.allocReport());
    EXPECT_EQ(r.allocCount, 2u);
    EXPECT_EQ(r.allocBytes, 64u);
    EXPECT_EQ(r.bytesPerOp(), c.bytesPerOp);
    EXPECT_EQ(r.allocsPerOp(), c.allocsPerOp);
    // Real time varies from run to run, so only its sign can be checked.
    EXPECT_GT(r.elapsedNanos, 0);
    EXPECT_EQ(std::any_cast<std::string_view>(sharding::globalSink), "efg");
  }
}

}  // namespace
}  // namespace runner
