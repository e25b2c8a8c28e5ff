// Linked with the interposed pthread functions (runner_wait_hooks), which
// ThreadSanitizer builds leave out.

#include "runner/recorders/wait_recorder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runner/debugging/symbolizer.h"
#include "runner/recorders/testing/thread_block_watch.h"

namespace runner::platform {
namespace {

#if defined(__SANITIZE_THREAD__)
#define SKIP_WITHOUT_HOOKS() GTEST_SKIP() << "ThreadSanitizer builds do not interpose"
#else
#define SKIP_WITHOUT_HOOKS() (void)0
#endif

// Whether one of the `frames` innermost frames of `stack` is in `function`.
bool inFunction(const std::vector<std::uintptr_t>& stack, const std::string& function,
                std::size_t frames) {
  for (std::size_t i = 0; i < stack.size() && i < frames; ++i) {
    const PcQuery query{stack[i], false};
    if (symbolizePcs({&query, 1})[0].lines.back().function.find(function) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The records whose innermost frame is in `function`, summed. A wait made
// inside the C++ library (std::thread::join) has the library's frame
// innermost; `frames` then says how deep to look.
WaitRecord recordsIn(const std::vector<WaitRecord>& records, const std::string& function,
                     std::size_t frames = 1) {
  WaitRecord sum;
  for (const WaitRecord& record : records) {
    if (!inFunction(record.stack, function, frames)) continue;
    sum.count += record.count;
    sum.delayNanos += record.delayNanos;
  }
  return sum;
}

__attribute__((noinline)) void lockContended(std::mutex* mutex, BlockWatch* watch) {
  watch->announce();
  mutex->lock();
  mutex->unlock();
}

struct SettingCase {
  const char* name;
  std::int64_t blockRate;
  std::int64_t contentionFraction;
  bool blockingRecorded;
  bool contentionRecorded;
};

const SettingCase kSettings[] = {
    {"both every event", 1, 1, true, true},
    {"blocking off", 0, 1, false, true},
    {"contention off", 1, 0, true, false},
    {"both off", 0, 0, false, false},
    {"negative is off", -1, -1, false, false},
    // The lock is held far shorter than this, so the odds of a record are
    // below one in ten thousand.
    {"blocking rate far above the wait", std::int64_t{1} << 50, 1, false, true},
};

TEST(WaitRecorderTest, ContendedMutexIsRecordedAtTheContendingFunction) {
  SKIP_WITHOUT_HOOKS();
  for (const SettingCase& c : kSettings) {
    SCOPED_TRACE(c.name);
    setBlockSampleRate(c.blockRate);
    setContentionSampleFraction(c.contentionFraction);
    const WaitRecord blockingBefore = recordsIn(blockingRecords(), "lockContended");
    const WaitRecord contentionBefore = recordsIn(contentionRecords(), "lockContended");
    contendOnce(lockContended);
    setBlockSampleRate(0);
    setContentionSampleFraction(0);
    const WaitRecord blocking = recordsIn(blockingRecords(), "lockContended");
    const WaitRecord contention = recordsIn(contentionRecords(), "lockContended");
    EXPECT_EQ(blocking.count - blockingBefore.count, c.blockingRecorded ? 1 : 0);
    EXPECT_EQ(contention.count - contentionBefore.count, c.contentionRecorded ? 1 : 0);
    EXPECT_EQ(blocking.delayNanos > blockingBefore.delayNanos, c.blockingRecorded);
    EXPECT_EQ(contention.delayNanos > contentionBefore.delayNanos, c.contentionRecorded);
  }
}

// An uncontended lock is neither blocking nor contention.
TEST(WaitRecorderTest, FreeMutexIsNotRecorded) {
  SKIP_WITHOUT_HOOKS();
  setBlockSampleRate(1);
  setContentionSampleFraction(1);
  std::mutex mutex;
  BlockWatch self;
  lockContended(&mutex, &self);
  EXPECT_EQ(recordsIn(blockingRecords(), "lockContended").count, 0);
  EXPECT_EQ(recordsIn(contentionRecords(), "lockContended").count, 0);
}

// A contention event is kept with probability 1/N and then counts N times,
// so the scaled count estimates the real one: 400 events at N = 4 give
// about 100 records, and the bounds are six standard deviations wide.
TEST(WaitRecorderTest, ContentionFractionScalesWhatItKeeps) {
  SKIP_WITHOUT_HOOKS();
  setContentionSampleFraction(4);
  constexpr int kEvents = 400;
  for (int i = 0; i < kEvents; ++i) contendOnce(lockContended);
  const double count = recordsIn(contentionRecords(), "lockContended").count;
  EXPECT_EQ(static_cast<std::int64_t>(count) % 4, 0);
  EXPECT_GT(count, kEvents - 4 * 52);
  EXPECT_LT(count, kEvents + 4 * 52);
}

__attribute__((noinline)) void waitForSignal(std::mutex* mutex, std::condition_variable* wake,
                                             const bool* ready, BlockWatch* watch) {
  std::unique_lock<std::mutex> lock(*mutex);
  watch->announce();
  wake->wait(lock, [ready] { return *ready; });
}

// The barrier keeps the join from becoming a tail call, which would take
// this frame off the stack.
__attribute__((noinline)) void joinFinished(std::thread* thread) {
  thread->join();
  asm volatile("" ::: "memory");
}

// Condition waits and joins block without contending.
TEST(WaitRecorderTest, ConditionWaitsAndJoinsAreBlocking) {
  SKIP_WITHOUT_HOOKS();
  setBlockSampleRate(1);
  setContentionSampleFraction(1);
  std::mutex mutex;
  std::condition_variable wake;
  bool ready = false;
  BlockWatch waiter;
  std::thread thread(waitForSignal, &mutex, &wake, &ready, &waiter);
  waiter.waitUntilBlocked();
  {
    std::lock_guard<std::mutex> lock(mutex);
    ready = true;
  }
  wake.notify_one();
  joinFinished(&thread);
  const std::vector<WaitRecord> blocking = blockingRecords();
  EXPECT_GE(recordsIn(blocking, "waitForSignal").count, 1);
  EXPECT_EQ(recordsIn(blocking, "joinFinished", 2).count, 1);
  EXPECT_EQ(recordsIn(contentionRecords(), "waitForSignal").count, 0);
}

}  // namespace
}  // namespace runner::platform
