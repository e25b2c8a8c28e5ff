#include "runner/profile/cpu_profiler.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "runner/debugging/recorder_scope.h"
#include "runner/platform/stack_room.h"
#include "runner/platform/thread_identity.h"
#include "runner/platform/thread_start.h"
#include "runner/profile/cpu_spin.h"
#include "runner/profile/decoded_profile.h"
#include "runner/recorders/cpu_sampler.h"
#include "runner/recorders/running_labels.h"

namespace runner::profile {
namespace {

using ::testing::IsEmpty;

class CpuProfilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ =
        ::testing::UnitTest::GetInstance()->current_test_info()->name() + std::string(".cpu.pb.gz");
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    stopCpuProfile();
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }

  DecodedProfile decode() {
    DecodedProfile profile;
    std::string error;
    EXPECT_TRUE(decodeProfileFile(path_, &profile, &error)) << error;
    EXPECT_THAT(profile.problems(), IsEmpty()) << profile.text;
    return profile;
  }

  std::string path_;
  int fd_ = -1;
};

// Two threads started while the profile runs, each busy for 300 ms of its
// own CPU time: one enlists itself as the runner's threads do, the other is
// found by the periodic look at the process's threads.
TEST_F(CpuProfilerTest, NamesTheBusyFunctionOnBothThreads) {
  std::string error;
  ASSERT_TRUE(startCpuProfile(fd_, &error)) << error;
  constexpr std::int64_t kBusyNanos = 300'000'000;
  const auto wallStart = std::chrono::steady_clock::now();
  std::atomic<int> enlistedId{0};
  std::atomic<int> foundId{0};
  // What runs labels every thread's samples, those of threads it did not
  // start itself included.
  platform::setRunningLabel("BenchmarkBusy-3");
  std::thread enlisted([&] {
    enlistedId = platform::currentThreadId();
    ::pthread_setname_np(::pthread_self(), "busy-enlisted");
    platform::sampleCallingThread();
    spinOnThreadCpu(kBusyNanos);
  });
  std::thread found([&] {
    foundId = platform::currentThreadId();
    ::pthread_setname_np(::pthread_self(), "busy-found");
    spinOnThreadCpu(kBusyNanos);
  });
  // The process's main thread, whatever the system calls it, is "main".
  char mainName[16] = {};
  ::pthread_getname_np(::pthread_self(), mainName, sizeof mainName);
  ::pthread_setname_np(::pthread_self(), "busy-main");
  spinOnThreadCpu(kBusyNanos);
  ::pthread_setname_np(::pthread_self(), mainName);
  enlisted.join();
  found.join();
  platform::setRunningLabel({});
  const std::int64_t wallNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now() - wallStart)
                                     .count();
  stopCpuProfile();

  const DecodedProfile p = decode();
  EXPECT_THAT(p.sampleTypeNames(), ::testing::ElementsAre("samples/count", "cpu/nanoseconds"));
  EXPECT_EQ(p.str(p.periodType.type) + "/" + p.str(p.periodType.unit), "cpu/nanoseconds");
  EXPECT_EQ(p.period, 10'000'000);
  EXPECT_GE(p.durationNanos, wallNanos);

  const std::map<std::string, int> threadIds = {{"busy-enlisted", enlistedId.load()},
                                                {"busy-found", foundId.load()},
                                                {"main", platform::currentProcessId()}};
  std::map<std::string, std::int64_t> busySamples;
  for (const DecodedProfile::Sample& sample : p.samples) {
    ASSERT_EQ(sample.values.size(), 2u);
    EXPECT_EQ(sample.values[1], sample.values[0] * 10'000'000);
    const std::string thread = p.label(sample, "thread");
    EXPECT_FALSE(thread.empty());
    EXPECT_NE(thread, "busy-main");
    if (threadIds.count(thread)) {
      EXPECT_EQ(p.numberLabel(sample, "thread_id"), threadIds.at(thread)) << thread;
    }
    const std::vector<std::string> functions = p.stackFunctions(sample);
    if (std::any_of(functions.begin(), functions.end(), [](const std::string& f) {
          return f.find("spinOnThreadCpu") != std::string::npos;
        })) {
      busySamples[thread] += sample.values[0];
      EXPECT_EQ(p.label(sample, "running"), "BenchmarkBusy-3") << thread;
    }
  }
  // 30 samples each at 100 per second of CPU time, never more. Fewer on a
  // loaded machine: the kernel checks CPU-time timers on its scheduler
  // ticks, so a thread that runs in slices between ticks is signalled late,
  // and the periods after its last tick are lost when it ends. The found
  // thread may also miss its first 100 ms, until the collector looks.
  EXPECT_GE(busySamples["busy-enlisted"], 5) << p.text;
  EXPECT_GE(busySamples["busy-found"], 5) << p.text;
  EXPECT_LE(busySamples["busy-enlisted"], 32);
  EXPECT_LE(busySamples["busy-found"], 32);
  EXPECT_GE(busySamples["main"], 1) << p.text;
  EXPECT_LE(busySamples["main"], 32);

  // The location at the interrupted instruction comes from the program's
  // own mapping, symbolised and marked so.
  bool sawProgramMapping = false;
  for (const DecodedProfile::Mapping& m : p.mappings) {
    if (p.str(m.filename).ends_with("/cpu_profiler_gtest")) {
      sawProgramMapping = true;
      EXPECT_TRUE(m.hasFunctions);
      EXPECT_FALSE(p.str(m.buildId).empty());
    }
  }
  EXPECT_TRUE(sawProgramMapping);
}

// A thread that marks itself as a recorder's is never sampled: its time
// is the profilers' own. Beside it, a thread as busy and unmarked is.
TEST_F(CpuProfilerTest, RecorderThreadsAreLeftOut) {
  std::string error;
  ASSERT_TRUE(startCpuProfile(fd_, &error)) << error;
  constexpr std::int64_t kBusyNanos = 200'000'000;
  std::thread recorder([] {
    platform::markRecorderThread();
    ::pthread_setname_np(::pthread_self(), "busy-recorder");
    platform::sampleCallingThread();
    spinOnThreadCpu(kBusyNanos);
  });
  std::thread plain([] {
    ::pthread_setname_np(::pthread_self(), "busy-plain");
    platform::sampleCallingThread();
    spinOnThreadCpu(kBusyNanos);
  });
  recorder.join();
  plain.join();
  stopCpuProfile();
  const DecodedProfile p = decode();
  std::map<std::string, std::int64_t> samples;
  for (const DecodedProfile::Sample& sample : p.samples) {
    samples[p.label(sample, "thread")] += sample.values[0];
  }
  EXPECT_EQ(samples["busy-recorder"], 0) << p.text;
  // 20 on an idle machine; fewer on a loaded one (see above).
  EXPECT_GE(samples["busy-plain"], 3) << p.text;
}

TEST_F(CpuProfilerTest, SecondStartIsRefusedAndStopsAreIdempotent) {
  stopCpuProfile();  // nothing runs: nothing happens
  std::string error;
  ASSERT_TRUE(startCpuProfile(fd_, &error)) << error;
  EXPECT_FALSE(startCpuProfile(fd_, &error));
  EXPECT_EQ(error, "cpu profiling already in use");
  stopCpuProfile();
  stopCpuProfile();
  const DecodedProfile p = decode();
  EXPECT_GT(p.durationNanos, 0);
  // And profiling can run again afterwards, into another file.
  ASSERT_TRUE(startCpuProfile(fd_, &error)) << error;
  stopCpuProfile();
}

// Threads that come and go while the profile runs leave no stale timers:
// their samples still count, and the end of the profile does not wait on
// them.
TEST_F(CpuProfilerTest, ShortLivedThreadsAreSampled) {
  std::string error;
  ASSERT_TRUE(startCpuProfile(fd_, &error)) << error;
  for (int i = 0; i < 20; ++i) {
    std::thread worker([] {
      ::pthread_setname_np(::pthread_self(), "short-lived");
      platform::sampleCallingThread();
      spinOnThreadCpu(35'000'000);
    });
    worker.join();
  }
  stopCpuProfile();
  const DecodedProfile p = decode();
  std::int64_t shortLived = 0;
  for (const DecodedProfile::Sample& sample : p.samples) {
    if (p.label(sample, "thread") == "short-lived") shortLived += sample.values[0];
  }
  // 20 threads with 3.5 samples' worth of CPU time each: each timer's first
  // expiry falls at a random point of its first period, so a thread takes 3
  // or 4 samples, 70 in all on average and never more than 80; fewer on a
  // loaded machine, as above (these threads do not settle what the kernel
  // had not signalled when they end).
  EXPECT_GE(shortLived, 15) << p.text;
  EXPECT_LE(shortLived, 80) << p.text;
}

// A thread whose timer's signals the kernel never delivered while it ran
// settles them as it ends, in one sample with its labels and no stack,
// which a comment counts: the stack of its way out would take the blame
// for time spent elsewhere. Here SIGPROF is blocked while the thread runs,
// and the one timer signal left pending is taken away before the stop, as
// the kernel would drop it with the timer.
TEST_F(CpuProfilerTest, TimeSettledAtAThreadsEndHasNoStack) {
  std::string error;
  ASSERT_TRUE(startCpuProfile(fd_, &error)) << error;
  std::thread worker([] {
    ::pthread_setname_np(::pthread_self(), "settles");
    sigset_t profiling;
    sigemptyset(&profiling);
    sigaddset(&profiling, SIGPROF);
    ::pthread_sigmask(SIG_BLOCK, &profiling, nullptr);
    platform::sampleCallingThread();
    spinOnThreadCpu(55'000'000);
    const timespec now{};
    ::sigtimedwait(&profiling, nullptr, &now);
    platform::stopSamplingCallingThread();
    ::pthread_sigmask(SIG_UNBLOCK, &profiling, nullptr);
  });
  worker.join();
  stopCpuProfile();

  const DecodedProfile p = decode();
  std::int64_t settled = 0;
  for (const DecodedProfile::Sample& sample : p.samples) {
    if (p.label(sample, "thread") != "settles") continue;
    EXPECT_THAT(sample.locationIds, IsEmpty()) << p.text;
    settled += sample.values[0];
  }
  // 55 ms of CPU time with the first expiry somewhere in the first 10 ms:
  // 5 or 6 periods, measured on the thread's own clock whatever the load.
  EXPECT_GE(settled, 5) << p.text;
  EXPECT_LE(settled, 6) << p.text;
  ASSERT_FALSE(p.comments.empty()) << p.text;
  EXPECT_THAT(p.str(p.comments[0]),
              ::testing::StartsWith(std::to_string(settled) + " cpu samples have no stack"));
}

// More samples between two collections than the sampler's ring holds:
// four threads that each signal themselves 4096 times, as fast as the
// handler takes the signals, outrun a collector that empties the ring
// every 100 ms. Every sample is in the profile, in its thread's stacks or
// in the sample that holds the lost ones, which a comment counts.
TEST_F(CpuProfilerTest, SamplesTheRingHadNoRoomForAreInTheTotal) {
  std::string error;
  ASSERT_TRUE(startCpuProfile(fd_, &error)) << error;
  constexpr int kThreads = 4;
  constexpr std::int64_t kSignalsEach = 4096;
  std::vector<std::thread> fillers;
  for (int i = 0; i < kThreads; ++i) {
    fillers.emplace_back([] {
      ::pthread_setname_np(::pthread_self(), "ring-filler");
      const int self = platform::currentThreadId();
      for (std::int64_t n = 0; n < kSignalsEach; ++n) {
        ::syscall(SYS_tgkill, platform::currentProcessId(), self, SIGPROF);
      }
    });
  }
  for (std::thread& filler : fillers) filler.join();
  stopCpuProfile();

  const DecodedProfile p = decode();
  std::int64_t filled = 0;
  std::int64_t lost = 0;
  int lostSamples = 0;
  for (const DecodedProfile::Sample& sample : p.samples) {
    const std::string thread = p.label(sample, "thread");
    if (thread == "ring-filler") filled += sample.values[0];
    if (thread == kLostSamplesThread) {
      ++lostSamples;
      lost = sample.values[0];
      EXPECT_EQ(sample.values[1], lost * 10'000'000);
      EXPECT_THAT(sample.locationIds, IsEmpty());
    }
  }
  EXPECT_EQ(lostSamples, 1) << p.text;
  EXPECT_GT(lost, 0) << p.text;
  // The lost sample also holds timer samples of other threads.
  EXPECT_GE(filled + lost, kThreads * kSignalsEach) << p.text;
  ASSERT_EQ(p.comments.size(), 1u) << p.text;
  EXPECT_THAT(p.str(p.comments[0]),
              ::testing::StartsWith(std::to_string(lost) + " cpu samples lost"));
}

// Uses up the calling thread's stack to its last few hundred bytes, less
// than the kernel's signal frame takes, and sends the thread a SIGPROF
// there. Past the alloca nothing may call a function bound lazily, whose
// first call takes more room than is left: syscall() is called once
// before, and AddressSanitizer's calls around an alloca are left out.
__attribute__((noinline, no_sanitize_address)) void takeSampleAtTheStacksEnd() {
  constexpr std::size_t kLeft = 512;
  const auto process = ::syscall(SYS_getpid);
  const int thread = platform::currentThreadId();
  const std::size_t room = platform::stackRoomLeft();
  ASSERT_GT(room, 4 * kLeft);
  auto* filler = static_cast<volatile char*>(__builtin_alloca(room - kLeft));
  filler[0] = 0;
  ::syscall(SYS_tgkill, process, thread, SIGPROF);
  asm volatile("" : : "r"(filler) : "memory");
}

// A sample of a thread near the end of its stack is taken on the thread's
// alternate signal stack, as the crash and dump handlers are; on its own
// stack the signal frame would not fit, and the process would die.
TEST_F(CpuProfilerTest, SampleAtTheEndOfAThreadsStackIsTaken) {
  std::string error;
  ASSERT_TRUE(startCpuProfile(fd_, &error)) << error;
  platform::RunnerThread thread;
  ASSERT_TRUE(platform::startThread({"stack-end", "the stack-end thread", platform::kSmallStack},
                                    takeSampleAtTheStacksEnd, &thread, &error))
      << error;
  thread.join();
  stopCpuProfile();
  const DecodedProfile p = decode();
  std::int64_t atTheEnd = 0;
  for (const DecodedProfile::Sample& sample : p.samples) {
    const std::vector<std::string> functions = p.stackFunctions(sample);
    if (std::any_of(functions.begin(), functions.end(), [](const std::string& f) {
          return f.find("takeSampleAtTheStacksEnd") != std::string::npos;
        })) {
      atTheEnd += sample.values[0];
    }
  }
  EXPECT_GE(atTheEnd, 1) << p.text;
}

}  // namespace
}  // namespace runner::profile
