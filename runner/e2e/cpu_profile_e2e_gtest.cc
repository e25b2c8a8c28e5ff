// The CPU profile through built runners (-test.cpuprofile), decoded by an
// independent reader: examples whose threads spin for known CPU times and
// say what their own clocks measured, the runner's benchmark, and the ways
// a run can end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runner/e2e/e2e_paths.h"
#include "runner/e2e/process_runner.h"
#include "runner/e2e/work_dir.h"
#include "runner/profile/decoded_profile.h"
#include "runner/profile/written_profile.h"

namespace runner::e2e {
namespace {

using profile::DecodedProfile;
using ::testing::IsEmpty;

constexpr std::int64_t kPeriodNanos = 10'000'000;

struct ProfiledRun {
  ProcessResult result;
  DecodedProfile profile;
  bool decoded = false;
  std::string decodeError;
  off_t fileBytes = -1;  // -1: no file
};

// Runs `program` with `args` and -test.cpuprofile in a fresh directory.
ProfiledRun profiledRun(const char* program, std::vector<std::string> args) {
  WorkDir dir;
  const std::string path = dir.at("cpu.prof");
  args.push_back("-test.cpuprofile=" + path);
  ProfiledRun run;
  run.result = runProcess(program, args);
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) run.fileBytes = status.st_size;
  if (run.fileBytes > 0) {
    run.decoded = profile::decodeProfileFile(path, &run.profile, &run.decodeError);
  }
  return run;
}

// Expects a clean pass and a sound profile.
DecodedProfile passingProfiledRun(const char* program, std::vector<std::string> args) {
  ProfiledRun run = profiledRun(program, std::move(args));
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.err;
  EXPECT_TRUE(run.decoded) << run.decodeError;
  EXPECT_THAT(run.profile.problems(), IsEmpty()) << run.profile.text;
  return run.profile;
}

// Samples per thread label whose stack holds, at any depth, a function
// named with `functionPart`.
std::map<std::string, std::int64_t> samplesIn(const DecodedProfile& p,
                                              const std::string& functionPart) {
  std::map<std::string, std::int64_t> counts;
  for (const DecodedProfile::Sample& sample : p.samples) {
    if (profile::sampleIn(p, sample, functionPart, std::numeric_limits<std::size_t>::max())) {
      counts[p.label(sample, "thread")] += sample.values.at(0);
    }
  }
  return counts;
}

// What the cpu busy fixture measured (see its header): each of its
// threads' CPU time by thread id, and the process's CPU time over the
// example.
struct MeasuredCpu {
  std::map<std::int64_t, std::int64_t> threadNanos;
  std::int64_t runNanos = -1;
};

MeasuredCpu measuredCpu(const std::string& err) {
  MeasuredCpu measured;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string what;
    words >> what;
    if (what == "cpu-thread") {
      std::int64_t id = 0, nanos = 0;
      words >> id >> nanos;
      measured.threadNanos[id] = nanos;
    } else if (what == "cpu-run") {
      words >> measured.runNanos;
    }
  }
  return measured;
}

// The profile's CPU time per thread id, and in all.
struct ProfiledCpu {
  std::map<std::int64_t, std::int64_t> threadNanos;
  std::int64_t totalNanos = 0;
};

ProfiledCpu profiledCpu(const DecodedProfile& p) {
  ProfiledCpu cpu;
  for (const DecodedProfile::Sample& sample : p.samples) {
    const std::int64_t nanos = sample.values.at(1);
    cpu.threadNanos[p.numberLabel(sample, "thread_id")] += nanos;
    cpu.totalNanos += nanos;
  }
  return cpu;
}

// How closely the profile follows the CPU time the fixture's threads
// measured with their own clocks (CLOCK_THREAD_CPUTIME_ID).
//
// Each thread has a timer on its own CPU-time clock, armed as the thread
// starts, that expires every 10 ms of its CPU time, the first time at a
// random point of the first 10 ms; every expiry is a sample, and as the
// thread ends it takes the expiries the kernel had not signalled yet. The
// profile thus gives a thread its CPU time rounded to whole periods: under
// one period more or less, and a few microseconds of its start and end
// besides. The bound allows 2 periods, and no run of bad luck comes near
// it: it is a bound, not a likelihood, and neither the machine's load nor
// a sanitizer's slowness moves it, as both count CPU time and not time on
// the clock (on two cores shared with four other busy processes, the
// threads here stay within 9 ms). A thread that was sampled only from the
// profiler's next look at the process (every 100 ms) misses up to 100 ms,
// 10 periods.
constexpr std::int64_t kThreadBoundNanos = 2 * kPeriodNanos;
//
// Each example runs 2.4 s or more of CPU time, so that 2 percentage points
// of it, the goal for a thread's share, is 5 periods or more: above the
// bound above, which the share then meets whatever the sampling's phase.
constexpr double kThreadSharePoints = 2.0;
//
// The total: the sum of the threads' errors, with the runner's own threads
// besides (their CPU time is in the run's and in the profile alike). Two
// or four long threads are off by under a period each, 40 ms at most of
// 2.4 s or more, within 5%. With twenty-one threads the worst case is 21
// periods, but each thread's error is its phase's, independent of the
// others', and zero on average (the random first expiry): their sum has a
// standard deviation under 25 ms, and 5% of 2.5 s (125 ms) is more than
// five of them.
constexpr double kTotalPercent = 5.0;

struct AccuracyCase {
  const char* example;
  std::size_t threads;  // how many threads of its own the fixture reports
};

TEST(CpuProfileE2eTest, EveryThreadIsSampledFromItsStart) {
  const AccuracyCase cases[] = {
      {"Example_BusyTwoThreads", 2},
      {"Example_UnnamedThreads", 4},
      {"Example_ShortThreads", 21},
  };
  for (const AccuracyCase& c : cases) {
    SCOPED_TRACE(c.example);
    ProfiledRun run =
        profiledRun(CPU_BUSY_FIXTURE_PATH, {"-test.run=^" + std::string(c.example) + "$"});
    ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
    ASSERT_TRUE(run.decoded) << run.decodeError;
    EXPECT_THAT(run.profile.problems(), IsEmpty()) << run.profile.text;
    const MeasuredCpu measured = measuredCpu(run.result.err);
    ASSERT_EQ(measured.threadNanos.size(), c.threads) << run.result.err;
    ASSERT_GT(measured.runNanos, 2'400'000'000) << run.result.err;
    const ProfiledCpu profiled = profiledCpu(run.profile);
    for (const auto& [threadId, nanos] : measured.threadNanos) {
      SCOPED_TRACE("thread " + std::to_string(threadId) + ", measured " + std::to_string(nanos));
      const std::int64_t inProfile =
          profiled.threadNanos.count(threadId) != 0 ? profiled.threadNanos.at(threadId) : 0;
      EXPECT_LT(std::abs(inProfile - nanos), kThreadBoundNanos) << inProfile;
      const double points =
          100.0 * static_cast<double>(inProfile - nanos) / static_cast<double>(measured.runNanos);
      EXPECT_LE(std::abs(points), kThreadSharePoints) << inProfile;
    }
    const double totalPercent = 100.0 *
                                static_cast<double>(profiled.totalNanos - measured.runNanos) /
                                static_cast<double>(measured.runNanos);
    EXPECT_LE(std::abs(totalPercent), kTotalPercent)
        << profiled.totalNanos << " in the profile, " << measured.runNanos << " measured";
  }
}

TEST(CpuProfileE2eTest, BusyExampleShowsBothOfItsThreadsWholeStacks) {
  const DecodedProfile p =
      passingProfiledRun(CPU_BUSY_FIXTURE_PATH, {"-test.run=^Example_BusyTwoThreads$"});
  EXPECT_THAT(p.sampleTypeNames(), ::testing::ElementsAre("samples/count", "cpu/nanoseconds"));
  EXPECT_EQ(p.period, kPeriodNanos);
  // 1.25 s of CPU time each, 125 periods; the bound is the one above. Most
  // of it in the busy function: on a loaded machine the kernel signals
  // some of it only as the thread ends, in a sample with no stack.
  const std::map<std::string, std::int64_t> busy = samplesIn(p, "spinOnThreadCpu");
  const std::map<std::string, std::int64_t> all = samplesIn(p, "");
  for (const char* thread : {"busy-first", "busy-second"}) {
    SCOPED_TRACE(thread);
    ASSERT_EQ(all.count(thread), 1u) << p.text;
    EXPECT_GE(all.at(thread), 123) << p.text;
    EXPECT_LE(all.at(thread), 127);
    ASSERT_EQ(busy.count(thread), 1u) << p.text;
    EXPECT_GE(busy.at(thread), 63) << p.text;
  }
  // Each stack is whole: from the interrupted instruction, through the
  // signal frame, out to where the C library started the thread. (The
  // functions between are tail calls and leave no frame.) The exception is
  // what a thread settles as it ends, which has no stack at all.
  for (const DecodedProfile::Sample& sample : p.samples) {
    const std::string thread = p.label(sample, "thread");
    if (thread != "busy-first" && thread != "busy-second") continue;
    if (sample.locationIds.empty()) continue;
    const std::vector<std::string> functions = p.stackFunctions(sample);
    EXPECT_TRUE(std::find(functions.begin(), functions.end(), "start_thread") != functions.end())
        << ::testing::PrintToString(functions);
  }
}

// A fixed number of calls, so a fixed amount of CPU time however loaded the
// machine: 0.3 s for a hundred million in the plain build, about 30
// samples. The sanitizers make each call ten to sixty times slower, so a
// tenth of the calls gives them as much or more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* kBenchTime = "-test.benchtime=10000000x";
#else
constexpr const char* kBenchTime = "-test.benchtime=100000000x";
#endif

TEST(CpuProfileE2eTest, BenchmarkTimeIsInTheLayoutFunction) {
  const DecodedProfile p = passingProfiledRun(
      kRunnerPath, {"-test.run=NONE", "-test.bench=.", kBenchTime, "-test.cpu=1"});
  std::int64_t inBody = 0;
  for (const auto& [thread, count] : samplesIn(p, "sharding::Benchmark")) inBody += count;
  EXPECT_GE(inBody, 10) << p.text;
  EXPECT_FALSE(samplesIn(p, "Shard_r133").empty()) << p.text;
}

// How a run's end leaves the profile. A run that stops early by its own
// rule (status 1 for a bad pattern) leaves it unfinished, as it promises;
// every other end writes what was recorded.
struct EndingCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  bool written;
};

TEST(CpuProfileE2eTest, EveryEndingWritesWhatWasRecorded) {
  const EndingCase cases[] = {
      {"a pass", {"-test.run=^Example_Spin$"}, 0, true},
      {"std::exit(3) in an example", {"-test.run=^Example_SpinThenExit$"}, 3, true},
      {"a fatal signal in an example", {"-test.run=^Example_SpinThenFault$"}, 2, true},
      {"a panic in a benchmark, which skips the wrap-up",
       {"-test.run=NONE", "-test.bench=BenchmarkSpinThenPanic"},
       2,
       true},
      {"a bad benchmark pattern after the examples ran: status 1, no wrap-up",
       {"-test.run=^Example_Spin$", "-test.bench=["},
       1,
       false},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ProfiledRun run = profiledRun(CPU_BUSY_FIXTURE_PATH, c.args);
    EXPECT_EQ(run.result.exitStatus, c.status) << run.result.err;
    if (!c.written) {
      EXPECT_EQ(run.fileBytes, 0);
      continue;
    }
    EXPECT_TRUE(run.decoded) << run.decodeError;
    if (!run.decoded) continue;
    EXPECT_THAT(run.profile.problems(), IsEmpty()) << run.profile.text;
    // 300 ms before the end, 30 periods: 31 at most in the busy function,
    // and one more that the thread's work before it left pending. Fewer on
    // a loaded machine, where the kernel signals an
    // expiry at its tick while the thread runs: what it signals after the
    // spin lands where the thread is by then, and what it has not signalled
    // when the process ends is lost. Most of it, though.
    std::int64_t spun = 0;
    for (const auto& [thread, count] : samplesIn(run.profile, "spinOnThreadCpu")) spun += count;
    EXPECT_GE(spun, 15) << run.profile.text;
    EXPECT_LE(spun, 32);
  }
}

}  // namespace
}  // namespace runner::e2e
