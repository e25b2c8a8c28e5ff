// The process runner itself: it collects both streams and the status, and a
// child that outlives its deadline is killed and reported rather than left
// to hang the suite.

#include "runner/e2e/process_runner.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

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

}  // namespace
}  // namespace runner::e2e
