#include "runner/platform/one_shot_timer.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include "runner/platform/clock.h"

namespace runner::platform {
namespace {

constexpr std::int64_t kOneHour = 3600LL * 1'000'000'000;

// The caller asserts on the result, so that a timer that does not start
// ends the test there instead of leaving it waiting for a handler that
// never runs.
::testing::AssertionResult start(OneShotTimer& timer, std::int64_t deadlineNanos,
                                 std::function<void()> handler) {
  std::string error;
  if (timer.start(deadlineNanos, std::move(handler), &error)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << error;
}

TEST(OneShotTimerTest, FiresOnItsOwnNamedThread) {
  OneShotTimer timer({"timer-test", "the test timer", kSmallStack});
  std::promise<std::string> fired;
  const std::thread::id caller = std::this_thread::get_id();
  ASSERT_TRUE(start(timer, monotonicNanos(), [&] {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    fired.set_value(std::this_thread::get_id() == caller ? "caller's thread" : name);
  }));
  EXPECT_EQ(fired.get_future().get(), "timer-test");
  EXPECT_FALSE(timer.cancel());
}

TEST(OneShotTimerTest, DeadlinesInThePastFireAtOnce) {
  // The most negative deadline must not overflow the wait computation.
  for (std::int64_t deadline :
       {std::numeric_limits<std::int64_t>::min(), std::int64_t{0}, monotonicNanos() - 1}) {
    SCOPED_TRACE(deadline);
    OneShotTimer timer;
    std::promise<void> fired;
    ASSERT_TRUE(start(timer, deadline, [&] { fired.set_value(); }));
    fired.get_future().wait();
  }
}

TEST(OneShotTimerTest, CancelBeforeTheDeadlinePreventsTheHandler) {
  for (std::int64_t deadline : {monotonicNanos() + kOneHour, OneShotTimer::kNever}) {
    SCOPED_TRACE(deadline);
    std::atomic<bool> ran{false};
    {
      OneShotTimer timer;
      ASSERT_TRUE(start(timer, deadline, [&] { ran = true; }));
      EXPECT_TRUE(timer.cancel());
      EXPECT_FALSE(timer.cancel());
    }
    EXPECT_FALSE(ran);
  }
}

TEST(OneShotTimerTest, CancelWhenIdleReportsNothingPrevented) {
  OneShotTimer timer;
  EXPECT_FALSE(timer.cancel());
}

TEST(OneShotTimerTest, CanStartAgainAfterCancelAndAfterFiring) {
  OneShotTimer timer;
  std::atomic<int> runs{0};
  ASSERT_TRUE(start(timer, monotonicNanos() + kOneHour, [&] { ++runs; }));
  ASSERT_TRUE(timer.cancel());
  std::promise<void> fired;
  ASSERT_TRUE(start(timer, monotonicNanos(), [&] {
    ++runs;
    fired.set_value();
  }));
  fired.get_future().wait();
  std::promise<void> firedAgain;
  ASSERT_TRUE(start(timer, monotonicNanos(), [&] {
    ++runs;
    firedAgain.set_value();
  }));
  firedAgain.get_future().wait();
  EXPECT_EQ(runs, 2);
}

// Cancel and expiry racing: whatever the interleaving, exactly one of them
// wins. A cancel that reports success must mean the handler never runs; a
// cancel that reports failure must mean it ran (or runs). The deadline
// follows the point where the two meet on this machine, later after an
// expiry and sooner after a cancel, so both outcomes keep coming however
// fast or loaded the machine is; and they must both have come, or the race
// was not run.
TEST(OneShotTimerTest, CancelAndExpiryNeverBothWin) {
  int prevented = 0;
  int expired = 0;
  std::int64_t lead = 0;  // from the start to the deadline, in nanoseconds
  for (int round = 0; round < 2000; ++round) {
    std::atomic<bool> ran{false};
    bool cancelled = false;
    {
      OneShotTimer timer;
      ASSERT_TRUE(start(timer, monotonicNanos() + lead, [&] { ran = true; }));
      if (round % 3 == 0) std::this_thread::yield();
      cancelled = timer.cancel();
      // The destructor waits for a started handler to return.
    }
    ASSERT_NE(cancelled, ran.load()) << "round " << round;
    if (cancelled) {
      ++prevented;
      lead = std::max<std::int64_t>(0, lead - lead / 4 - 1000);
    } else {
      ++expired;
      lead += lead / 4 + 1000;
    }
  }
  EXPECT_GT(prevented, 0);
  EXPECT_GT(expired, 0);
  RecordProperty("prevented", prevented);
  RecordProperty("expired", expired);
}

// The timer's thread may not have run at all yet when the deadline is
// already over (a loaded machine, or no time between start and cancel):
// cancelling then must not win.
TEST(OneShotTimerTest, CancelAfterTheDeadlineNeverWins) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> ran{false};
    {
      OneShotTimer timer;
      ASSERT_TRUE(start(timer, monotonicNanos() - 1, [&] { ran = true; }));
      ASSERT_FALSE(timer.cancel()) << "round " << round;
    }
    ASSERT_TRUE(ran) << "round " << round;
  }
}

TEST(OneShotTimerTest, DestructorWaitsForARunningHandler) {
  std::atomic<bool> finished{false};
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread releaser;
  {
    OneShotTimer timer;
    ASSERT_TRUE(start(timer, monotonicNanos(), [&] {
      started.set_value();
      released.wait();
      finished = true;
    }));
    started.get_future().wait();
    EXPECT_FALSE(timer.cancel());
    releaser = std::thread([&] { release.set_value(); });
  }
  EXPECT_TRUE(finished);
  releaser.join();
}

}  // namespace
}  // namespace runner::platform
