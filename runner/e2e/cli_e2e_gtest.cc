// The command line, name patterns and list mode through the built runner:
// each row is one invocation with its exit status and both output streams.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/e2e/e2e_paths.h"
#include "runner/e2e/process_runner.h"
#include "runner/e2e/runner_output.h"

namespace runner::e2e {
namespace {

using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The whole output of -test.list=. in the order the runner prints it, which is not alphabetical:
// r133 comes before r122 and r12. The rows using it compare exactly, so adding, renaming or
// reordering a listed name in the runner means changing this text too.
constexpr const char* kAllNames =
    "Benchmark\nExample_Shard_r133\nExample_Shard_r122\nExample_Shard_r12\n";

// The comparison is chosen per stream. kRegex suits output with elapsed times, which differ from
// run to run, and kPrefix suits an error followed by the long usage text, where only the beginning
// is pinned down.
enum class Match { kExact, kRegex, kPrefix };

// One invocation and what it must produce. Rows fill the fields by position, and each stream's
// Match stands just before its text, so a new field in the middle would shift every row.
struct CliCase {
  std::vector<std::string> args;
  // In these rows 2 goes with a command line rejected with the usage text, and 1 with a processor
  // list or name pattern that is refused later, with a single message and no usage.
  int status;
  // An empty text with kExact demands a silent stream. With kPrefix it would accept any output,
  // since every string starts with the empty one.
  Match outMatch;
  std::string out;
  Match errMatch;
  std::string err;
};

// Uses EXPECT rather than ASSERT checks, so a mismatch in one stream does not keep the caller from
// checking the other or from going on to the next row.
void expectText(const std::string& got, Match how, const std::string& want) {
  // There is no default branch: a new Match value without its own case would compare nothing and
  // let the row pass.
  switch (how) {
    case Match::kExact:
      EXPECT_EQ(got, want);
      break;
    // MatchesRegex must match the whole text, not a part of it. Literal parentheses and dots in
    // the wanted text therefore need escaping, as in the \\([0-9.]+s\\) of the timing lines.
    case Match::kRegex:
      EXPECT_THAT(got, MatchesRegex(want));
      break;
    case Match::kPrefix:
      EXPECT_THAT(got, StartsWith(want));
      break;
  }
}

TEST(CommandLineTest, Table) {
  // The tail shared by the rows with an unclosed parenthesis. Those rows all compare standard
  // error with kExact; in a kRegex row its parentheses would act as a group and would have to be
  // escaped.
  const std::string missingParen = "error parsing regexp: missing closing ): `(`";
  // Some rows prove their point indirectly. With -test.run -test.v, the second argument becomes
  // the pattern: no example matches, so the warning appears, and the output stays non-verbose. The
  // pattern Example_Shard_r12 is a search, so it also selects r122, while a closing $ leaves only
  // r12. For -test.cpu, 9223372036854775807 is the largest signed 64-bit value and passes; one
  // more is refused. In the alarm row the benchmark time of 1500ms exceeds the 1s limit, so an
  // alarm still armed would go off during measuring.
  const CliCase cases[] = {
      // Help, in every spelling, lists the options and succeeds.
      {{"-h"}, 0, Match::kExact, "", Match::kPrefix, kUsageStart},
      {{"--help"}, 0, Match::kExact, "", Match::kPrefix, kUsageStart},
      {{"-help=x"}, 0, Match::kExact, "", Match::kPrefix, kUsageStart},
      // Switches never take the next argument; reading stops at it.
      {{"-test.v", "false"}, 0, Match::kRegex, kVerboseExampleRun + "PASS\n", Match::kExact, ""},
      {{"--", "-test.v"}, 0, Match::kExact, "PASS\n", Match::kExact, ""},
      {{"-test.run", "-test.v"},
       0,
       Match::kExact,
       "PASS\n",
       Match::kExact,
       "testing: warning: no tests to run\n"},
      {{"-test.count"},
       2,
       Match::kExact,
       "",
       Match::kPrefix,
       usageAfter("flag needs an argument: -test.count")},
      {{"-test.count=-1"},
       2,
       Match::kExact,
       "",
       Match::kPrefix,
       usageAfter("invalid value \"-1\" for flag -test.count: parse error")},
      {{"-test.count=010", "-test.v"},
       0,
       Match::kRegex,
       kVerboseExampleRun + "PASS\n",
       Match::kExact,
       ""},
      {{"---x"}, 2, Match::kExact, "", Match::kPrefix, usageAfter("bad flag syntax: ---x")},
      {{"-=x"}, 2, Match::kExact, "", Match::kPrefix, usageAfter("bad flag syntax: -=x")},
      {{"-foo"},
       2,
       Match::kExact,
       "",
       Match::kPrefix,
       usageAfter("flag provided but not defined: -foo")},
      {{"--foo=bar"},
       2,
       Match::kExact,
       "",
       Match::kPrefix,
       usageAfter("flag provided but not defined: -foo")},
      {{"-test.v=maybe"},
       2,
       Match::kExact,
       "",
       Match::kPrefix,
       usageAfter("invalid boolean value \"maybe\" for -test.v: parse error")},
      {{"-test.benchtime=0x"},
       2,
       Match::kExact,
       "",
       Match::kPrefix,
       usageAfter("invalid value \"0x\" for flag -test.benchtime: invalid count")},
      {{"-test.benchtime=0s"},
       2,
       Match::kExact,
       "",
       Match::kPrefix,
       usageAfter("invalid value \"0s\" for flag -test.benchtime: invalid duration")},
      {{"-test.timeout=5"},
       2,
       Match::kExact,
       "",
       Match::kPrefix,
       usageAfter("invalid value \"5\" for flag -test.timeout: parse error")},
      // An option given twice keeps its last value.
      {{"-test.v", "-test.v=false"}, 0, Match::kExact, "PASS\n", Match::kExact, ""},
      // test.parallel is checked before list mode.
      {{"-test.parallel=0"},
       2,
       Match::kExact,
       "",
       Match::kPrefix,
       "testing: -parallel can only be given a positive integer\n" + kUsageStart},
      {{"-test.parallel=0", "-test.list=."},
       2,
       Match::kExact,
       "",
       Match::kPrefix,
       "testing: -parallel can only be given a positive integer\n" + kUsageStart},
      // The processor list.
      {{"-test.cpu=0"},
       1,
       Match::kExact,
       "",
       Match::kExact,
       "testing: invalid value \"0\" for -test.cpu\n"},
      {{"-test.cpu=x"},
       1,
       Match::kExact,
       "",
       Match::kExact,
       "testing: invalid value \"x\" for -test.cpu\n"},
      {{"-test.cpu=-1"},
       1,
       Match::kExact,
       "",
       Match::kExact,
       "testing: invalid value \"-1\" for -test.cpu\n"},
      {{"-test.cpu=9223372036854775808"},
       1,
       Match::kExact,
       "",
       Match::kExact,
       "testing: invalid value \"9223372036854775808\" for -test.cpu\n"},
      {{"-test.cpu=1,9223372036854775807"}, 0, Match::kExact, "PASS\n", Match::kExact, ""},
      {{"-test.cpu=1, x ,2"},
       1,
       Match::kExact,
       "",
       Match::kExact,
       "testing: invalid value \"x\" for -test.cpu\n"},
      {{"-test.cpu= 2, ,4"}, 0, Match::kExact, "PASS\n", Match::kExact, ""},
      {{"-test.cpu=,,"}, 0, Match::kExact, "PASS\n", Match::kExact, ""},
      // Examples run once whatever the count and the processor list say.
      {{"-test.count=3", "-test.v"},
       0,
       Match::kRegex,
       kVerboseExampleRun + "PASS\n",
       Match::kExact,
       ""},
      {{"-test.cpu=1,2,4", "-test.v"},
       0,
       Match::kRegex,
       kVerboseExampleRun + "PASS\n",
       Match::kExact,
       ""},
      {{"-test.count=0", "-test.v"},
       0,
       Match::kRegex,
       kVerboseExampleRun + "PASS\n",
       Match::kExact,
       ""},
      // A huge count with nothing to repeat still ends.
      {{"-test.count=18446744073709551615"}, 0, Match::kExact, "PASS\n", Match::kExact, ""},
      // Selection by test.run.
      {{"-test.run=NONE"},
       0,
       Match::kExact,
       "PASS\n",
       Match::kExact,
       "testing: warning: no tests to run\n"},
      {{"-test.run=NONE", "-test.bench=NONE"}, 0, Match::kExact, "PASS\n", Match::kExact, ""},
      {{"-test.run=Example_Shard_r12", "-test.v"},
       0,
       Match::kRegex,
       "=== RUN   Example_Shard_r122\n--- PASS: Example_Shard_r122 \\([0-9.]+s\\)\n"
       "=== RUN   Example_Shard_r12\n--- PASS: Example_Shard_r12 \\([0-9.]+s\\)\nPASS\n",
       Match::kExact,
       ""},
      {{"-test.run=Example_Shard_r12$", "-test.v"},
       0,
       Match::kRegex,
       "=== RUN   Example_Shard_r12\n--- PASS: Example_Shard_r12 \\([0-9.]+s\\)\nPASS\n",
       Match::kExact,
       ""},
      {{"-test.run=Example_Shard_r12/x"},
       0,
       Match::kExact,
       "PASS\n",
       Match::kExact,
       "testing: warning: no tests to run\n"},
      {{"-test.run=Shard r12"},
       0,
       Match::kExact,
       "PASS\n",
       Match::kExact,
       "testing: warning: no tests to run\n"},
      {{"-test.run=("},
       1,
       Match::kExact,
       "",
       Match::kExact,
       "testing: invalid regexp for element 0 of -test.run (\"(\"): " + missingParen + "\n"},
      {{"-test.run=(", "-test.count=0"},
       1,
       Match::kExact,
       "",
       Match::kExact,
       "testing: invalid regexp for -test.run: " + missingParen + "\n"},
      {{"-test.run=x/("},
       1,
       Match::kExact,
       "",
       Match::kExact,
       "testing: invalid regexp for element 1 of -test.run (\"(\"): " + missingParen + "\n"},
      // Bytes that are not UTF-8 pass the element check (rewritten) but not
      // the search with the whole pattern.
      {{"-test.run=\xff"},
       1,
       Match::kExact,
       "",
       Match::kRegex,
       "testing: invalid regexp for -test.run: error parsing regexp: invalid UTF-8: `.*`\n"},
      // test.bench is checked after the examples have reported.
      {{"-test.bench=("},
       1,
       Match::kExact,
       "",
       Match::kExact,
       "testing: invalid regexp for element 0 of -test.bench (\"(\"): " + missingParen + "\n"},
      {{"-test.bench=(", "-test.v"},
       1,
       Match::kRegex,
       kVerboseExampleRun,
       Match::kExact,
       "testing: invalid regexp for element 0 of -test.bench (\"(\"): " + missingParen + "\n"},
      // List mode.
      {{"-test.list=."}, 0, Match::kExact, kAllNames, Match::kExact, ""},
      {{"-test.list=Shard_r12"},
       0,
       Match::kExact,
       "Example_Shard_r122\nExample_Shard_r12\n",
       Match::kExact,
       ""},
      {{"-test.list=Shard_r12$"}, 0, Match::kExact, "Example_Shard_r12\n", Match::kExact, ""},
      {{"-test.list=^Bench"}, 0, Match::kExact, "Benchmark\n", Match::kExact, ""},
      {{"-test.list=nothing"}, 0, Match::kExact, "", Match::kExact, ""},
      {{"-test.list=.", "-test.cpu=x"}, 0, Match::kExact, kAllNames, Match::kExact, ""},
      {{"-test.list=("},
       1,
       Match::kExact,
       "",
       Match::kExact,
       "testing: invalid regexp in -test.list (\"(\"): " + missingParen + "\n"},
      // A time limit that never expires arms nothing visible.
      {{"-test.timeout=0"}, 0, Match::kExact, "PASS\n", Match::kExact, ""},
      {{"-test.timeout=-1s"}, 0, Match::kExact, "PASS\n", Match::kExact, ""},
      {{"-test.timeout=2562047h"}, 0, Match::kExact, "PASS\n", Match::kExact, ""},
      // The alarm is disarmed before the benchmark phase, which outlasts it.
      {{"-test.timeout=1s", "-test.bench=.", "-test.benchtime=1500ms"},
       0,
       Match::kRegex,
       "goos: linux\n.*Benchmark.*\nPASS\n",
       Match::kExact,
       ""},
      // Options without a visible effect in this runner.
      {{"-test.short", "-test.failfast", "-test.paniconexit0", "-test.parallel=3"},
       0,
       Match::kExact,
       "PASS\n",
       Match::kExact,
       ""},
  };
  for (const CliCase& c : cases) {
    // Failures inside expectText report the same few source lines for every row, so the trace is
    // what tells which invocation failed. PrintToString quotes each argument and escapes
    // unprintable bytes such as the \xff pattern.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Each row starts a new process, so options set by one row cannot carry over into the next and
    // rows can be added or moved freely.
    const ProcessResult r = runProcess(kRunnerPath, c.args);
    EXPECT_EQ(r.exitStatus, c.status);
    expectText(r.out, c.outMatch, c.out);
    expectText(r.err, c.errMatch, c.err);
  }
}

// The table compares usage text only by its beginning; this test looks at entries further down the
// listing.
TEST(CommandLineTest, UsageListingNamesTheProgramAsInvoked) {
  const ProcessResult r = runProcess(kRunnerPath, {"-h"});
  // An option that takes a value shows a placeholder after its name, here n, and its default in
  // parentheses after the description.
  EXPECT_THAT(r.err, ::testing::HasSubstr(
                         "  -test.count n\n    \trun tests and benchmarks n times (default 1)\n"));
  // A switch shows neither placeholder nor default. EndsWith also requires this entry to be the
  // last thing on standard error, so an option listed after -test.v would fail here.
  EXPECT_THAT(r.err, ::testing::EndsWith("  -test.v\n    \tverbose: print additional output\n"));
}

}  // namespace
}  // namespace runner::e2e
