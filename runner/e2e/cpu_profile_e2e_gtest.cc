// The CPU profile through built runners (-test.cpuprofile), decoded by an
// independent reader: a fixture whose example keeps two threads of its own
// busy, and the runner's benchmark.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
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

// Runs `program` with `args` and -test.cpuprofile in a fresh directory,
// expects a clean pass and returns the decoded profile.
DecodedProfile profiledRun(const char* program, std::vector<std::string> args) {
  WorkDir dir;
  args.push_back("-test.cpuprofile=" + dir.at("cpu.prof"));
  const ProcessResult result = runProcess(program, args);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  DecodedProfile profile;
  std::string error;
  EXPECT_TRUE(profile::decodeProfileFile(dir.at("cpu.prof"), &profile, &error)) << error;
  EXPECT_THAT(profile.problems(), IsEmpty()) << profile.text;
  return profile;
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

TEST(CpuProfileE2eTest, BusyExampleShowsBothOfItsThreads) {
  const DecodedProfile p =
      profiledRun(CPU_BUSY_FIXTURE_PATH, {"-test.run=^Example_BusyTwoThreads$"});
  EXPECT_THAT(p.sampleTypeNames(), ::testing::ElementsAre("samples/count", "cpu/nanoseconds"));
  EXPECT_EQ(p.period, 10'000'000);
  std::map<std::string, std::int64_t> busy = samplesIn(p, "spinOnThreadCpu");
  // 400 ms of CPU time each, so 40 samples at most. A thread the runner did
  // not start is sampled from the profiler's next look at the process,
  // within 100 ms, and a loaded machine loses more (see cpu_profiler_gtest).
  for (const char* thread : {"busy-first", "busy-second"}) {
    SCOPED_TRACE(thread);
    EXPECT_GE(busy[thread], 8) << p.text;
    EXPECT_LE(busy[thread], 42);
  }
  // Each stack is whole: from the interrupted instruction, through the
  // signal frame, out to where the C library started the thread. (The
  // functions between are tail calls and leave no frame.)
  for (const DecodedProfile::Sample& sample : p.samples) {
    const std::string thread = p.label(sample, "thread");
    if (thread != "busy-first" && thread != "busy-second") continue;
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
  const DecodedProfile p =
      profiledRun(kRunnerPath, {"-test.run=NONE", "-test.bench=.", kBenchTime, "-test.cpu=1"});
  std::int64_t inBody = 0;
  for (const auto& [thread, count] : samplesIn(p, "sharding::Benchmark")) inBody += count;
  EXPECT_GE(inBody, 10) << p.text;
  EXPECT_FALSE(samplesIn(p, "Shard_r133").empty()) << p.text;
}

}  // namespace
}  // namespace runner::e2e
