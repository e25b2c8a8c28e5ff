/*
 * Checks the verdict and the exact report text of judgeExample, first over a table of text pairs
 * with verbose off, then for passing examples with it on. Each row is turned into a record and an
 * outcome by hand, so no example runs and no output is captured.
 */
#include "runner/examples/output_comparison.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace runner {
namespace {

using namespace std::string_view_literals;

// Only fills the record's function field; judging never calls it.
void noop() {}

// The texts are views rather than C strings so that a row can hold a NUL byte.
struct JudgeCase {
  const char* name;
  std::string_view captured;
  std::string_view want;
  bool unordered;
  bool returned;
  bool panicked;
  bool passes;
  std::string_view report;  // verbose off; empty when nothing is printed
};

TEST(JudgeExampleTest, Table) {
  // The NUL row needs the sv suffix: built from a plain literal, the view would stop at the NUL
  // and hold just "a". In the unordered duplicate row the blank lines come from the untrimmed
  // texts, each ending in its own newline before the report adds another.
  const JudgeCase cases[] = {
      {"equal", "a\nb\n", "a\nb\n", false, true, false, true, ""},
      {"ends trimmed", "\n \ta\nb\r\n\u3000", "a\nb\n", false, true, false, true, ""},
      {"inner space matters", "a \nb\n", "a\nb\n", false, true, false, false,
       "--- FAIL: x (1.50s)\ngot:\na \nb\nwant:\na\nb\n"},
      {"inner carriage return matters", "a\r\nb\n", "a\nb\n", false, true, false, false,
       "--- FAIL: x (1.50s)\ngot:\na\r\nb\nwant:\na\nb\n"},
      {"nothing printed", "", "a\n", false, true, false, false,
       "--- FAIL: x (1.50s)\ngot:\n\nwant:\na\n"},
      {"empty listing, only white space", " \n", "\t", false, true, false, true, ""},
      {"invalid byte stops trimming", "a\n\xff", "a\n", false, true, false, false,
       "--- FAIL: x (1.50s)\ngot:\na\n\xff\nwant:\na\n"},
      {"NUL kept", "a\0b"sv, "ab", false, true, false, false,
       "--- FAIL: x (1.50s)\ngot:\na\0b\nwant:\nab\n"sv},
      {"unordered same lines", "b\na\n", "a\nb\n", true, true, false, true, ""},
      {"unordered duplicate", "b\na\na\n", "a\nb\n", true, true, false, false,
       "--- FAIL: x (1.50s)\ngot:\nb\na\na\n\nwant (unordered):\na\nb\n\n"},
      {"panicked hides the detail", "wrong\n", "a\n", false, false, true, false,
       "--- FAIL: x (1.50s)\n"},
      {"did not return", "a\n", "a\n", false, false, false, false, "--- FAIL: x (1.50s)\n"},
  };
  for (const JudgeCase& c : cases) {
    // Every record is named x, so a failed expectation needs this to tell which row it came from.
    SCOPED_TRACE(c.name);
    const ExampleRecord example{"x", noop, c.want, c.unordered};
    ExampleOutcome outcome;
    outcome.captured = c.captured;
    // 1.5 seconds in nanoseconds, hence the (1.50s) in each failing row.
    outcome.elapsedNanos = 1'500'000'000;
    outcome.returned = c.returned;
    outcome.panicked = c.panicked;
    const ExampleJudgement j = judgeExample(example, outcome, false);
    EXPECT_EQ(j.passed, c.passes);
    EXPECT_EQ(j.report, c.report);
  }
}

TEST(JudgeExampleTest, VerbosePassLine) {
  const ExampleRecord example{"Example_Shard_r12", noop, "a", false};
  ExampleOutcome outcome;
  outcome.captured = "a";
  outcome.elapsedNanos = 4'000'000;
  outcome.returned = true;
  EXPECT_EQ(judgeExample(example, outcome, true).report, "--- PASS: Example_Shard_r12 (0.00s)\n");
  // Long times stay in seconds: 120 s prints as 120.00s, not as minutes, while the 4 ms above
  // rounds down to 0.00s.
  outcome.elapsedNanos = 120'000'000'000;
  EXPECT_EQ(judgeExample(example, outcome, true).report, "--- PASS: Example_Shard_r12 (120.00s)\n");
}

}  // namespace
}  // namespace runner
