// The labels of the profiles through built runners, read back by an
// independent reader: a profile cut by `running` to one example, plain
// check or benchmark run holds that one's samples only, and the
// profilers' own threads and work are in no profile.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <set>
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

constexpr const char* kLabelsFixturePath = LABELS_FIXTURE_PATH;
constexpr const char* kProfileFixturePath = PROFILE_FIXTURE_PATH;
constexpr std::size_t kAnyDepth = std::numeric_limits<std::size_t>::max();

// Runs `program` with `args` in a fresh directory, expects a clean pass,
// and returns the decoded profiles named in `files`.
std::map<std::string, DecodedProfile> profiledRun(const char* program,
                                                  const std::vector<std::string>& args,
                                                  const std::vector<std::string>& files) {
  WorkDir dir;
  ProcessOptions options;
  options.workingDirectory = dir.path();
  const ProcessResult result = runProcess(program, args, options);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::map<std::string, DecodedProfile> profiles;
  for (const std::string& file : files) {
    std::string error;
    EXPECT_TRUE(profile::decodeProfileFile(dir.at(file), &profiles[file], &error)) << error;
    EXPECT_THAT(profiles[file].problems(), IsEmpty()) << profiles[file].text;
  }
  return profiles;
}

bool inAny(const DecodedProfile& p, const DecodedProfile::Sample& sample,
           const std::vector<std::string>& functions) {
  for (const std::string& function : functions) {
    if (profile::sampleIn(p, sample, function, kAnyDepth)) return true;
  }
  return false;
}

// What the fixture runs, by the label its samples carry, with the
// functions its code is in and the objects it allocates at rate 1.
struct Running {
  std::string label;
  std::vector<std::string> code;
  std::string allocatingFunction;
  std::int64_t objects;
};

// An example's own code, its thread's, and the runner's capture and check
// of its output, which run under its name too.
const std::vector<std::string> kExampleCode = {"Example_Labels", "allocateOnExampleThread",
                                               "runOneExample::{lambda}"};

// The timer a benchmark run starts and stops around its body, under its
// name too.
const std::string kTimer = "runner::BenchHandle::";

// With -test.cpu=1,2 the plain check runs twice. With -test.benchtime=10x
// each benchmark measurement is a trial run of N=1 and a run of N=10, each
// iteration allocating one object.
const std::vector<Running> kFixtureRuns = {
    {"CheckLabels", {"CheckLabels"}, "allocateInCheck", 2 * 3},
    {"Example_Labels", kExampleCode, "allocateInExample", 5},
    {"Example_Labels", kExampleCode, "allocateOnExampleThread", 4},
    {"BenchmarkSpinA", {"BenchmarkSpinA", kTimer}, "allocateInSpinA", 11},
    {"BenchmarkSpinA-2", {"BenchmarkSpinA", kTimer}, "allocateInSpinA", 11},
    {"BenchmarkSpinB", {"BenchmarkSpinB", kTimer}, "allocateInSpinB", 11},
    {"BenchmarkSpinB-2", {"BenchmarkSpinB", kTimer}, "allocateInSpinB", 11},
};

// The recorders' threads, whose samples no profile may hold.
const std::set<std::string> kRecorderThreads = {"trace-writer", "cpu-profiler"};
// The runner's own threads: those and the ones whose work is the runner's,
// which the CPU and allocation profiles show as running=(runner) and the
// wait profiles leave out.
const std::set<std::string> kRunnersOwnThreads = {
    "trace-writer", "cpu-profiler", "output-reader", "alarm", "crash-reporter", "alarm-wrap-up"};

TEST(ProfileLabelsE2eTest, ACutByRunningHoldsThatOnesSamplesOnly) {
  std::map<std::string, DecodedProfile> profiles = profiledRun(
      kLabelsFixturePath,
      {"-test.bench=.", "-test.benchtime=10x", "-test.cpu=1,2", "-test.trace=trace.json",
       "-test.cpuprofile=cpu.prof", "-test.memprofile=mem.prof", "-test.memprofilerate=1",
       "-test.blockprofile=block.prof"},
      {"cpu.prof", "mem.prof", "block.prof"});
  std::map<std::string, std::vector<std::string>> codeOf;
  for (const Running& run : kFixtureRuns) codeOf[run.label] = run.code;

  for (const auto& [file, p] : profiles) {
    SCOPED_TRACE(file);
    std::map<std::string, std::int64_t> valuesByLabel;
    std::set<std::int64_t> mainThreadIds;
    for (const DecodedProfile::Sample& sample : p.samples) {
      // The main thread, which runs the examples and plain checks, is main
      // by its label and has one id; the benchmark task and the example's
      // own thread are other threads.
      const bool onMainThread = profile::sampleIn(p, sample, "runner::runMain", kAnyDepth);
      EXPECT_EQ(p.label(sample, "thread") == "main", onMainThread) << p.label(sample, "thread");
      const std::int64_t threadId = p.numberLabel(sample, "thread_id");
      EXPECT_GT(threadId, 0);
      if (onMainThread) mainThreadIds.insert(threadId);
      const std::string running = p.label(sample, "running");
      EXPECT_FALSE(running.empty()) << "every sample says what ran";
      const std::string thread = p.label(sample, "thread");
      EXPECT_EQ(kRecorderThreads.count(thread), 0u) << thread;
      if (kRunnersOwnThreads.count(thread) != 0) {
        EXPECT_EQ(running, "(runner)") << thread;
      }
      valuesByLabel[running] += sample.values.at(0);
      if (running == "(runner)") continue;
      // A thread's last sample, which settles the time its timer had not
      // signalled yet, has no stack (or the thread's way out as its stack):
      // no one's code, under the label of what ran as the thread ended.
      if (sample.locationIds.empty() || profile::sampleIn(p, sample, "TimerRelease", kAnyDepth)) {
        continue;
      }
      ASSERT_EQ(codeOf.count(running), 1u) << running;
      const std::vector<std::string> functions = p.stackFunctions(sample);
      EXPECT_TRUE(inAny(p, sample, codeOf.at(running)))
          << running << ": " << ::testing::PrintToString(functions);
    }
    EXPECT_LE(mainThreadIds.size(), 1u);
    // The CPU profile has samples of every one of them; the blocking
    // profile has the benchmark's waits, on the thread that runs it.
    if (file == "cpu.prof") {
      for (const Running& run : kFixtureRuns) {
        EXPECT_GT(valuesByLabel[run.label], 0) << run.label << "\n" << p.text;
      }
    }
#if !defined(__SANITIZE_THREAD__)  // whose builds do not interpose the wait functions
    if (file == "block.prof") {
      EXPECT_GT(valuesByLabel["BenchmarkSpinA"], 0) << p.text;
      EXPECT_GT(valuesByLabel["BenchmarkSpinA-2"], 0) << p.text;
    }
#endif
  }

  // At rate 1 every allocation is there, under the label of what made it.
  const DecodedProfile& mem = profiles.at("mem.prof");
  for (const Running& run : kFixtureRuns) {
    SCOPED_TRACE(run.label + " " + run.allocatingFunction);
    std::int64_t objects = 0;
    for (const DecodedProfile::Sample& sample : mem.samples) {
      if (mem.label(sample, "running") == run.label &&
          profile::sampleIn(mem, sample, run.allocatingFunction, kAnyDepth)) {
        objects += sample.values.at(0);
      }
    }
    EXPECT_EQ(objects, run.objects);
  }
}

// The trace writer and the CPU profile's collector wait between their
// rounds for as long as the run lasts; none of it, nor any other wait of
// the runner's own threads, is in the blocking or contention profile. The
// main thread's waits for the benchmark runs are, outside every run.
TEST(ProfileLabelsE2eTest, TheRunnersOwnThreadsWaitOutsideTheWaitProfiles) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer builds do not interpose the pthread wait functions";
#endif
  std::map<std::string, DecodedProfile> profiles =
      profiledRun(kRunnerPath,
                  {"-test.bench=.", "-test.benchtime=200000x", "-test.cpu=1,2",
                   "-test.trace=trace.json", "-test.cpuprofile=cpu.prof",
                   "-test.blockprofile=block.prof", "-test.mutexprofile=mutex.prof"},
                  {"block.prof", "mutex.prof"});
  for (const auto& [file, p] : profiles) {
    SCOPED_TRACE(file);
    std::map<std::string, std::int64_t> delayByThread;
    for (const DecodedProfile::Sample& sample : p.samples) {
      delayByThread[p.label(sample, "thread")] += sample.values.at(1);
    }
    for (const std::string& thread : kRunnersOwnThreads) {
      EXPECT_EQ(delayByThread.count(thread), 0u) << thread << "\n" << p.text;
    }
    if (file == "block.prof") {
      EXPECT_GT(delayByThread["main"], 0) << p.text;
      for (const DecodedProfile::Sample& sample : p.samples) {
        if (profile::sampleIn(p, sample, "runBenchmarkOnce", kAnyDepth)) {
          EXPECT_EQ(p.label(sample, "running"), "(runner)");
        }
      }
    }
  }
}

// At rate 1 every allocation is sampled, the wrap-up's own copies of the
// records included unless they are left out; they would be nearly all the
// space in use at the end. None of the recorders' own memory is in the
// allocation profile: neither the set-up's, nor the wrap-up's, nor their
// threads', nor the labels'. What the example keeps is.
TEST(ProfileLabelsE2eTest, TheRecordersOwnMemoryIsOutsideTheAllocationProfile) {
  std::map<std::string, DecodedProfile> profiles = profiledRun(
      kProfileFixturePath,
      {"-test.run=^Example_AllocateKnown$", "-test.memprofile=mem.prof", "-test.memprofilerate=1",
       "-test.trace=trace.json", "-test.cpuprofile=cpu.prof", "-test.blockprofile=block.prof"},
      {"mem.prof"});
  const DecodedProfile& p = profiles.at("mem.prof");
  const std::vector<std::string> recordersCode = {
      "runner::profile::", "runner::trace::", "runner::platform::sampleCallingThread",
      "runner::platform::setRunningLabel", "runner::platform::stack_table::"};
  std::int64_t recordersInUse = 0;
  std::int64_t recordersSamples = 0;
  for (const DecodedProfile::Sample& sample : p.samples) {
    EXPECT_EQ(kRecorderThreads.count(p.label(sample, "thread")), 0u) << p.label(sample, "thread");
    if (inAny(p, sample, recordersCode)) {
      ++recordersSamples;
      recordersInUse += sample.values.at(3);
    }
  }
  EXPECT_EQ(recordersSamples, 0) << p.text;
  EXPECT_EQ(recordersInUse, 0);
  // 10 objects of 72 bytes, kept to the end.
  EXPECT_EQ(profile::valuesIn(p, "allocateKnownObjects").at(3), 10 * 72);
}

}  // namespace
}  // namespace runner::e2e
