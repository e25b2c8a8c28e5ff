// The benchmark phase through the built runner: each row is one invocation
// with its exit status and both output streams. Times vary from run to run,
// so the time column is matched by a pattern; iteration counts, bytes and
// allocations per call are exact wherever the benchmark time is a count.
// Every row names its processor list, so the name column does not depend on
// the machine.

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

// The header: pkg is the library's import path, whatever the build set it
// to, and the cpu line is there only when the processor has a brand string.
const std::string kHeader =
    "goos: linux\ngoarch: amd64\npkg: [^\n]*storage/sharding\n(cpu: [^\n]*\n)?";

// The time column: a tab, the figure right-aligned with its precision, the
// unit. Any positive time qualifies.
const std::string kTime = "\t +[0-9]+(\\.[0-9]+)? ns/op";

// One result line: the name column as given, then the columns.
std::string line(const std::string& nameColumn, const std::string& iterations, int bytesPerOp,
                 int allocsPerOp) {
  char allocs[64];
  std::snprintf(allocs, sizeof allocs, "\t%8d B/op\t%8d allocs/op\n", bytesPerOp, allocsPerOp);
  return nameColumn + iterations + kTime + allocs;
}

std::string line(const std::string& nameColumn, long long iterations, int bytesPerOp,
                 int allocsPerOp) {
  char count[32];
  std::snprintf(count, sizeof count, "%8lld", iterations);
  return line(nameColumn, std::string(count), bytesPerOp, allocsPerOp);
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

struct BenchCase {
  std::vector<std::string> args;
  int status;
  std::string outPattern;  // the whole of standard output, as a regex
  std::string err;         // the whole of standard error, exactly (kPrefix: a prefix)
  bool errIsPrefix = false;
};

TEST(BenchmarkPhaseTest, Table) {
  const std::string one = "Benchmark \t";     // one processor: 10 columns
  const std::string p1 = "Benchmark     \t";  // Pmax 2 to 9: 14 columns
  const std::string p2 = "Benchmark-2   \t";
  const std::string p4 = "Benchmark-4   \t";
  const BenchCase cases[] = {
      // The body's only allocations, the list's storage (48 bytes) and
      // globalSink's box (16), spread over N calls.
      {{"-test.bench=.", "-test.cpu=1", "-test.benchtime=1x"},
       0,
       kHeader + line(one, 1, 64, 2) + "PASS\n",
       ""},
      {{"-test.bench=.", "-test.cpu=1", "-test.benchtime=2x"},
       0,
       kHeader + line(one, 2, 32, 1) + "PASS\n",
       ""},
      {{"-test.bench=.", "-test.cpu=1", "-test.benchtime=3x"},
       0,
       kHeader + line(one, 3, 21, 0) + "PASS\n",
       ""},
      {{"-test.bench=.", "-test.cpu=1", "-test.benchtime=64x"},
       0,
       kHeader + line(one, 64, 1, 0) + "PASS\n",
       ""},
      {{"-test.bench=.", "-test.cpu=1", "-test.benchtime=65x"},
       0,
       kHeader + line(one, 65, 0, 0) + "PASS\n",
       ""},
      // A count is run exactly, however large.
      {{"-test.bench=.", "-test.cpu=1", "-test.benchtime=10000000x"},
       0,
       kHeader + line(one, 10000000, 0, 0) + "PASS\n",
       ""},
      // -test.benchmem changes nothing: Benchmark asks for the columns itself.
      {{"-test.bench=.", "-test.cpu=1", "-test.benchtime=1x", "-test.benchmem"},
       0,
       kHeader + line(one, 1, 64, 2) + "PASS\n",
       ""},
      // A duration grows N; the iteration count is whatever reached it.
      {{"-test.bench=.", "-test.cpu=1", "-test.benchtime=10ms"},
       0,
       kHeader + line(one, " *[1-9][0-9]*", 0, 0) + "PASS\n",
       ""},
      // Each processor count, each repetition, in order; all names share the
      // width set by the largest count.
      {{"-test.bench=.", "-test.cpu=1,2,4", "-test.count=2", "-test.benchtime=100x"},
       0,
       kHeader + repeat(line(p1, 100, 0, 0), 2) + repeat(line(p2, 100, 0, 0), 2) +
           repeat(line(p4, 100, 0, 0), 2) + "PASS\n",
       ""},
      {{"-test.bench=.", "-test.cpu=16", "-test.benchtime=1x"},
       0,
       kHeader + line("Benchmark-16    \t", 1, 64, 2) + "PASS\n",
       ""},
      {{"-test.bench=.", "-test.cpu=9223372036854775807", "-test.benchtime=1x"},
       0,
       kHeader + line("Benchmark-9223372036854775807" + std::string(21, ' ') + "\t", 1, 64, 2) +
           "PASS\n",
       ""},
      // Count 0: the trial run happens and the header is out, but no line.
      {{"-test.bench=.", "-test.cpu=1", "-test.count=0"}, 0, kHeader + "PASS\n", ""},
      {{"-test.bench=.", "-test.cpu=1", "-test.count=0", "-test.v"},
       0,
       kVerboseExampleRun + kHeader + "Benchmark\nPASS\n",
       ""},
      // Verbose: the name alone first, then name column and result together.
      {{"-test.bench=.", "-test.cpu=2", "-test.benchtime=5x", "-test.v"},
       0,
       kVerboseExampleRun + kHeader + "Benchmark\n" + line("Benchmark-2   \t", 5, 12, 0) + "PASS\n",
       ""},
      // A pattern deeper than the name: the trial run only. Nothing is
      // printed, not even the header, unless verbose.
      {{"-test.bench=Benchmark/x", "-test.cpu=1"}, 0, "PASS\n", ""},
      {{"-test.bench=Bench/", "-test.cpu=1"}, 0, "PASS\n", ""},
      {{"-test.bench=Benchmark/x", "-test.cpu=1", "-test.v"},
       0,
       kVerboseExampleRun + kHeader + "Benchmark\nPASS\n",
       ""},
      // Selected by the first element, the pattern otherwise a search.
      {{"-test.bench=^Bench", "-test.cpu=1", "-test.benchtime=1x"},
       0,
       kHeader + line(one, 1, 64, 2) + "PASS\n",
       ""},
      // Nothing selected: nothing printed, and the pattern keeps the
      // warning away.
      {{"-test.bench=NONE", "-test.cpu=1"}, 0, "PASS\n", ""},
      {{"-test.bench=NONE", "-test.run=NONE"}, 0, "PASS\n", ""},
      {{"-test.run=NONE", "-test.cpu=1", "-test.bench=.", "-test.benchtime=1x"},
       0,
       kHeader + line(one, 1, 64, 2) + "PASS\n",
       ""},
      // A pattern element that does not compile ends the run after the
      // examples, without a verdict.
      {{"-test.bench=(", "-test.cpu=1"},
       1,
       "",
       "testing: invalid regexp for element 0 of -test.bench (\"(\"): error parsing regexp: "
       "missing closing ): `(`\n"},
      {{"-test.bench=Benchmark/(", "-test.cpu=1", "-test.v"},
       1,
       kVerboseExampleRun,
       "testing: invalid regexp for element 1 of -test.bench (\"(\"): error parsing regexp: "
       "missing closing ): `(`\n"},
      // Rejected benchmark times stop the command line; nothing is measured.
      {{"-test.bench=.", "-test.benchtime=0x"},
       2,
       "",
       usageAfter("invalid value \"0x\" for flag -test.benchtime: invalid count"),
       true},
      {{"-test.bench=.", "-test.benchtime=-5x"},
       2,
       "",
       usageAfter("invalid value \"-5x\" for flag -test.benchtime: invalid count"),
       true},
      {{"-test.bench=.", "-test.benchtime=x"},
       2,
       "",
       usageAfter("invalid value \"x\" for flag -test.benchtime: invalid count"),
       true},
      {{"-test.bench=.", "-test.benchtime=0s"},
       2,
       "",
       usageAfter("invalid value \"0s\" for flag -test.benchtime: invalid duration"),
       true},
  };
  for (const BenchCase& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    const ProcessResult r = runProcess(kRunnerPath, c.args);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_THAT(r.out, MatchesRegex(c.outPattern));
    if (c.errIsPrefix) {
      EXPECT_THAT(r.err, StartsWith(c.err));
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
}

// Without -test.cpu the list holds the processor count at start, so the
// name carries it unless it is 1.
TEST(BenchmarkPhaseTest, DefaultProcessorList) {
  const ProcessResult r = runProcess(kRunnerPath, {"-test.bench=.", "-test.benchtime=1x"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_THAT(r.out, MatchesRegex(kHeader + "Benchmark(-[0-9]+ +| )\t       1" + kTime +
                                  "\t      64 B/op\t       2 allocs/op\nPASS\n"));
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace runner::e2e
