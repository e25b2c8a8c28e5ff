// The process runner itself: it collects both streams and the status, a
// child that outlives its deadline is killed and reported rather than left
// to hang the suite, and a signal left unanswered is sent once more.

#include "runner/e2e/process_runner.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace runner::e2e {
namespace {

using std::chrono::milliseconds;

constexpr const char* kShell = "/bin/sh";

TEST(ProcessRunnerTest, CollectsStreamsAndStatus) {
  const ProcessResult r = runProcess(kShell, {"-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_EQ(r.termSignal, 0);
  EXPECT_FALSE(r.timedOut);
}

// Calls unsetenv over and over on a thread of its own until destroyed. The
// C library's environment lock is held for most of each call, so a fork
// now and then finds it taken, by a thread that the child does not have.
class EnvironmentLockHolder {
 public:
  EnvironmentLockHolder()
      : thread_([this] {
          // Never set, so the environment itself does not change under the
          // caller, which reads it.
          while (!stop_.load(std::memory_order_relaxed)) ::unsetenv("SHARDING_E2E_NEVER_SET");
        }) {}
  ~EnvironmentLockHolder() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The child's environment is the caller's with the entries added, a later
// entry replacing an earlier one and the caller's own variable of the same
// name; and the child sets it up without the environment lock, which
// another thread may have held at the fork.
TEST(ProcessRunnerTest, EnvironmentIsTheCallersWithTheEntriesAdded) {
  ASSERT_EQ(::setenv("SHARDING_E2E_INHERITED", "kept", 1), 0);
  ASSERT_EQ(::setenv("SHARDING_E2E_REPLACED", "parent", 1), 0);
  {
    const EnvironmentLockHolder holder;
    for (int i = 0; i < 20; ++i) {
      SCOPED_TRACE(i);
      ProcessOptions options;
      options.environment = {"SHARDING_E2E_ADDED=added", "SHARDING_E2E_REPLACED=first",
                             "SHARDING_E2E_REPLACED=child"};
      const ProcessResult r = runProcess(
          kShell, {"-c", "echo $SHARDING_E2E_ADDED $SHARDING_E2E_REPLACED $SHARDING_E2E_INHERITED"},
          options);
      ASSERT_FALSE(r.timedOut);
      EXPECT_EQ(r.out, "added child kept\n");
      EXPECT_EQ(r.exitStatus, 0);
    }
  }
  // The caller's own environment is left as it was.
  EXPECT_EQ(::getenv("SHARDING_E2E_ADDED"), nullptr);
  EXPECT_STREQ(::getenv("SHARDING_E2E_REPLACED"), "parent");
  ::unsetenv("SHARDING_E2E_INHERITED");
  ::unsetenv("SHARDING_E2E_REPLACED");
}

TEST(ProcessRunnerTest, ChildThatOutlivesItsDeadlineIsKilled) {
  struct Case {
    const char* name;
    const char* script;
    const char* out;  // what it printed before the kill
  };
  // The sleep is far longer than any test may take, so only the kill can end
  // these children in time. The shell's own child keeps the pipes open, and
  // the last case closes both streams, so neither end-of-file nor the exit
  // alone would end the wait.
  const Case cases[] = {
      {"hangs with its streams open", "echo started; sleep 3600", "started\n"},
      {"its child holds the streams", "sleep 3600 & wait", ""},
      {"hangs with both streams closed", "exec >&- 2>&-; sleep 3600", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options;
    options.deadline = milliseconds(200);
    const ProcessResult r = runProcess(kShell, {"-c", c.script}, options);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.termSignal, SIGKILL);
    EXPECT_EQ(r.exitStatus, -1);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(ProcessRunnerTest, UnansweredSignalIsSentOnceMore) {
  struct Case {
    const char* name;
    const char* answer;  // what the first signal makes the child print
    int exitStatus;
    int termSignal;
  };
  // The child takes the first SIGUSR1 with a trap that prints its answer and
  // puts the default action back, so only a second SIGUSR1 ends it early;
  // otherwise it exits 7 after four seconds or more. The resend comes after
  // three: time for a loaded machine to run the trap, and the child is
  // still there to be ended by a resend that should not have come.
  const Case cases[] = {
      {"unanswered: sent again", "something else\n", -1, SIGUSR1},
      {"answered: sent once", "answered\n", 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options;
    options.signalToSend = SIGUSR1;
    options.signalWhenErrHolds = "ready\n";
    options.resendAfter = milliseconds(3000);
    options.signalAnswer = "answered\n";
    const std::string script = std::string("trap 'printf \"") + c.answer +
                               "\" >&2; trap - USR1' USR1; echo ready >&2; i=0; "
                               "while [ $i -lt 80 ]; do sleep 0.05; i=$((i+1)); done; exit 7";
    const ProcessResult r = runProcess(kShell, {"-c", script}, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_EQ(r.termSignal, c.termSignal);
    EXPECT_EQ(r.err, std::string("ready\n") + c.answer);
  }
}

}  // namespace
}  // namespace runner::e2e
