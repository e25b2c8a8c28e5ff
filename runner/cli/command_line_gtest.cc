/*
 * Exercises the command-line reader, the option table and the usage listing. Parsing tests start
 * from defaultOptions(), hand parseCommandLine writable argument strings, and check the outcome,
 * the message and the options that result. The option table tests walk the table itself, so a new
 * option is covered there, but the fixed table size and the expected usage rows have to be
 * extended by hand. The listing tests compare against text typed out here, so a change of wording
 * or layout must be made here too.
 */
#include "runner/cli/command_line.h"
#include "runner/cli/usage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "runner/cli/option_table.h"
#include "runner/platform/processor_limit.h"

namespace runner {

// Failures show every option by name; the comparison itself is field by
// field.
void PrintTo(const RunOptions& options, std::ostream* os) {
  // GoogleTest finds this overload by argument-dependent lookup in the namespace of RunOptions, so
  // it stays outside the unnamed namespace below, where it would not be found.
  for (const Option& option : optionTable()) {
    *os << "\n  " << option.name << "=" << optionValueText(option, options);
  }
}

namespace {

using std::chrono::nanoseconds;

// Holds argument strings in writable storage, as argv does.
class Args {
 public:
  // The pointers are taken only once the last string is stored. Taken during the first loop, they
  // could dangle: a growing vector moves its strings, and a short string keeps its characters
  // inside the moved object.
  Args(std::initializer_list<const char*> args) {
    for (const char* a : args) storage_.emplace_back(a);
    for (std::string& s : storage_) pointers_.push_back(s.data());
  }
  std::span<char* const> span() const { return pointers_; }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

// Every option's value as text, keyed by name, so a row can state only the
// values it expects to change and the test checks that nothing else moved.
std::map<std::string, std::string> valuesByName(const RunOptions& options) {
  std::map<std::string, std::string> values;
  for (const Option& option : optionTable()) {
    values[std::string(option.name)] = optionValueText(option, options);
  }
  return values;
}

// One command line and what reading it should give. The message is empty unless the outcome is
// kError, and for kError the change is not looked at, since the table test stops before comparing
// options.
struct ParseCase {
  std::vector<const char*> args;
  ParseOutcome outcome;
  std::string message;
  // What reading changes from the defaults, set field by field; null when
  // nothing changes.
  void (*change)(RunOptions*);
};

// The message for an unknown option shows the name as parsed, not as typed: "--foo=bar" loses both
// dashes, is cut at the first "=", and is reported as "-foo". In counts a leading 0 means octal,
// so 010 is 8, and 18446744073709551616 is 2^64, one more than 64 unsigned bits hold. A zero or
// negative parallel is accepted here because the limit is applied by checkOptionValues, after
// parsing.
const ParseCase kParseCases[] = {
    {{}, ParseOutcome::kOk, "", nullptr},
    // Switches take no next argument: "false" is the first non-option.
    {{"-test.v", "false"}, ParseOutcome::kOk, "", [](RunOptions* o) { o->v = true; }},
    {{"-test.v", "false", "-test.short"},
     ParseOutcome::kOk,
     "",
     [](RunOptions* o) { o->v = true; }},
    {{"--test.v"}, ParseOutcome::kOk, "", [](RunOptions* o) { o->v = true; }},
    {{"-test.v=false"}, ParseOutcome::kOk, "", nullptr},
    {{"-test.v=T", "-test.benchmem=1"},
     ParseOutcome::kOk,
     "",
     [](RunOptions* o) {
       o->v = true;
       o->benchmem = true;
     }},
    {{"-test.v=maybe"},
     ParseOutcome::kError,
     "invalid boolean value \"maybe\" for -test.v: parse error",
     nullptr},
    {{"-test.v="},
     ParseOutcome::kError,
     "invalid boolean value \"\" for -test.v: parse error",
     nullptr},
    // "--" is dropped and ends reading; a lone "-" and a plain word end it too.
    {{"--", "-test.v"}, ParseOutcome::kOk, "", nullptr},
    {{"-", "-test.v"}, ParseOutcome::kOk, "", nullptr},
    {{"x", "-test.v"}, ParseOutcome::kOk, "", nullptr},
    {{"-test.short", "pkg", "-test.v", "-foo"},
     ParseOutcome::kOk,
     "",
     [](RunOptions* o) { o->short_ = true; }},
    // The next argument is a value whatever it looks like.
    {{"-test.run", "-test.v"}, ParseOutcome::kOk, "", [](RunOptions* o) { o->run = "-test.v"; }},
    {{"-test.run", "--"}, ParseOutcome::kOk, "", [](RunOptions* o) { o->run = "--"; }},
    {{"-test.run="}, ParseOutcome::kOk, "", nullptr},
    {{"-test.run", ""}, ParseOutcome::kOk, "", nullptr},
    {{"-test.run=a=b"}, ParseOutcome::kOk, "", [](RunOptions* o) { o->run = "a=b"; }},
    {{"--test.bench", "."}, ParseOutcome::kOk, "", [](RunOptions* o) { o->bench = "."; }},
    {{"-test.count"}, ParseOutcome::kError, "flag needs an argument: -test.count", nullptr},
    {{"-test.v", "-test.timeout"},
     ParseOutcome::kError,
     "flag needs an argument: -test.timeout",
     nullptr},
    {{"-test.count=-1"},
     ParseOutcome::kError,
     "invalid value \"-1\" for flag -test.count: parse error",
     nullptr},
    {{"-test.count=010"}, ParseOutcome::kOk, "", [](RunOptions* o) { o->count = 8; }},
    {{"-test.count", "0x1_0"}, ParseOutcome::kOk, "", [](RunOptions* o) { o->count = 16; }},
    {{"-test.count=18446744073709551616"},
     ParseOutcome::kError,
     "invalid value \"18446744073709551616\" for flag -test.count: value out of range",
     nullptr},
    {{"-test.parallel=0"}, ParseOutcome::kOk, "", [](RunOptions* o) { o->parallel = 0; }},
    {{"-test.parallel=-4"}, ParseOutcome::kOk, "", [](RunOptions* o) { o->parallel = -4; }},
    {{"-test.memprofilerate=x"},
     ParseOutcome::kError,
     "invalid value \"x\" for flag -test.memprofilerate: parse error",
     nullptr},
    {{"-test.timeout=90s"},
     ParseOutcome::kOk,
     "",
     [](RunOptions* o) { o->timeout = std::chrono::seconds(90); }},
    {{"-test.timeout", "1.5s"},
     ParseOutcome::kOk,
     "",
     [](RunOptions* o) { o->timeout = std::chrono::milliseconds(1500); }},
    {{"-test.timeout=5"},
     ParseOutcome::kError,
     "invalid value \"5\" for flag -test.timeout: parse error",
     nullptr},
    {{"-test.benchtime=100x"},
     ParseOutcome::kOk,
     "",
     [](RunOptions* o) {
       // The x suffix selects a count, so the expected value has isCount set, 100 as the count and
       // a zero duration in place of the default one second.
       o->benchtime = BenchTime{true, 100, nanoseconds(0)};
     }},
    {{"-test.benchtime=0x"},
     ParseOutcome::kError,
     "invalid value \"0x\" for flag -test.benchtime: invalid count",
     nullptr},
    {{"-test.cpu", "1,2,4"}, ParseOutcome::kOk, "", [](RunOptions* o) { o->cpu = "1,2,4"; }},
    // A repeated option keeps its last value.
    {{"-test.count=3", "-test.count", "5"},
     ParseOutcome::kOk,
     "",
     [](RunOptions* o) { o->count = 5; }},
    {{"-test.run=a", "--test.run=b"}, ParseOutcome::kOk, "", [](RunOptions* o) { o->run = "b"; }},
    {{"-test.v", "-test.v=false"}, ParseOutcome::kOk, "", nullptr},
    {{"---x"}, ParseOutcome::kError, "bad flag syntax: ---x", nullptr},
    {{"-=x"}, ParseOutcome::kError, "bad flag syntax: -=x", nullptr},
    {{"--=x"}, ParseOutcome::kError, "bad flag syntax: --=x", nullptr},
    {{"-test.v", "---"}, ParseOutcome::kError, "bad flag syntax: ---", nullptr},
    {{"-foo"}, ParseOutcome::kError, "flag provided but not defined: -foo", nullptr},
    {{"--foo=bar"}, ParseOutcome::kError, "flag provided but not defined: -foo", nullptr},
    // Names are exact: no prefix or case folding, and the prefix is needed.
    {{"-v"}, ParseOutcome::kError, "flag provided but not defined: -v", nullptr},
    {{"-test.V"}, ParseOutcome::kError, "flag provided but not defined: -test.V", nullptr},
    {{"-test.coun=1"}, ParseOutcome::kError, "flag provided but not defined: -test.coun", nullptr},
    {{"-h"}, ParseOutcome::kHelp, "", nullptr},
    {{"--help"}, ParseOutcome::kHelp, "", nullptr},
    {{"-help=x"}, ParseOutcome::kHelp, "", nullptr},
    {{"--h="}, ParseOutcome::kHelp, "", nullptr},
    {{"-test.v", "-help", "-foo"}, ParseOutcome::kHelp, "", [](RunOptions* o) { o->v = true; }},
    // The first error wins; later arguments are not looked at.
    {{"-foo", "-h"}, ParseOutcome::kError, "flag provided but not defined: -foo", nullptr},
    // An attached value, even an empty one, does not stop a help request.
    {{"-h=", "-foo"}, ParseOutcome::kHelp, "", nullptr},
    // Non-printable bytes in a value come back escaped.
    {{"-test.count=\x01"},
     ParseOutcome::kError,
     "invalid value \"\\x01\" for flag -test.count: parse error",
     nullptr},
};

TEST(ParseCommandLineTest, Table) {
  const RunOptions defaults = defaultOptions();
  for (const ParseCase& c : kParseCases) {
    std::string trace;
    for (const char* a : c.args) trace += std::string("[") + a + "] ";
    SCOPED_TRACE(trace);

    std::vector<std::string> storage(c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());

    RunOptions options = defaults;
    const ParseResult result = parseCommandLine(argv, &options);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.message, c.message);
    // After an error the options may hold values read before it, so they are not compared. A help
    // request does go on to the comparison: "-test.v" followed by "-help" must leave v set.
    if (c.outcome == ParseOutcome::kError) continue;

    RunOptions want = defaults;
    if (c.change != nullptr) c.change(&want);
    EXPECT_EQ(options, want);
  }
}

// Options are stored as they are read, with no rollback. The first argument sets count to 7, the
// second fails to convert, and 7 must survive: neither the default of 1 nor a partly read value
// may replace it.
TEST(ParseCommandLineTest, FailedConversionLeavesValueAlone) {
  RunOptions options = defaultOptions();
  Args args{"-test.count=7", "-test.count=x"};
  EXPECT_EQ(parseCommandLine(args.span(), &options).outcome, ParseOutcome::kError);
  EXPECT_EQ(options.count, 7u);
}

// Takes the value from the next argument, where the table's benchtime rows attach it with "=". A
// duration must leave isCount false, because measureBenchmark chooses by that flag between a
// single run of a fixed count and runs towards a target time.
TEST(ParseCommandLineTest, BenchTimeKeepsItsParts) {
  RunOptions options = defaultOptions();
  Args args{"-test.benchtime", "250ms"};
  ASSERT_EQ(parseCommandLine(args.span(), &options).outcome, ParseOutcome::kOk);
  EXPECT_FALSE(options.benchtime.isCount);
  EXPECT_EQ(options.benchtime.duration, std::chrono::milliseconds(250));
}

// Two rows sharing a field, or a row pointing at the wrong one, show up as
// a second value moving or the named one staying put.
TEST(OptionTableTest, EachOptionSetsOnlyItsOwnField) {
  const RunOptions defaults = defaultOptions();
  for (const Option& option : optionTable()) {
    SCOPED_TRACE(std::string(option.name));
    // The sample is both the input and the text expected back, so it must be written just as
    // optionValueText prints it. It must also differ from the option's default, or a write that
    // went nowhere would pass.
    std::string sample;
    switch (option.kind()) {
      case OptionKind::kSwitch:
        sample = "true";
        break;
      case OptionKind::kInteger:
        // A negative value can't equal the default of test.parallel, which is a processor count; a
        // positive 7 could, on a machine with seven.
        sample = "-7";
        break;
      case OptionKind::kUnsigned:
        sample = "7";
        break;
      case OptionKind::kDuration:
        sample = "3s";
        break;
      case OptionKind::kText:
        sample = "abc";
        break;
      case OptionKind::kBenchTime:
        sample = "5x";
        break;
    }
    std::string arg = "-" + std::string(option.name) + "=" + sample;
    std::vector<char*> argv{arg.data()};
    RunOptions options = defaults;
    ASSERT_EQ(parseCommandLine(argv, &options).outcome, ParseOutcome::kOk);
    std::map<std::string, std::string> want = valuesByName(defaults);
    want[std::string(option.name)] = sample;
    EXPECT_EQ(valuesByName(options), want);
  }
}

TEST(OptionTableTest, NamesAreUniqueSortedAndFound) {
  const std::span<const Option> table = optionTable();
  // Adding or removing an option means changing this number and the rows of expectedUsageRows,
  // which has one for each of the 24.
  EXPECT_EQ(table.size(), 24u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(std::string(table[i].name));
    EXPECT_EQ(table[i].name.substr(0, 5), "test.");
    if (i > 0) {
      // Strictly less rules out duplicates as well as disorder.
      EXPECT_LT(table[i - 1].name, table[i].name);
    }
    // Compares addresses: findOption must return the table's own entry, not an equal one
    // elsewhere.
    EXPECT_EQ(findOption(table[i].name), &table[i]);
  }
  // Near misses: a bare prefix, a name with one letter too many, a trailing space. "help" and "h"
  // must stay out of the table too, since parseCommandLine answers them with kHelp only after
  // findOption has returned null.
  for (const char* missing : {"", "test", "test.", "test.vv", "test.count ", "help", "h"}) {
    EXPECT_EQ(findOption(missing), nullptr) << missing;
  }
}

// The first six rows share a help text and differ only in the field pointed at, so their word
// comes from the field's kind. A word in backquotes in the help text overrides that, for a switch
// as well, and the first pair wins. A lone backquote falls back to the kind's word, while an empty
// pair gives an empty word without falling back.
TEST(OptionTableTest, ArgumentWord) {
  struct Case {
    Option option;
    std::string_view word;
  };
  const Case kCases[] = {
      {{"a", "plain", &RunOptions::v}, ""},
      {{"a", "plain", &RunOptions::parallel}, "int"},
      {{"a", "plain", &RunOptions::count}, "uint"},
      {{"a", "plain", &RunOptions::timeout}, "duration"},
      {{"a", "plain", &RunOptions::run}, "string"},
      {{"a", "plain", &RunOptions::benchtime}, "value"},
      {{"a", "a `file` and `dir`", &RunOptions::run}, "file"},
      {{"a", "only one ` quote", &RunOptions::parallel}, "int"},
      {{"a", "empty `` word", &RunOptions::run}, ""},
      {{"a", "a switch names `it`", &RunOptions::v}, "it"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(argumentWord(c.option), c.word) << c.option.help;
  }
}

// These three fields have non-zero defaults, shown as 1s, 1 and 1 in the expected usage rows, so
// they are zeroed by hand before the check.
TEST(OptionTableTest, ZeroValueByKind) {
  RunOptions options;
  options.benchtime = BenchTime{false, 0, nanoseconds(0)};
  options.count = 0;
  options.blockprofilerate = 0;
  EXPECT_TRUE(holdsZeroValue(*findOption("test.benchtime"), options));
  EXPECT_TRUE(holdsZeroValue(*findOption("test.count"), options));
  EXPECT_TRUE(holdsZeroValue(*findOption("test.blockprofilerate"), options));
  // A count makes the value non-zero although its duration is zero, so looking at the duration
  // alone is not enough.
  options.benchtime = BenchTime{true, 3, nanoseconds(0)};
  EXPECT_FALSE(holdsZeroValue(*findOption("test.benchtime"), options));
  options.run = " ";
  EXPECT_FALSE(holdsZeroValue(*findOption("test.run"), options));
  options.timeout = nanoseconds(-1);
  EXPECT_FALSE(holdsZeroValue(*findOption("test.timeout"), options));
}

TEST(DefaultOptionsTest, ParallelIsTheStartUpProcessorCount) {
  EXPECT_EQ(defaultOptions().parallel, platform::availableProcessors());
  // At least 1, so the defaults pass checkOptionValues, which rejects a smaller parallel.
  EXPECT_GE(platform::availableProcessors(), 1);
}

// The listing as users should see it, typed out independently of the
// program's table: name, argument word, help text as printed, default.
struct UsageRow {
  const char* name;
  const char* word;
  const char* help;
  std::string defaultText;  // empty: no "(default ...)"
};

// Rows stand in the order of the option table, which is sorted by name, because the listing is
// compared as one string. The default of test.parallel depends on the machine, so it is asked for
// at run time.
std::vector<UsageRow> expectedUsageRows() {
  const std::string processors = std::to_string(platform::availableProcessors());
  return {
      {"test.bench", "regexp", "run only benchmarks matching regexp", ""},
      {"test.benchmem", "", "print memory allocations for benchmarks", ""},
      {"test.benchtime", "d", "run each benchmark for duration d", "1s"},
      {"test.blockprofile", "file", "write a profile of where threads waited to file", ""},
      {"test.blockprofilerate", "rate",
       "set blocking profile rate (see the profiler's blocking sampling rate)", "1"},
      {"test.count", "n", "run tests and benchmarks n times", "1"},
      {"test.coverprofile", "file", "write a coverage profile to file", ""},
      {"test.cpu", "list", "comma-separated list of cpu counts to run each test with", ""},
      {"test.cpuprofile", "file", "write a cpu profile to file", ""},
      {"test.failfast", "", "do not start new tests after the first test failure", ""},
      {"test.list", "regexp", "list tests, examples, and benchmarks matching regexp then exit", ""},
      {"test.memprofile", "file", "write an allocation profile to file", ""},
      {"test.memprofilerate", "rate",
       "set memory allocation profiling rate (see the profiler's allocation sampling interval)",
       ""},
      {"test.mutexprofile", "string",
       "write a mutex contention profile to the named file after execution", ""},
      {"test.mutexprofilefraction", "int",
       "if >= 0, sets the fraction of mutex contention events that are sampled", "1"},
      {"test.outputdir", "dir", "write profiles to dir", ""},
      {"test.paniconexit0", "", "turn a request to exit with status 0 into a crash", ""},
      {"test.parallel", "n", "run at most n tests in parallel", processors},
      {"test.run", "regexp", "run only tests and examples matching regexp", ""},
      {"test.short", "", "run smaller test suite to save time", ""},
      {"test.testlogfile", "file",
       "write test action log to file (for use only by the build tool that drives this binary)",
       ""},
      {"test.timeout", "d", "panic test binary after duration d (default 0, timeout disabled)", ""},
      {"test.trace", "file", "write an execution trace to file", ""},
      {"test.v", "", "verbose: print additional output", ""},
  };
}

TEST(UsageListingTest, MatchesGolden) {
  std::string want = "Usage of ./sharding_runner:\n";
  for (const UsageRow& row : expectedUsageRows()) {
    want += std::string("  -") + row.name;
    if (*row.word != '\0') want += std::string(" ") + row.word;
    want += std::string("\n    \t") + row.help;
    if (!row.defaultText.empty()) want += " (default " + row.defaultText + ")";
    want += "\n";
  }
  EXPECT_EQ(usageListing("./sharding_runner"), want);
}

// Spells one entry out whole instead of joining it from pieces. The newline in front pins the
// entry to the start of a line.
TEST(UsageListingTest, CountEntryExactly) {
  const std::string listing = usageListing("x");
  EXPECT_NE(listing.find("\n  -test.count n\n    \trun tests and benchmarks n times (default 1)\n"),
            std::string::npos)
      << listing;
}

// Searching backwards from position 0 tries only the start of the text, so these are prefix
// checks. The program name must come through unchanged, a space and a non-printable byte included,
// unlike values in parse errors, which are escaped.
TEST(UsageListingTest, ProgramNameAsInvoked) {
  EXPECT_EQ(usageListing("/tmp/a b/r\xff").rfind("Usage of /tmp/a b/r\xff:\n", 0), 0u);
  EXPECT_EQ(usageListing("").rfind("Usage of :\n  -test.bench regexp\n", 0), 0u);
}

}  // namespace
}  // namespace runner
