// The runner and a fixture runner as black boxes: arguments in, both output
// streams and the exit status out.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <vector>

#include "runner/e2e/e2e_paths.h"
#include "runner/e2e/process_runner.h"

namespace runner::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

constexpr const char* kFixturePath = EXAMPLE_FIXTURE_PATH;

ProcessResult runRunner(const std::vector<std::string>& args, const ProcessOptions& options = {}) {
  return runProcess(kRunnerPath, args, options);
}

ProcessResult runFixture(const std::string& example, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"-test.run=^" + example + "$"};
  args.insert(args.end(), more.begin(), more.end());
  return runProcess(kFixturePath, args);
}

TEST(RunnerTest, NoArgumentsPrintsPassOnly) {
  const ProcessResult r = runRunner({});
  EXPECT_EQ(r.out, "PASS\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitStatus, 0);
}

TEST(RunnerTest, WorksWithStandardStreamsClosed) {
  // With standard output closed, the capture pipe must not become
  // descriptor 1, or the examples' listings would leak into the report.
  ProcessOptions closedOut;
  closedOut.closedDescriptors = {0, 1};
  const ProcessResult r = runRunner({"-test.v"}, closedOut);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");

  ProcessOptions closedErr;
  closedErr.closedDescriptors = {0, 2};
  const ProcessResult r2 = runRunner({}, closedErr);
  EXPECT_EQ(r2.exitStatus, 0);
  EXPECT_EQ(r2.out, "PASS\n");
}

TEST(ExamplePhaseTest, PassingExampleIsSilent) {
  const ProcessResult r = runFixture("Example_Pass");
  EXPECT_EQ(r.out, "PASS\n");
  EXPECT_EQ(r.exitStatus, 0);
}

TEST(ExamplePhaseTest, MismatchReportsGotAndWant) {
  const ProcessResult r = runFixture("Example_Mismatch");
  EXPECT_THAT(r.out, MatchesRegex("--- FAIL: Example_Mismatch \\([0-9]+\\.[0-9][0-9]s\\)\n"
                                  "got:\n"
                                  "abcde => cd/abcde\nabcd => bc/abcd\nabc => ab/abc\nab => 0/ab\n"
                                  "want:\n"
                                  "abcde => cd/abcde\nabcd => bc/abcd\nabc => ab/abc\nab => 00/ab\n"
                                  "FAIL\n"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitStatus, 1);
}

struct JudgeCase {
  const char* example;
  bool passes;
  const char* outPattern;  // whole standard output
};

TEST(ExamplePhaseTest, JudgingTable) {
  const JudgeCase cases[] = {
      {"Example_TrimmedEnds", true, "PASS\n"},
      {"Example_InnerSpace", false,
       "--- FAIL: Example_InnerSpace \\(.*\\)\ngot:\nabcde => cd/abcde \n.*FAIL\n"},
      {"Example_Silent", false, "--- FAIL: Example_Silent \\(.*\\)\ngot:\n\nwant:\nabcde.*FAIL\n"},
      {"Example_SilentEmpty", true, "PASS\n"},
      {"Example_Unordered", true, "PASS\n"},
      // Unordered reports show the texts untrimmed, so each block ends with
      // an empty line.
      {"Example_UnorderedDuplicate", false,
       "--- FAIL: Example_UnorderedDuplicate \\(.*\\)\ngot:\nabc => ab/abc\n.*ab => 00/ab\n\n"
       "want \\(unordered\\):\nabcde => cd/abcde\n.*ab => 00/ab\n\nFAIL\n"},
      {"Example_Iostream", true, "PASS\n"},
      {"Example_Stderr", true, "PASS\n"},
  };
  for (const JudgeCase& c : cases) {
    SCOPED_TRACE(c.example);
    const ProcessResult r = runFixture(c.example);
    EXPECT_EQ(r.exitStatus, c.passes ? 0 : 1);
    EXPECT_THAT(r.out, MatchesRegex(c.outPattern));
  }
}

TEST(ExamplePhaseTest, StandardErrorIsNotCaptured) {
  const ProcessResult r = runFixture("Example_Stderr");
  EXPECT_EQ(r.err, "to stderr\n");
}

TEST(ExamplePhaseTest, VerboseAnnouncesAndReportsPasses) {
  const ProcessResult r = runFixture("Example_Pass", {"-test.v"});
  EXPECT_THAT(
      r.out, MatchesRegex("=== RUN   Example_Pass\n--- PASS: Example_Pass \\([0-9.]+s\\)\nPASS\n"));
}

TEST(ExamplePhaseTest, PanicFailsTheExampleAndCrashes) {
  const ProcessResult r = runFixture("Example_Panic");
  // What the example printed is not shown for an example that broke off.
  EXPECT_THAT(r.out, MatchesRegex("--- FAIL: Example_Panic \\([0-9.]+s\\)\n"));
  EXPECT_THAT(r.err, StartsWith("panic: boom [recovered]\n\tpanic: boom\n"));
  // A real stack: the function that raised it, by name.
  EXPECT_THAT(r.err, HasSubstr("Example_Panic"));
  EXPECT_EQ(r.exitStatus, 2);
}

TEST(ExamplePhaseTest, FatalSignalEndsTheRunWithACrashReport) {
  const ProcessResult r = runFixture("Example_Segfault");
  EXPECT_THAT(r.err, StartsWith("panic: runtime error: signal SIGSEGV: segmentation violation\n"));
  EXPECT_THAT(r.err, HasSubstr("Example_Segfault"));
  EXPECT_EQ(r.exitStatus, 2);
}

TEST(BenchmarkPhaseTest, PanicInABodyCrashesFromItsThread) {
  const ProcessResult r = runProcess(kFixturePath, {"-test.run=^Example_Pass$", "-test.bench=."});
  EXPECT_EQ(r.out, "");  // the trial run crashed before the header
  EXPECT_THAT(r.err, StartsWith("panic: bench boom\n\n"));
  EXPECT_THAT(r.err, HasSubstr("BenchmarkPanics"));
  EXPECT_EQ(r.exitStatus, 2);
}

TEST(ExamplePhaseTest, EndingWithoutReturningGetsTheFixedMessage) {
  for (const char* example : {"Example_PanicWithoutValue", "Example_ThreadExit"}) {
    SCOPED_TRACE(example);
    const ProcessResult r = runFixture(example);
    EXPECT_THAT(r.out, MatchesRegex(std::string("--- FAIL: ") + example + " \\([0-9.]+s\\)\n"));
    EXPECT_THAT(r.err, StartsWith("panic: example ended without returning"));
    EXPECT_EQ(r.exitStatus, 2);
  }
}

TEST(ExamplePhaseTest, LargeOutputIsCapturedWhole) {
  const ProcessResult r = runFixture("Example_BigOutput");
  const std::string prefix = "--- FAIL: Example_BigOutput (";
  ASSERT_THAT(r.out, StartsWith(prefix));
  const std::size_t got = r.out.find("got:\n");
  const std::size_t want = r.out.rfind("\nwant:\n");
  ASSERT_NE(got, std::string::npos);
  ASSERT_NE(want, std::string::npos);
  // 64 MiB less the trimmed final line feed.
  EXPECT_EQ(want - (got + 5), std::size_t{64 << 20} - 1);
  EXPECT_EQ(r.out.substr(want), "\nwant:\n\nFAIL\n");
  EXPECT_EQ(r.exitStatus, 1);
}

// Sanitizer runtimes need descriptors and address space of their own, so the
// limits below would break them rather than the runner.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif

TEST(CaptureFailureTest, PipeThatCannotBeCreated) {
  if (kSanitized) GTEST_SKIP() << "resource limits fight the sanitizer runtime";
  // Somewhere between "can't even start" and "has room for a pipe" lies the
  // limit at which only the capture's pipe fails.
  bool seen = false;
  for (unsigned long files = 3; files < 64 && !seen; ++files) {
    ProcessOptions limited;
    limited.limits = {{RLIMIT_NOFILE, files}};
    const ProcessResult r = runProcess(kFixturePath, {"-test.run=^Example_Pass$"}, limited);
    if (r.exitStatus != 1) continue;
    seen = true;
    EXPECT_EQ(r.err, "too many open files\n");
    EXPECT_EQ(r.out, "");  // no verdict
  }
  EXPECT_TRUE(seen);
}

TEST(CaptureFailureTest, ReaderThatRunsOutOfMemory) {
  if (kSanitized) GTEST_SKIP() << "resource limits fight the sanitizer runtime";
  ProcessOptions limited;
  limited.limits = {{RLIMIT_AS, 512ul << 20}};
  const ProcessResult r = runProcess(kFixturePath, {"-test.run=^Example_HugeOutput$"}, limited);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "testing: copying pipe: cannot allocate memory\n");
  EXPECT_EQ(r.out, "");
}

// Runs `example` under the alarm until the alarm finds every other thread
// at its work: a report whose main thread still waits for the others to
// settle came too early for what the tests check (a thread can wait long
// for the processor on a loaded machine), and the run is repeated with
// more time. Sets *timeout to the limit of the run returned.
ProcessResult runUntilTheAlarmFindsItSettled(const std::string& example, std::string* timeout) {
  ProcessResult r;
  for (const char* limit : {"300ms", "1s", "3s", "10s"}) {
    *timeout = limit;
    r = runFixture(example, {"-test.v", "-test.timeout=" + *timeout});
    if (r.err.find("waitUntilTheOtherThreadsSleep") == std::string::npos) break;
  }
  return r;
}

TEST(TimeLimitTest, ExpiryCrashesWithEveryThreadsStack) {
  for (const char* example : {"Example_Sleep", "Example_Spin"}) {
    SCOPED_TRACE(example);
    std::string timeout;
    const ProcessResult r = runUntilTheAlarmFindsItSettled(example, &timeout);
    EXPECT_EQ(r.exitStatus, 2);
    // No result line and no verdict: only the announcement got out.
    EXPECT_EQ(r.out, std::string("=== RUN   ") + example + "\n");
    EXPECT_THAT(r.err, StartsWith("panic: test timed out after " + timeout + "\n"));
    // The main thread's own stack, down in the example, with names.
    EXPECT_THAT(r.err, HasSubstr(example));
    EXPECT_THAT(r.err, HasSubstr("runner::runMain"));
    // Every thread: the main one, the capture's reader and the alarm's own.
    std::size_t stacks = 0;
    for (std::size_t at = r.err.find("\nthread "); at != std::string::npos;
         at = r.err.find("\nthread ", at + 1)) {
      ++stacks;
    }
    EXPECT_GE(stacks, 3u);
    // ThreadSanitizer's runtime keeps signals blocked in a thread that sits
    // in an intercepted read, so there the reader is listed without frames.
    if (!kThreadSanitized) {
      EXPECT_THAT(r.err, HasSubstr("StdoutCapture"));
    }
    EXPECT_THAT(r.err, HasSubstr("runner::Alarm"));
  }
}

TEST(TimeLimitTest, CompactDurationInTheMessage) {
  const ProcessResult r = runFixture("Example_Sleep", {"-test.timeout=1.5s"});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_THAT(r.err, StartsWith("panic: test timed out after 1.5s\n"));
}

}  // namespace
}  // namespace runner::e2e
