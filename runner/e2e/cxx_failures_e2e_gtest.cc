// C++ failures through a fixture runner: exceptions leaving an example, a
// plain check or a benchmark body are reported as panics whose value is the
// exception, with the stack where they were thrown; the crash report shows
// what the example had printed; stacks fold the standard library's call
// machinery.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/e2e/process_runner.h"

namespace runner::e2e {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kFixturePath = CXX_FAILURE_FIXTURE_PATH;

ProcessResult runSelected(const std::string& name, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"-test.run=^" + name + "$"};
  args.insert(args.end(), more.begin(), more.end());
  return runProcess(kFixturePath, args);
}

// The first frame of the first stack in a crash report: the line after the
// first thread header.
std::string firstFrame(const std::string& err) {
  const std::size_t header = err.find("\nthread ");
  if (header == std::string::npos) return "";
  const std::size_t start = err.find('\n', header + 1);
  if (start == std::string::npos) return "";
  return err.substr(start + 1, err.find('\n', start + 1) - start - 1);
}

struct ExceptionCase {
  const char* example;
  const char* value;       // the panic's value, as both first lines show it
  const char* firstFrame;  // regex for the innermost frame: the thrower
  const char* printed;     // the marked section of what the example printed
};

TEST(CxxFailureTest, ExceptionLeavingAnExampleIsARecoveredPanic) {
  const ExceptionCase cases[] = {
      {"Example_Throw", "std::runtime_error: table not found",
       "\\(anonymous namespace\\)::Example_Throw\\(\\)",
       "--- Example_Throw printed before the panic:\nloading the table\n"
       "--- end of what Example_Throw printed\n\n"},
      {"Example_ThrowInt", "int: 42", "\\(anonymous namespace\\)::Example_ThrowInt\\(\\)",
       "Example_ThrowInt printed nothing before the panic.\n\n"},
      {"Example_ThrowString", "std::string: \"a string thrown\"",
       "\\(anonymous namespace\\)::Example_ThrowString\\(\\)",
       "Example_ThrowString printed nothing before the panic.\n\n"},
      {"Example_ThrowOther",
       "(anonymous namespace)::NotAnException (no text: not a std::exception)",
       "\\(anonymous namespace\\)::Example_ThrowOther\\(\\)",
       "Example_ThrowOther printed nothing before the panic.\n\n"},
      // Thrown by the standard library's helper for std::throw_with_nested.
      {"Example_ThrowNested",
       "std::runtime_error: loading the table; caused by std::invalid_argument: key has no shard",
       "std::__throw_with_nested_impl<std::runtime_error>\\(.*\\)",
       "Example_ThrowNested printed nothing before the panic.\n\n"},
      // Thrown inside the shared standard library, whose throw helper may
      // have no name.
      {"Example_ThrowFromLibrary",
       "std::out_of_range: vector::_M_range_check: __n (which is 3) >= this->size() (which is 0)",
       "(\\?|std::__throw_out_of_range_fmt.*)",
       "Example_ThrowFromLibrary printed nothing before the panic.\n\n"},
      {"Example_ThrowThroughFunction", "std::logic_error: from a lambda",
       // The debug information alone may name the lambda, more briefly.
       "(\\(anonymous "
       "namespace\\)::)?Example_ThrowThroughFunction(\\(\\))?::\\{lambda(\\(\\))?\\}::"
       "operator\\(\\).*",
       "Example_ThrowThroughFunction printed nothing before the panic.\n\n"},
      {"Example_Panic", "boom", "runner::panic\\(std::string\\)",
       "--- Example_Panic printed before the panic:\nhalf a listing\n"
       "--- end of what Example_Panic printed\n\n"},
  };
  for (const ExceptionCase& c : cases) {
    SCOPED_TRACE(c.example);
    const ProcessResult r = runSelected(c.example);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_THAT(r.out, MatchesRegex(std::string("--- FAIL: ") + c.example + " \\([0-9.]+s\\)\n"));
    const std::string value = c.value;
    EXPECT_THAT(r.err, StartsWith("panic: " + value + " [recovered]\n\tpanic: " + value + "\n\n" +
                                  c.printed + "thread "));
    EXPECT_THAT(firstFrame(r.err), MatchesRegex(c.firstFrame));
    // The example's own function is on the stack, and the runner's catch
    // site is not where the stack starts.
    EXPECT_THAT(r.err, HasSubstr(std::string("::") + c.example + "()\n"));
    EXPECT_THAT(firstFrame(r.err), Not(HasSubstr("runOneExample")));
  }
}

TEST(CxxFailureTest, ExceptionCaughtInsideIsNoFailure) {
  const ProcessResult r = runSelected("Example_CaughtInside");
  EXPECT_EQ(r.out, "PASS\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitStatus, 0);
}

TEST(CxxFailureTest, EndingWithoutAValueKeepsTheFixedMessage) {
  const struct {
    const char* example;
    const char* printed;
  } cases[] = {
      {"Example_PanicWithoutValue",
       "Example_PanicWithoutValue printed nothing before the panic.\n"},
      {"Example_ThreadExit", "--- Example_ThreadExit printed before the panic:\nbefore the exit\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.example);
    const ProcessResult r = runSelected(c.example);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_THAT(r.err, StartsWith("panic: example ended without returning: it panicked without a "
                                  "value or its thread exited\n\n" +
                                  std::string(c.printed)));
    EXPECT_THAT(firstFrame(r.err), Not(HasSubstr("runner::Panic")));
  }
}

TEST(CxxFailureTest, LongOutputShowsItsLastPartFromALineStart) {
  const ProcessResult r = runSelected("Example_PanicAfterLongOutput");
  EXPECT_EQ(r.exitStatus, 2);
  // 10000 lines "line N\n": 98894 bytes, of which the last 4 KiB or a
  // little less, cut at a line start.
  EXPECT_THAT(r.err,
              ContainsRegex("\n\n--- Example_PanicAfterLongOutput printed 98894 bytes before "
                            "the panic; the last [0-9]+:\nline [0-9]+\n"));
  EXPECT_THAT(r.err, HasSubstr("line 9999\nline 10000\n--- end of what "
                               "Example_PanicAfterLongOutput printed\n\nthread "));
  EXPECT_THAT(r.err, Not(HasSubstr("line 9000\n")));
}

TEST(CxxFailureTest, ExceptionInAPlainCheckOrABenchmarkBody) {
  const ProcessResult check = runSelected("CheckThrows");
  EXPECT_EQ(check.exitStatus, 2);
  EXPECT_THAT(check.err, StartsWith("panic: std::runtime_error: check failed hard\n\nthread "));
  EXPECT_THAT(firstFrame(check.err),
              MatchesRegex("\\(anonymous namespace\\)::CheckThrows\\(.*\\)"));

  const ProcessResult bench =
      runProcess(kFixturePath, {"-test.run=^Example_CaughtInside$", "-test.bench=."});
  EXPECT_EQ(bench.exitStatus, 2);
  EXPECT_THAT(bench.err, StartsWith("panic: std::length_error: bench body threw\n\nthread "));
  EXPECT_THAT(firstFrame(bench.err),
              MatchesRegex("\\(anonymous namespace\\)::BenchmarkThrows\\(.*\\)"));
}

TEST(CxxFailureTest, CallMachineryIsFoldedAndNamesAreShort) {
  const ProcessResult r = runSelected("Example_ThrowThroughFunction");
  // The lambda, then std::function's machinery in one line, then the
  // example that called it.
  EXPECT_THAT(r.err,
              ContainsRegex("::\\{lambda[^\n]*::operator\\(\\)[^\n]*\n\t[^\n]+\n"
                            "\\[[0-9]+ frames? of standard-library call machinery\\]\n"
                            "\\(anonymous namespace\\)::Example_ThrowThroughFunction\\(\\)\n"));
  for (const char* longForm : {"std::_Function_handler", "std::__invoke", "std::__cxx11",
                               "std::basic_string<", "std::chrono::duration<", "> >"}) {
    EXPECT_THAT(r.err, Not(HasSubstr(longForm))) << longForm;
  }
  EXPECT_THAT(r.err, HasSubstr("runner::runExamplePhase(std::span<runner::ExampleRecord const>, "
                               "std::string_view, bool, runner::MatchService&)"));
}

// The stacks of a crash report, each from its "thread " header to the blank
// line after it.
std::vector<std::string> stacks(const std::string& err) {
  std::vector<std::string> out;
  for (std::size_t at = err.find("\nthread "); at != std::string::npos;) {
    const std::size_t end = err.find("\n\n", at + 1);
    out.push_back(err.substr(at + 1, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? end : err.find("\nthread ", end);
  }
  return out;
}

TEST(CxxFailureTest, TimeOutSaysWhatWasRunningAndShowsItsThreadFirst) {
  const struct {
    const char* name;
    const char* running;  // the second line
  } cases[] = {
      {"Example_Sleep", "running example Example_Sleep for [0-9.]+m?s"},
      {"Example_Spin", "running example Example_Spin for [0-9.]+m?s"},
      {"CheckSpins", "running plain check CheckSpins for [0-9.]+m?s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Room for a slow start (ThreadSanitizer, a loaded machine): the check
    // must be running when the time runs out.
    const ProcessResult r = runSelected(c.name, {"-test.timeout=1s"});
    EXPECT_EQ(r.exitStatus, 2);
    const std::size_t secondLine = r.err.find('\n') + 1;
    EXPECT_EQ(r.err.substr(0, secondLine), "panic: test timed out after 1s\n");
    EXPECT_THAT(r.err.substr(secondLine, r.err.find('\n', secondLine) - secondLine),
                MatchesRegex(c.running));
    const std::vector<std::string> all = stacks(r.err);
    ASSERT_GE(all.size(), 2u);
    // The thread that ran out of time first, with the code it was in.
    EXPECT_THAT(all.front(), HasSubstr(std::string("::") + c.name + "("));
    EXPECT_THAT(all.front(), HasSubstr("runner::runMain"));
    // The alarm's own thread last, its stack starting at the expiry
    // handler: none of the dump's own frames, the timer's call machinery
    // folded.
    EXPECT_THAT(all.back(), HasSubstr("[running, dumping stacks]:\nrunner::Alarm::arm("));
    EXPECT_THAT(all.back(), Not(HasSubstr("dumpAllThreadStacks")));
    EXPECT_THAT(all.back(), HasSubstr("frames of standard-library call machinery]\n"
                                      "runner::platform::OneShotTimer::run"));
  }
}

}  // namespace
}  // namespace runner::e2e
