#include "runner/crash/time_limit_alarm.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include "runner/debugging/keep_frame.h"
#include "runner/platform/config.h"
#include "runner/text/output.h"

namespace runner {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(AlarmDeadlineTest, SaturatesInsteadOfOverflowing) {
  struct Case {
    std::int64_t now;
    std::int64_t timeout;
    std::int64_t deadline;
  };
  const Case cases[] = {
      {0, 1, 1},
      {1'000, 90'000'000'000, 90'000'001'000},
      {kMax - 10, 9, kMax - 1},
      {kMax - 10, 10, kMax},
      {kMax - 10, 11, kMax},
      {1'000'000'000, kMax, kMax},
      {kMax, 1, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.now << " + " << c.timeout);
    EXPECT_EQ(alarmDeadline(c.now, nanoseconds(c.timeout)), c.deadline);
  }
}

// Arms, and ends the test where the alarm's thread can't be started.
void arm(Alarm& alarm, nanoseconds timeout, std::string message, AlarmWrapUp wrapUp = {}) {
  std::string error;
  if (!alarm.arm(timeout, std::move(message), std::move(wrapUp), &error)) {
    writeErr(error + "\n");
    std::abort();
  }
}

class AlarmDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Set by each waiting function once it has reached its own frame. The
// wrap-up runs before the alarm's dump, so a wrap-up that waits for these
// makes the dump see the frames the tests look for however late a loaded
// machine (or ThreadSanitizer) lets the threads get there.
std::atomic<bool> mainThreadWaits{false};
std::atomic<bool> helperThreadWaits{false};

void awaitFlag(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::yield();
}

__attribute__((noinline)) void sleepUntilTheAlarm() {
  mainThreadWaits = true;
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}

__attribute__((noinline)) void spinUntilTheAlarm() {
  mainThreadWaits = true;
  std::atomic<bool> never{false};
  while (!never.load(std::memory_order_relaxed)) {
  }
  SHARDING_KEEP_FRAME();
}

__attribute__((noinline)) void helperWaits() {
  helperThreadWaits = true;
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}

void startNamedHelper() {
  std::thread helper(helperWaits);
  ::pthread_setname_np(helper.native_handle(), "named-helper");
  helper.detach();
}

TEST_F(AlarmDeathTest, ExpiryWrapsUpThenPanicsWithAllStacks) {
  struct Case {
    const char* name;
    void (*wait)();
    const char* frame;
  };
  const Case cases[] = {
      {"sleeping", sleepUntilTheAlarm, "sleepUntilTheAlarm"},
      {"spinning", spinUntilTheAlarm, "spinUntilTheAlarm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          startNamedHelper();
          Alarm alarm;
          arm(alarm, milliseconds(50), "test timed out after 50ms", {.run = [] {
                awaitFlag(mainThreadWaits);
                awaitFlag(helperThreadWaits);
                writeErr("wrap-up ran\n");
              }});
          c.wait();
        },
        ::testing::ExitedWithCode(2),
        std::string("^wrap-up ran\npanic: test timed out after 50ms\n\n"
                    "thread [0-9]+ \"alarm\" \\[running, dumping stacks\\]:\n.*") +
            c.frame + ".*\nthread [0-9]+ \"named-helper\" \\[[a-z ]+\\]:\n.*helperWaits");
  }
}

TEST_F(AlarmDeathTest, ExpiryShowsTheMainThreadsFrames) {
  EXPECT_EXIT(
      {
        Alarm alarm;
        arm(alarm, milliseconds(20), "test timed out after 20ms",
            {.run = [] { awaitFlag(mainThreadWaits); }});
        sleepUntilTheAlarm();
      },
      ::testing::ExitedWithCode(2),
      "^panic: test timed out after 20ms\n\n.*\n\nthread [0-9]+ [^\n]*\n"
      "(.*\n)?runner::\\(anonymous namespace\\)::sleepUntilTheAlarm\\(\\)\n");
}

std::atomic<bool> wrapUpBlocks{false};

__attribute__((noinline)) void wrapUpBlocksForGood() {
  wrapUpBlocks = true;
  for (;;) ::pause();
}

// A wrap-up that never ends (a profile file that is a FIFO nobody reads)
// holds the report back for its bound only: the report then comes anyway,
// first saying which file was not finished, and shows the wrap-up's thread
// where it waits. The question which file comes after the bound, so it can
// wait until that thread is where the dump must find it.
TEST_F(AlarmDeathTest, AWrapUpThatNeverEndsHoldsTheReportBackForItsBoundOnly) {
  struct Case {
    const char* name;
    const char* file;
    const char* line;
  };
  const Case cases[] = {
      {"busy with a file", "f.prof", "testing: can't write f.prof: not finished within 100ms\n"},
      {"busy with none", "", "testing: the wrap-up did not finish within 100ms\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          Alarm alarm;
          arm(alarm, milliseconds(20), "test timed out after 20ms",
              {.run = wrapUpBlocksForGood,
               .busyWith =
                   [&c] {
                     awaitFlag(wrapUpBlocks);
                     return std::string(c.file);
                   },
               .bound = milliseconds(100)});
          sleepUntilTheAlarm();
        },
        ::testing::ExitedWithCode(2),
        std::string("^") + c.line +
            "panic: test timed out after 20ms\n\n.*\nthread [0-9]+ \"alarm-wrap-up\" "
            "\\[[a-z ]+\\]:\n(.*\n)?[^\n]*wrapUpBlocksForGood\\(\\)\n");
  }
}

// Each row arms, waits past where a wrong alarm would have fired, then ends
// the process itself with status 0: the alarm must stay silent. The
// deadlines give a slow or loaded machine two seconds between arming and
// disarming, times the build's slowdown (the sanitizers'), and the wait is
// counted from the arming, so a slow disarm does not stretch it.
constexpr auto kRoom = milliseconds(2000) * platform::kBuildSlowdown;
constexpr auto kPastTheDeadline = kRoom + milliseconds(200);

void sleepUntilPastTheDeadline(std::chrono::steady_clock::time_point armed) {
  std::this_thread::sleep_until(armed + kPastTheDeadline);
}

TEST_F(AlarmDeathTest, AlarmsThatMustNotFire) {
  struct Case {
    const char* name;
    void (*body)();
  };
  const Case cases[] = {
      {"disarmed before expiry",
       [] {
         const auto armed = std::chrono::steady_clock::now();
         Alarm alarm;
         arm(alarm, kRoom, "fired");
         alarm.disarm();
         sleepUntilPastTheDeadline(armed);
       }},
      {"huge timeout",
       [] {
         Alarm alarm;
         arm(alarm, nanoseconds::max(), "fired");
         std::this_thread::sleep_for(milliseconds(400));
         alarm.disarm();
       }},
      {"zero and negative timeouts",
       [] {
         Alarm alarm;
         arm(alarm, nanoseconds(0), "fired");
         arm(alarm, nanoseconds::min(), "fired");
         arm(alarm, milliseconds(-1), "fired");
         std::this_thread::sleep_for(milliseconds(50));
         alarm.disarm();
       }},
      {"re-armed with a later deadline",
       [] {
         const auto armed = std::chrono::steady_clock::now();
         Alarm alarm;
         arm(alarm, kRoom, "fired");
         arm(alarm, std::chrono::hours(1), "fired");
         sleepUntilPastTheDeadline(armed);
         alarm.disarm();
       }},
      {"destroyed while armed",
       [] {
         const auto armed = std::chrono::steady_clock::now();
         {
           Alarm alarm;
           arm(alarm, kRoom, "fired");
         }
         sleepUntilPastTheDeadline(armed);
       }},
      {"disarm twice, and without arming",
       [] {
         Alarm idle;
         idle.disarm();
         const auto armed = std::chrono::steady_clock::now();
         Alarm alarm;
         arm(alarm, kRoom, "fired");
         alarm.disarm();
         alarm.disarm();
         sleepUntilPastTheDeadline(armed);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          c.body();
          ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
  }
}

// The alarm has fired and its wrap-up is still busy when the main thread
// disarms: the run must still end as the alarm says, never with the main
// thread's own status.
TEST_F(AlarmDeathTest, DisarmAfterExpiryNeverReturns) {
  struct Case {
    const char* name;
    bool byDestructor;
  };
  for (const Case& c : {Case{"disarm", false}, Case{"destructor", true}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          static std::atomic<bool> wrapUpStarted{false};
          {
            Alarm alarm;
            arm(alarm, nanoseconds(1), "test timed out after 1ns", {.run = [] {
                  wrapUpStarted = true;
                  std::this_thread::sleep_for(milliseconds(200));
                  writeErr("wrap-up done\n");
                }});
            while (!wrapUpStarted) std::this_thread::yield();
            if (!c.byDestructor) {
              alarm.disarm();
              // Right after the disarm, before anything that could block
              // on the output the alarm has reserved.
              ::_exit(0);
            }
          }
          ::_exit(0);
        },
        ::testing::ExitedWithCode(2), "^wrap-up done\npanic: test timed out after 1ns\n\nthread ");
  }
}

}  // namespace
}  // namespace runner
