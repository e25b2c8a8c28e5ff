// Two ways of ending the run as a crash at once (a panic's report, a fatal
// signal's, the time-limit alarm's): exactly one report comes out, whole,
// and the status is its own. The second ending is started from inside the
// first's report, right after it has claimed the ending, and the first
// goes on only once the second has found the claim taken.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runner/crash/panic.h"
#include "runner/crash/panic_exit.h"
#include "runner/crash/time_limit_alarm.h"
#include "runner/debugging/crash_ending.h"
#include "runner/debugging/crash_handlers.h"
#include "runner/debugging/keep_frame.h"
#include "runner/platform/clock.h"
#include "runner/platform/config.h"
#include "runner/platform/fd_io.h"
#include "runner/platform/futex.h"

namespace runner {
namespace {

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

enum class Ending { kPanic, kFault, kAlarm };

// What the first ending's report starts, from its claim.
enum Second : int {
  kNothingYet,
  kPanicThere,  // a panic's report on the other thread
  kFaultThere,  // a fault on the other thread
  kQuitThere,   // SIGQUIT sent to the other thread
  kAlarmThere,  // the alarm, armed on the other thread, fires
  kQuitHere,    // SIGQUIT sent to the reporting thread itself
};

// Set before the first ending begins; read by the hook.
Second plannedSecond = kNothingYet;
// What the other thread is to do; it sleeps on this word until then.
std::atomic<int> secondAction{kNothingYet};
// Set once the other thread is in secondEndingThread, where dumps show it.
std::atomic<int> secondThreadReady{0};

// The faults are made so that the undefined-behaviour sanitizer can't see
// them coming.
int* volatile nearlyNull = reinterpret_cast<int*>(8);

__attribute__((noinline)) void firstEndingByFault() {
  *nearlyNull = 1;
  SHARDING_KEEP_FRAME();
}

__attribute__((noinline)) void secondEndingByFault() {
  *nearlyNull = 2;
  SHARDING_KEEP_FRAME();
}

[[noreturn]] __attribute__((noinline)) void firstEndingByPanic() {
  crashWithPanic(Panic("the first ending"));
  SHARDING_KEEP_FRAME();
}

Alarm& testAlarm() {
  static auto* const alarm = new Alarm;
  return *alarm;
}

void armAlarmNow(const char* message) {
  std::string error;
  if (!testAlarm().arm(std::chrono::nanoseconds(1), message, {}, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
}

[[noreturn]] __attribute__((noinline)) void firstEndingByAlarm() {
  armAlarmNow("the first ending timed out");
  for (;;) ::pause();
}

// The other thread: asleep until the first ending's report asks it for the
// second, and asleep afterwards if it is still there.
__attribute__((noinline)) void secondEndingThread() {
  secondThreadReady.store(1);
  platform::futexWakeAll(&secondThreadReady);
  int action;
  while ((action = secondAction.load()) == kNothingYet) platform::futexWait(&secondAction, action);
  switch (action) {
    case kPanicThere:
      crashWithPanic(Panic("the second ending"));
    case kFaultThere:
      secondEndingByFault();
      break;
    case kQuitThere:
      ::raise(SIGQUIT);
      break;
    case kAlarmThere:
      armAlarmNow("the second ending timed out");
      break;
    default:
      break;
  }
  for (;;) ::pause();
  SHARDING_KEEP_FRAME();
}

// Runs on the first ending's thread once it holds the claim; in a fatal
// signal's handler for a signal's report, so only async-signal-safe calls.
void startTheSecondEnding() {
  if (plannedSecond == kQuitHere) {
    ::raise(SIGQUIT);
  } else {
    secondAction.store(plannedSecond);
    platform::futexWakeAll(&secondAction);
  }
  // The first ending goes on once the second has met its claim. Without
  // the claim the second writes its own report and ends the process
  // meanwhile; the bound only keeps a broken build from hanging.
  const std::int64_t giveUpAt = platform::monotonicNanos() + 60'000'000'000LL;
  while (platform::crashEndingsTurnedAway() == 0) {
    if (platform::monotonicNanos() >= giveUpAt) {
      platform::writeAll(2, "the second ending never met the claim\n");
      return;
    }
    const timespec pause = {0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

[[noreturn]] void runTwoEndings(Ending first, Second second) {
  std::string error;
  if (!platform::installCrashHandlers(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  plannedSecond = second;
  std::thread other(secondEndingThread);
  other.detach();
  while (secondThreadReady.load() == 0) platform::futexWait(&secondThreadReady, 0);
  platform::setCrashEndingClaimedHookForTesting(startTheSecondEnding);
  switch (first) {
    case Ending::kPanic:
      firstEndingByPanic();
    case Ending::kFault:
      firstEndingByFault();
      break;
    case Ending::kAlarm:
      firstEndingByAlarm();
  }
  std::abort();
}

// The lines that begin a crash report: exactly one of them.
bool hasOneReportStart(const std::string& err) {
  std::istringstream lines(err);
  int starts = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("panic: ") || line.starts_with("SIGQUIT: ")) ++starts;
  }
  return starts == 1;
}

// The second ending's thread in a dump of all threads. ThreadSanitizer
// keeps every signal from a thread inside a fatal signal's handler, so a
// thread waiting there for the first report shows without its stack.
#if defined(__SANITIZE_THREAD__)
constexpr const char* kSecondThreadInDump =
    "secondEndingThread|\"crash_endings_g\" \\[[a-z ]+\\]:\n\t\\(no stack: the thread blocks the "
    "dump signal\\)";
#else
constexpr const char* kSecondThreadInDump = "secondEndingThread";
#endif

class CrashEndingsDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CrashEndingsDeathTest, TheFirstEndingReportsAloneAndTheSecondWaitsOrFoldsIn) {
  struct Case {
    const char* name;
    Ending first;
    Second second;
  };
  const Case cases[] = {
      {"a fault during a panic's report", Ending::kPanic, kFaultThere},
      {"SIGQUIT to another thread during a panic's report", Ending::kPanic, kQuitThere},
      {"SIGQUIT to the panicking thread during its report", Ending::kPanic, kQuitHere},
      {"the alarm during a panic's report", Ending::kPanic, kAlarmThere},
      {"a panic during a fault's report", Ending::kFault, kPanicThere},
      {"a second fault during a fault's report", Ending::kFault, kFaultThere},
      {"the alarm during a fault's report", Ending::kFault, kAlarmThere},
      {"SIGQUIT to the faulting thread during its report", Ending::kFault, kQuitHere},
      {"a panic during the alarm's report", Ending::kAlarm, kPanicThere},
      {"a fault during the alarm's report", Ending::kAlarm, kFaultThere},
      {"SIGQUIT to the alarm's thread during its report", Ending::kAlarm, kQuitHere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds back a signal sent to a thread inside a fatal
    // signal's handler until the handler returns, which it never does.
    if (c.first == Ending::kFault && c.second == kQuitHere) continue;
#endif
    // The first line of the winner's report, and what shows it whole: its
    // last part (a panic's own stack; the alarm's thread, last in its
    // dump) and the second ending's thread in a dump of all threads.
    std::string firstLine;
    std::vector<std::string> whole;
    switch (c.first) {
      case Ending::kPanic:
        firstLine = "panic: the first ending\n";
        whole = {"firstEndingByPanic"};
        break;
      case Ending::kFault:
        firstLine = "panic: runtime error: signal SIGSEGV: segmentation violation\n";
        whole = {"firstEndingByFault", kSecondThreadInDump};
        break;
      case Ending::kAlarm:
        firstLine = "panic: the first ending timed out\n";
        whole = {"firstEndingByAlarm", kSecondThreadInDump, "\\[running, dumping stacks\\]:\n"};
        break;
    }
    ::testing::Matcher<const std::string&> isWhole = HasSubstr(whole[0]);
    for (std::size_t i = 1; i < whole.size(); ++i) {
      isWhole = AllOf(isWhole, ContainsRegex(whole[i]));
    }
    EXPECT_EXIT(runTwoEndings(c.first, c.second), ::testing::ExitedWithCode(2),
                AllOf(StartsWith(firstLine), isWhole, ::testing::Truly(hasOneReportStart),
                      Not(HasSubstr("the second ending")), Not(HasSubstr("did not finish"))));
  }
}

}  // namespace
}  // namespace runner
