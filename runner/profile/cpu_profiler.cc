#include "runner/profile/cpu_profiler.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runner/crash/panic_exit.h"
#include "runner/debugging/recorder_scope.h"
#include "runner/platform/clock.h"
#include "runner/platform/thread_start.h"
#include "runner/profile/pprof_writer.h"
#include "runner/profile/sample_labels.h"
#include "runner/recorders/cpu_sampler.h"
#include "runner/trace/tracer.h"

namespace runner::profile {

namespace {

constexpr std::int64_t kPeriodNanos = 1'000'000'000 / kCpuProfileHz;
// How often the collector empties the ring and looks for threads that code
// under test started (the runner's own are sampled from their start).
// Every look preempts whatever runs on its core: with the runner pinned to
// one core, looks every 20 ms slowed the Benchmark figure by 3 to 6%; every
// 100 ms the change is lost in the noise. The ring holds 100 ms of samples
// of a hundred busy threads.
constexpr auto kCollectInterval = std::chrono::milliseconds(100);
// How long a process that ends without the wrap-up (an exit the code under
// test makes, a crash) waits for its profile to be written: the code that
// ended it may hold a lock the write needs (the allocator's, for a crash
// inside malloc). Time enough to symbolise a profile in the sanitizer
// builds too, and within the 10 s the crash reporter has in all.
constexpr auto kWriteOnTheWayOutBound = std::chrono::seconds(5);

// The samples so far, one entry per distinct thread and stack.
class Aggregate {
 public:
  void add(const platform::StackTrace& trace, std::string_view threadName, std::string_view running,
           std::int64_t periods) {
    std::vector<Frame> stack;
    stack.reserve(trace.depth);
    for (std::size_t i = 0; i < trace.depth; ++i) {
      stack.push_back({reinterpret_cast<std::uintptr_t>(trace.pcs[i]), trace.exactPc(i)});
    }
    counts_[{trace.threadId, std::string(threadName), std::string(running), std::move(stack)}] +=
        periods;
  }

  // `lostPeriods`: the periods the sampler had no room for.
  ProfileData toProfile(std::int64_t lostPeriods) const {
    ProfileData profile;
    profile.sampleTypes = {{"samples", "count"}, {"cpu", "nanoseconds"}};
    profile.periodType = {"cpu", "nanoseconds"};
    profile.period = kPeriodNanos;
    std::int64_t stacklessPeriods = 0;
    for (const auto& [key, periods] : counts_) {
      if (key.stack.empty()) stacklessPeriods += periods;
      Sample& sample = profile.samples.emplace_back();
      sample.stack = key.stack;
      sample.values = {periods, periods * kPeriodNanos};
      labelSample({key.threadName, key.threadId, key.running}, &sample);
    }
    if (stacklessPeriods > 0) {
      profile.comments.push_back(std::to_string(stacklessPeriods) +
                                 " cpu samples have no stack: the periods threads ran that the "
                                 "kernel had not yet signalled when they ended, or a stack that "
                                 "could not be read");
    }
    if (lostPeriods > 0) {
      // No stack, no thread: a sample of its own under a thread label no
      // thread has, so that the total is the CPU time the process ran and
      // a reader sees how much of it has no stack.
      Sample& lost = profile.samples.emplace_back();
      lost.values = {lostPeriods, lostPeriods * kPeriodNanos};
      lost.labels = {{std::string(kThreadLabel), std::string(kLostSamplesThread)}};
      profile.comments.push_back(std::to_string(lostPeriods) +
                                 " cpu samples lost: more came between two collections than "
                                 "the sampler holds; they are in the sample labelled thread=" +
                                 std::string(kLostSamplesThread));
    }
    return profile;
  }

 private:
  struct Key {
    int threadId;
    std::string threadName;
    std::string running;
    std::vector<Frame> stack;

    bool operator<(const Key& other) const {
      if (threadId != other.threadId) return threadId < other.threadId;
      if (threadName != other.threadName) return threadName < other.threadName;
      if (running != other.running) return running < other.running;
      return std::lexicographical_compare(stack.begin(), stack.end(), other.stack.begin(),
                                          other.stack.end(), [](const Frame& x, const Frame& y) {
                                            return x.pc != y.pc ? x.pc < y.pc : x.exact < y.exact;
                                          });
    }
  };

  std::map<Key, std::int64_t> counts_;
};

class CpuProfile {
 public:
  CpuProfile(int fd, std::int64_t wallStartNanos)
      : fd_(fd), wallStartNanos_(wallStartNanos), startNanos_(platform::monotonicNanos()) {}

  // Starts the collector; REQUIRES: sampling runs.
  bool start(std::string* error) {
    // The collector symbolises the whole profile at the end.
    return platform::startThread(
        {"cpu-profiler", "the cpu profile's collector", platform::kSymbolizingStack},
        [this] { collect(); }, &collector_, error);
  }

  // Takes no more samples; the profile's duration ends here.
  void endSampling() {
    std::lock_guard<std::mutex> lock(lock_);
    if (endNanos_ != 0) return;
    platform::stopCpuSampling();
    endNanos_ = platform::monotonicNanos();
  }

  // Stops sampling, collects the rest and writes the file.
  void finish() {
    askToFinish();
    collector_.join();
  }

  // The same for a process that ends anyway: false when the file was not
  // written within `bound`, the collector then left running.
  bool finishWithin(std::chrono::nanoseconds bound) {
    askToFinish();
    std::unique_lock<std::mutex> lock(lock_);
    if (!written_.wait_for(lock, bound, [this] { return writtenDone_; })) return false;
    lock.unlock();
    collector_.join();
    return true;
  }

 private:
  void drain() {
    platform::drainCpuSamples([this](const platform::StackTrace& trace, std::string_view threadName,
                                     std::string_view running, std::int64_t periods) {
      aggregate_.add(trace, threadName, running, periods);
    });
  }

  void askToFinish() {
    endSampling();
    {
      std::lock_guard<std::mutex> lock(lock_);
      stopping_ = true;
    }
    wake_.notify_one();
  }

  void collect() {
    // Its waits between collections, and its own CPU time, are the
    // profiler's, not the run's.
    platform::markRecorderThread();
    std::unique_lock<std::mutex> lock(lock_);
    while (!wake_.wait_for(lock, kCollectInterval, [this] { return stopping_; })) {
      lock.unlock();
      {
        // The collector's own work shows in a trace, and its track with it:
        // the thread started before the trace did.
        trace::TraceSpan span("collect cpu samples");
        platform::refreshSampledThreads();
        drain();
      }
      lock.lock();
    }
    const std::int64_t durationNanos = endNanos_ - startNanos_;
    lock.unlock();
    trace::TraceSpan span("write cpu profile");
    drain();
    ProfileData profile =
        aggregate_.toProfile(static_cast<std::int64_t>(platform::droppedCpuSamples()));
    profile.timeNanos = wallStartNanos_;
    profile.durationNanos = durationNanos;
    std::string ignored;
    writePprof(profile, fd_, &ignored);
    lock.lock();
    writtenDone_ = true;
    written_.notify_all();
  }

  const int fd_;
  const std::int64_t wallStartNanos_;
  const std::int64_t startNanos_;
  Aggregate aggregate_;  // the collector's own
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable written_;
  bool stopping_ = false;      // under lock_
  std::int64_t endNanos_ = 0;  // under lock_; 0 while sampling runs
  bool writtenDone_ = false;   // under lock_
  platform::RunnerThread collector_;
};

// Neither is ever destroyed: a run that ends early (status 1 after the
// set-up) exits while the collector still runs, and must not take it down
// with a joinable thread's destructor.
std::mutex profileLock;
CpuProfile* running = nullptr;  // under profileLock
// Set by leaveCpuProfileUnfinished.
std::atomic<bool> leftUnfinished{false};

// For a process that ends without the wrap-up: the profile gets what was
// recorded, unless the run's own early end leaves it unfinished. A stop
// already under way (the crash may have come inside it) is left to itself.
void writeOnTheWayOut() {
  std::unique_lock<std::mutex> lock(profileLock, std::try_to_lock);
  if (!lock.owns_lock() || running == nullptr || leftUnfinished.load()) return;
  // Gone either way, so that nothing waits for it again; one that did not
  // finish in time is left to the process's end, as it may still run.
  CpuProfile* const profile = std::exchange(running, nullptr);
  if (profile->finishWithin(kWriteOnTheWayOutBound)) delete profile;
}

void writeAtExit(int /*status*/, void*) { writeOnTheWayOut(); }

// Before a panic's report, which the panicking thread symbolises while the
// process's other threads may still run: the profile ends at the panic.
void endSamplingOnTheWayOut() {
  std::unique_lock<std::mutex> lock(profileLock, std::try_to_lock);
  if (lock.owns_lock() && running != nullptr) running->endSampling();
}

std::once_flag endingsInstalled;

}  // namespace

bool startCpuProfile(int fd, std::string* error) {
  std::lock_guard<std::mutex> lock(profileLock);
  if (running != nullptr) {
    *error = "cpu profiling already in use";
    return false;
  }
  const std::int64_t wallStartNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count();
  if (!platform::startCpuSampling(kCpuProfileHz, error)) return false;
  auto* profile = new CpuProfile(fd, wallStartNanos);
  if (!profile->start(error)) {
    delete profile;
    platform::stopCpuSampling();
    return false;
  }
  running = profile;
  // Registered after the statics that the run has built by now, so that the
  // exit handler runs before their destructors.
  std::call_once(endingsInstalled, [] {
    ::on_exit(writeAtExit, nullptr);
    setCrashReportHooks(endSamplingOnTheWayOut, writeOnTheWayOut);
  });
  return true;
}

void endCpuSampling() {
  std::lock_guard<std::mutex> lock(profileLock);
  if (running != nullptr) running->endSampling();
}

void leaveCpuProfileUnfinished() { leftUnfinished.store(true); }

void stopCpuProfile() {
  std::lock_guard<std::mutex> lock(profileLock);
  if (running == nullptr) return;
  running->finish();
  delete running;
  running = nullptr;
}

}  // namespace runner::profile
