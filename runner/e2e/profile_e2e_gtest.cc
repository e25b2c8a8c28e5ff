// Profiles, the trace, the action log and the exit guard through the built
// runner and fixture runners: which files appear, what is printed and with
// which status the process ends. What goes into a profile or trace is
// checked with its recorder; here only that the file is there, emptied and
// complete.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runner/e2e/e2e_paths.h"
#include "runner/e2e/process_runner.h"
#include "runner/e2e/work_dir.h"
#include "runner/profile/decoded_profile.h"
#include "runner/profile/written_profile.h"
#include "runner/trace/trace_file_checks.h"

namespace runner::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

constexpr const char* kProfileFixturePath = PROFILE_FIXTURE_PATH;
constexpr const char* kExampleFixturePath = EXAMPLE_FIXTURE_PATH;

// A file that can't be opened gives an empty string, the same as an empty file. A test that
// expects an empty file therefore has to ask exists() too, as runCase does for the files it
// expects.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// F_OK asks for existence alone, not for permission to read, and a directory counts as well as a
// file. The tables rely on that when they list a directory such as `nodir` or `out` as absent, to
// show that the runner did not create it.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Stands for "present, whatever is in it" among the expected contents.
const std::string kAnyContent = "\x01any";
// Stands for "present and not empty".
const std::string kSomeContent = "\x01some";
// Stands for "a complete pprof profile that an independent reader decodes".
const std::string kProfile = "\x01profile";
// Stands for "a complete trace, the wrap-up's span in it".
const std::string kTrace = "\x01trace";

// One run of a program and what it must leave behind. The tables fill the fields by position, so a
// case that needs `dirs` or `existing` writes {} for the fields it skips. Both patterns must match
// the whole stream, so "" means that nothing was printed, and a report of several lines needs a
// dot that matches line feeds too. File names are relative to the case's own working directory.
struct FileCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  int status;
  std::string out;  // regular expression for the whole of standard output
  std::string err;  // regular expression for the whole of standard error
  std::vector<std::pair<std::string, std::string>> files = {};  // name, content
  std::vector<std::string> absent = {};
  std::vector<std::string> dirs = {};                              // made before the run
  std::vector<std::pair<std::string, std::string>> existing = {};  // written before the run
};

// Used as a regular expression although it is written as plain text: its only special characters
// are the dots in the option names, and a dot matches itself too.
const std::string kCoverage =
    "testing: cannot use -test.coverprofile because test binary was not built with coverage "
    "enabled\n";

// Every file option at once, with names under the working directory.
const std::vector<std::string> kEveryFile = {
    "-test.cpuprofile=cpu.prof",     "-test.trace=trace.json",        "-test.memprofile=mem.prof",
    "-test.blockprofile=block.prof", "-test.mutexprofile=mutex.prof", "-test.testlogfile=log.txt",
};
// Takes its arguments by value, so the shared list stays unchanged, and puts the file options
// last. For `-test.count=x` the runner is thus given the bad value first and the six file options
// after it.
std::vector<std::string> withEveryFile(std::vector<std::string> args) {
  args.insert(args.end(), kEveryFile.begin(), kEveryFile.end());
  return args;
}

// Runs one case in a fresh directory and checks status, streams and files, in that order. It is a
// function of its own so that a failed ASSERT leaves only this case: the loops over the tables go
// on with the next one, and SCOPED_TRACE names the case that failed.
void runCase(const FileCase& c) {
  SCOPED_TRACE(c.name);
  WorkDir dir;
  for (const std::string& d : c.dirs) ASSERT_EQ(::mkdir(dir.at(d).c_str(), 0777), 0);
  // After the directories, because a file may lie in one of them, as `out/x` does in `out`. The
  // stream is a temporary, destroyed at the end of the statement, so the content is written out
  // and the file closed before the child starts.
  for (const auto& [name, content] : c.existing) std::ofstream(dir.at(name)) << content;
  ProcessOptions options;
  options.workingDirectory = dir.path();
  // "$DIR" in an argument stands for the working directory's absolute path.
  std::vector<std::string> args = c.args;
  // Done on a copy, as the case is const and the path is known only once the directory exists.
  // Only the first "$DIR" of an argument is replaced: in `-test.cpuprofile=$DIR/abs.prof` it is
  // found at 17, and its 4 characters give way to the path.
  for (std::string& arg : args) {
    if (const std::size_t at = arg.find("$DIR"); at != std::string::npos) {
      arg.replace(at, 4, dir.path());
    }
  }
  // The child changes to the working directory before it executes the program, so a relative
  // program path would be looked up in there and not from the test's own directory.
  const ProcessResult r = runProcess(c.program, args, options);
  // Also covers a child that was killed at its deadline or ended by a signal: its exitStatus stays
  // -1, which no case expects. The checks from here on are EXPECTs, so a wrong status still lets
  // the output and the files be compared, which usually tells why.
  EXPECT_EQ(r.exitStatus, c.status);
  EXPECT_THAT(r.out, MatchesRegex(c.out));
  EXPECT_THAT(r.err, MatchesRegex(c.err));
  // The content is either one of the markers or the exact text. The markers are compared first, so
  // a file whose expected text equalled a marker could not be checked literally.
  for (const auto& [name, content] : c.files) {
    SCOPED_TRACE(name);
    // Needed apart from the content: a missing file reads as "", which would pass for the empty
    // file that some cases expect of an unfinished profile.
    EXPECT_TRUE(exists(dir.at(name)));
    if (content == kProfile) {
      profile::DecodedProfile decoded;
      std::string error;
      // The decoder's error is printed with the failure. Problems are looked for even after a
      // failed decode, so one damaged file may show up as two failures.
      EXPECT_TRUE(profile::decodeProfileFile(dir.at(name), &decoded, &error)) << error;
      EXPECT_THAT(decoded.problems(), ::testing::IsEmpty());
    } else if (content == kTrace) {
      const std::string text = readFile(dir.at(name));
      // Complete: the closing bracket that only stopping the trace writes.
      EXPECT_THAT(text, ::testing::EndsWith("]\n"));
      nlohmann::json events;
      std::string error;
      // An ASSERT, since the checks below need parsed events. A trace that doesn't parse ends the
      // whole case, and the files and absences listed after it are not looked at.
      ASSERT_TRUE(trace::parseTrace(text, &events, &error)) << error;
      EXPECT_THAT(trace::traceProblems(events), ::testing::IsEmpty());
      // Exactly one: a wrap-up that left two spans fails here just as one that left none.
      EXPECT_EQ(trace::traceEvents(events, "X", "wrap-up").size(), 1u);
    } else if (content == kSomeContent) {
      EXPECT_NE(readFile(dir.at(name)), "");
    } else if (content != kAnyContent) {
      // With an expected "" this demands a file that was created and never written to, which is
      // how a recording that was started but not finished is told from one that never began.
      EXPECT_EQ(readFile(dir.at(name)), content);
    }
  }
  // Checked after the child has ended, so this can't see a file that was created and removed again
  // during the run.
  for (const std::string& name : c.absent) EXPECT_FALSE(exists(dir.at(name))) << name;
}

// The status and the verdict together show at which stage a failure struck. An empty output with
// status 2 means that nothing ran, and `-test.v` in such cases makes sure that a started test
// would have shown. PASS with status 2 is a failure at the wrap-up. PASS with status 0 is a CPU
// profile or trace that couldn't be opened: the rest of the set-up is dropped, so even a coverage
// request goes unrefused.
TEST(ProfileFilesTest, FailureHandlingTable) {
  // In the case of one file named twice, the output directory applies to the CPU profile but not
  // to the action log: `x` becomes `out/x`, which the log names outright. The old content "kept"
  // must survive, so the refusal has to come before either file is emptied.
  const FileCase cases[] = {
      {"missing output directory for the CPU profile: the run goes on",
       kRunnerPath,
       {"-test.outputdir=out", "-test.cpuprofile=cpu.prof"},
       0,
       "PASS\n",
       "testing: open out/cpu\\.prof: no such file or directory\n",
       {},
       {"out"}},
      {"the same skips the coverage refusal, the action log and the exit guard",
       kProfileFixturePath,
       {"-test.run=^Example_RunnerExit$", "-test.outputdir=out", "-test.cpuprofile=cpu.prof",
        "-test.coverprofile=cover.out", "-test.testlogfile=log.txt", "-test.paniconexit0"},
       0,
       "",
       "testing: open out/cpu\\.prof: no such file or directory\n",
       {},
       {"log.txt", "cover.out"}},
      {"missing directory for the allocation profile: after the verdict, status 2",
       kRunnerPath,
       {"-test.memprofile=nodir/mem.prof"},
       2,
       "PASS\n",
       "testing: open nodir/mem\\.prof: no such file or directory\n",
       {},
       {"nodir"}},
      {"a profile after a failing one is not written",
       kRunnerPath,
       {"-test.memprofile=nodir/mem.prof", "-test.blockprofile=block.prof",
        "-test.mutexprofile=mutex.prof"},
       2,
       "PASS\n",
       "testing: open nodir/mem\\.prof: no such file or directory\n",
       {},
       {"block.prof", "mutex.prof"}},
      {"a directory where the CPU profile should be",
       kRunnerPath,
       {"-test.cpuprofile=taken"},
       0,
       "PASS\n",
       "testing: open taken: is a directory\n",
       {},
       {},
       {"taken"}},
      {"a file where a directory should be",
       kRunnerPath,
       {"-test.outputdir=plain", "-test.trace=trace.json"},
       0,
       "PASS\n",
       "testing: open plain/trace\\.json: not a directory\n",
       {},
       {},
       {},
       {{"plain", "x"}}},
      {"one file named by two options, through the output directory: refused before anything "
       "runs",
       kRunnerPath,
       {"-test.v", "-test.outputdir=out", "-test.cpuprofile=x", "-test.testlogfile=out/x"},
       2,
       "",
       "testing: -test\\.cpuprofile=x and -test\\.testlogfile=out/x name the same file\n",
       {{"out/x", "kept"}},
       {},
       {"out"},
       {{"out/x", "kept"}}},
      {"an action log that can't be created ends the run before it starts",
       kRunnerPath,
       {"-test.v", "-test.testlogfile=nodir/log.txt"},
       2,
       "",
       "testing: open nodir/log\\.txt: no such file or directory\n",
       {},
       {"nodir"}},
      {"an action log on a full device",
       kRunnerPath,
       {"-test.testlogfile=/dev/full"},
       2,
       "PASS\n",
       "testing: can't write /dev/full: write /dev/full: no space left on device\n"},
      {"the action log fails first: no profile follows",
       kRunnerPath,
       {"-test.testlogfile=/dev/full", "-test.memprofile=mem.prof"},
       2,
       "PASS\n",
       "testing: can't write /dev/full: write /dev/full: no space left on device\n",
       {},
       {"mem.prof"}},
      {"coverage refused before anything runs",
       kRunnerPath,
       {"-test.v", "-test.coverprofile=cover.out", "-test.testlogfile=log.txt"},
       2,
       "",
       kCoverage,
       {},
       {"cover.out", "log.txt"}},
      {"an empty coverage name is no request",
       kRunnerPath,
       {"-test.coverprofile="},
       0,
       "PASS\n",
       ""},
      {"coverage refused after the recordings started: their files stay, unfinished",
       kRunnerPath,
       {"-test.cpuprofile=cpu.prof", "-test.trace=trace.json", "-test.coverprofile=cover.out"},
       2,
       "",
       kCoverage,
       {{"cpu.prof", ""}, {"trace.json", kAnyContent}},
       {"cover.out"}},
      {"a bad pattern ends the run with status 1 after the CPU profile started: the exit is "
       "not held up by the profiler, the file stays, unfinished",
       kRunnerPath,
       {"-test.run=[", "-test.cpuprofile=cpu.prof"},
       1,
       "",
       "testing: invalid regexp for element 0 of -test.run \\(\"\\[\"\\): [^\n]*\n",
       {{"cpu.prof", ""}}},
      {"missing directory for the trace: the run goes on without the rest of the set-up",
       kRunnerPath,
       {"-test.trace=nodir/trace.json", "-test.coverprofile=cover.out"},
       0,
       "PASS\n",
       "testing: open nodir/trace\\.json: no such file or directory\n"},
      {"a trace on a full device: write errors during the run are disregarded",
       kRunnerPath,
       {"-test.trace=/dev/full"},
       0,
       "PASS\n",
       ""},
      {"an allocation profile on a full device: after the verdict, status 2",
       kRunnerPath,
       {"-test.memprofile=/dev/full", "-test.blockprofile=block.prof"},
       2,
       "PASS\n",
       "testing: can't write /dev/full: [a-z ]+\n",
       {},
       {"block.prof"}},
      {"a CPU profile on a full device: write errors during the run are disregarded",
       kRunnerPath,
       {"-test.cpuprofile=/dev/full"},
       0,
       "PASS\n",
       ""},
  };
  for (const FileCase& c : cases) runCase(c);
}

// Written out instead of using the table, because a FileCase can set neither permission bits nor
// the user that the child runs as.
TEST(ProfileFilesTest, UnwritableFiles) {
  WorkDir dir;
  for (const char* name : {"readonly.log", "readonly.prof"}) {
    std::ofstream(dir.at(name)) << "kept";
    ASSERT_EQ(::chmod(dir.at(name).c_str(), 0444), 0);
  }
  // When the child runs as another user it still has to reach the files by relative names. With
  // the directory open to everybody, a refusal can only come from the 0444 of the file itself.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  ProcessOptions options;
  options.workingDirectory = dir.path();
  // Root writes through permission bits: run as nobody instead.
  if (::geteuid() == 0) options.userId = 65534;
  // The action log is opened before the run, so a refusal leaves standard output empty. The
  // allocation profile below is opened only at the wrap-up, so the same refusal comes after PASS.
  // Both end with status 2.
  const ProcessResult log = runProcess(kRunnerPath, {"-test.testlogfile=readonly.log"}, options);
  EXPECT_EQ(log.exitStatus, 2);
  EXPECT_EQ(log.out, "");
  EXPECT_EQ(log.err, "testing: open readonly.log: permission denied\n");
  const ProcessResult profile =
      runProcess(kRunnerPath, {"-test.memprofile=readonly.prof"}, options);
  EXPECT_EQ(profile.exitStatus, 2);
  EXPECT_EQ(profile.out, "PASS\n");
  EXPECT_EQ(profile.err, "testing: open readonly.prof: permission denied\n");
  // A refused open must not have emptied the file. The test's own process reads it back, which
  // 0444 allows whoever it runs as.
  EXPECT_EQ(readFile(dir.at("readonly.log")), "kept");
}

TEST(ProfileFilesTest, AFileThatOpensButTakesNoWrites) {
  // The kernel's own files open for writing as root but refuse the data.
  if (::geteuid() != 0) GTEST_SKIP() << "only root may open /proc/version for writing";
  // Opening succeeds here, unlike with the read-only log above, so the run takes place and prints
  // PASS. The refusal shows only when the log is written out, and it still turns the status into
  // 2.
  const ProcessResult r = runProcess(kRunnerPath, {"-test.testlogfile=/proc/version"});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(r.out, "PASS\n");
  // The kernel's reason is left open. The slash in the character class admits wordings such as
  // "input/output error".
  EXPECT_THAT(r.err, MatchesRegex("testing: can't write /proc/version: write /proc/version: "
                                  "[a-z/ ]+\n"));
}

// Cases about where files go and what becomes of old ones. With `out/` and `../cpu.prof` the
// joined name leads into `out` and back up, so the profile lands beside `out`; that directory must
// exist all the same, because the system walks through it. Old content of 100000 bytes would end
// up in the decoder or the trace parser if the file were not emptied first.
TEST(ProfileFilesTest, EdgeCaseTable) {
  // The log's content tells whether the wrap-up ran: its header stays in a buffer until then. A
  // log of "" therefore means created but never wrapped up, as after the invalid pattern, while "#
  // test log\n" means that the wrap-up was reached, even in a failing run.
  const FileCase cases[] = {
      {"a run that opens no file logs the header alone",
       kRunnerPath,
       {"-test.testlogfile=log.txt"},
       0,
       "PASS\n",
       "",
       {{"log.txt", "# test log\n"}}},
      {"the action log is not placed under the output directory",
       kRunnerPath,
       {"-test.outputdir=out", "-test.testlogfile=log.txt"},
       0,
       "PASS\n",
       "",
       {{"log.txt", "# test log\n"}},
       {"out/log.txt"},
       {"out"}},
      {"the CPU profile goes under the output directory",
       kRunnerPath,
       {"-test.outputdir=out", "-test.cpuprofile=cpu.prof"},
       0,
       "PASS\n",
       "",
       {{"out/cpu.prof", kProfile}},
       {"cpu.prof"},
       {"out"}},
      {"nothing is tidied in the joined name",
       kRunnerPath,
       {"-test.outputdir=out/", "-test.cpuprofile=../cpu.prof"},
       0,
       "PASS\n",
       "",
       {{"cpu.prof", kProfile}},
       {},
       {"out"}},
      {"an absolute name is used unchanged",
       kRunnerPath,
       {"-test.outputdir=out", "-test.cpuprofile=$DIR/abs.prof"},
       0,
       "PASS\n",
       "",
       {{"abs.prof", kProfile}},
       {"out/abs.prof"},
       {"out"}},
      {"an existing CPU profile is emptied, not appended to",
       kRunnerPath,
       {"-test.cpuprofile=cpu.prof"},
       0,
       "PASS\n",
       "",
       {{"cpu.prof", kProfile}},
       {},
       {},
       {{"cpu.prof", std::string(100000, 'x')}}},
      {"the trace goes under the output directory, emptied",
       kRunnerPath,
       {"-test.outputdir=out", "-test.trace=trace.json"},
       0,
       "PASS\n",
       "",
       {{"out/trace.json", kTrace}},
       {"trace.json"},
       {"out"},
       {{"out/trace.json", std::string(100000, 'x')}}},
      {"the output directory alone creates nothing",
       kRunnerPath,
       {"-test.outputdir=out"},
       0,
       "PASS\n",
       "",
       {},
       {"out"}},
      {"an existing action log is emptied, not appended to",
       kRunnerPath,
       {"-test.testlogfile=log.txt"},
       0,
       "PASS\n",
       "",
       {{"log.txt", "# test log\n"}},
       {},
       {},
       {{"log.txt", "an old log that is much longer than the new one\n"}}},
      {"a zero blocking rate or contention fraction still writes the profile",
       kRunnerPath,
       {"-test.blockprofile=block.prof", "-test.blockprofilerate=0",
        "-test.mutexprofile=mutex.prof", "-test.mutexprofilefraction=0"},
       0,
       "PASS\n",
       "",
       {{"block.prof", kProfile}, {"mutex.prof", kProfile}}},
      {"existing profiles of the wrap-up are emptied, not appended to",
       kRunnerPath,
       {"-test.memprofile=mem.prof", "-test.blockprofile=block.prof",
        "-test.mutexprofile=mutex.prof"},
       0,
       "PASS\n",
       "",
       {{"mem.prof", kProfile}, {"block.prof", kProfile}, {"mutex.prof", kProfile}},
       {},
       {},
       {{"mem.prof", std::string(100000, 'x')}, {"block.prof", "old"}}},
      {"a negative blocking rate writes no blocking profile",
       kRunnerPath,
       {"-test.blockprofile=block.prof", "-test.blockprofilerate=-1"},
       0,
       "PASS\n",
       "",
       {},
       {"block.prof"}},
      {"a negative contention fraction writes no contention profile",
       kRunnerPath,
       {"-test.mutexprofile=mutex.prof", "-test.mutexprofilefraction=-1"},
       0,
       "PASS\n",
       "",
       {},
       {"mutex.prof"}},
      {"a rate or fraction alone does nothing",
       kRunnerPath,
       {"-test.blockprofilerate=5", "-test.mutexprofilefraction=5"},
       0,
       "PASS\n",
       ""},
      {"list mode creates no file",
       kRunnerPath,
       withEveryFile({"-test.list=.", "-test.coverprofile=cover.out", "-test.outputdir=.",
                      "-test.paniconexit0"}),
       0,
       "Benchmark\nExample_Shard_r133\nExample_Shard_r122\nExample_Shard_r12\n",
       "",
       {},
       {"cpu.prof", "trace.json", "mem.prof", "block.prof", "mutex.prof", "log.txt", "cover.out"}},
      {"a command-line error creates no file",
       kRunnerPath,
       withEveryFile({"-test.count=x"}),
       2,
       "",
       "invalid value .*",
       {},
       {"cpu.prof", "trace.json", "log.txt"}},
      {"an early stop after the set-up skips the wrap-up",
       kRunnerPath,
       {"-test.run=a(", "-test.testlogfile=log.txt", "-test.memprofile=mem.prof"},
       1,
       "",
       "testing: invalid regexp .*",
       {{"log.txt", ""}},
       {"mem.prof"}},
      {"the guard lets a passing run end with status 0",
       kRunnerPath,
       {"-test.paniconexit0", "-test.testlogfile=log.txt"},
       0,
       "PASS\n",
       "",
       {{"log.txt", "# test log\n"}}},
      {"a failing run keeps its own status",
       kExampleFixturePath,
       {"-test.run=^Example_Mismatch$", "-test.paniconexit0", "-test.testlogfile=log.txt"},
       1,
       "--- FAIL: Example_Mismatch .*FAIL\n",
       "",
       {{"log.txt", "# test log\n"}}},
  };
  for (const FileCase& c : cases) runCase(c);
}

// Only input.txt is made before the run, and no directory `missing`, yet both names are expected
// in the log: an opening is recorded by the name it was given, whether or not the file is there.
TEST(ActionLogRunTest, RecordsTheOpeningsOfTheRun) {
  const FileCase c = {"openings by name, as given",
                      kProfileFixturePath,
                      {"-test.run=^Example_OpensFiles$", "-test.testlogfile=log.txt"},
                      0,
                      "PASS\n",
                      "",
                      // The empty name and the one with a line feed are not recorded.
                      {{"log.txt", "# test log\nopen input.txt\nopen missing/input.txt\n"}},
                      {},
                      {},
                      {{"input.txt", "x"}}};
  runCase(c);
}

// The crash report that the exit guard's failures end in.
const std::string kExitPanic = "panic: unexpected call to exit with status 0 during the run";

// The two ways to exit with status 0 are told apart by their reports. The runner's own exit panics
// within the example, which is reported as failed and panics again, so the message appears twice,
// first marked as recovered and then indented by a tab. std::exit is caught only at process exit:
// no failure line, and the message once. In the non-zero case with recorders the CPU profile must
// be complete, but the trace only has to exist.
TEST(ExitGuardTest, Table) {
  const FileCase cases[] = {
      {"the runner's exit with status 0 panics inside the example",
       kProfileFixturePath,
       {"-test.run=^Example_RunnerExit$", "-test.paniconexit0", "-test.testlogfile=log.txt"},
       2,
       "--- FAIL: Example_RunnerExit \\([0-9]+\\.[0-9][0-9]s\\)\n",
       kExitPanic + " \\[recovered\\]\n\t" + kExitPanic + "\n\n.*Example_RunnerExit.*",
       {{"log.txt", "# test log\n"}}},
      {"std::exit(0) is caught at process exit, after the wrap-up",
       kProfileFixturePath,
       {"-test.run=^Example_StdExit$", "-test.paniconexit0", "-test.testlogfile=log.txt",
        "-test.cpuprofile=cpu.prof", "-test.trace=trace.json"},
       2,
       "",
       kExitPanic + "\n\n.*Example_StdExit.*",
       {{"log.txt", "# test log\n"}, {"cpu.prof", kProfile}, {"trace.json", kTrace}}},
      {"without the guard the runner's exit ends the process",
       kProfileFixturePath,
       {"-test.run=^Example_RunnerExit$"},
       0,
       "",
       ""},
      {"without the guard std::exit(0) ends the process",
       kProfileFixturePath,
       {"-test.run=^Example_StdExit$"},
       0,
       "",
       ""},
      {"a non-zero exit goes through, armed or not",
       kProfileFixturePath,
       {"-test.run=^Example_StdExitNonZero$", "-test.paniconexit0"},
       3,
       "",
       ""},
      {"and while the recorders run",
       kProfileFixturePath,
       {"-test.run=^Example_StdExitNonZero$", "-test.paniconexit0", "-test.cpuprofile=cpu.prof",
        "-test.trace=trace.json"},
       3,
       "",
       "",
       {{"cpu.prof", kProfile}, {"trace.json", kAnyContent}}},
  };
  for (const FileCase& c : cases) runCase(c);
}

// Checks the order of the stack frames, which the table's `.*Example_StdExit.*` leaves open.
// Frames are printed innermost first, so an earlier place in the text means a deeper call: exit,
// then the example, then runMain.
TEST(ExitGuardTest, TheStdExitReportShowsTheCallerOfExit) {
  WorkDir dir;
  ProcessOptions options;
  options.workingDirectory = dir.path();
  const ProcessResult r = runProcess(
      kProfileFixturePath, {"-test.run=^Example_StdExit$", "-test.paniconexit0"}, options);
  ASSERT_EQ(r.exitStatus, 2);
  // The caller of exit comes after exit on the stack, and the run's own
  // frames below it.
  const std::size_t exitFrame = r.err.find("\nexit\n");
  // The first mention of the example, which the panic message itself doesn't contain. The search
  // for exit above asks for a line holding nothing else, because the message has the word "exit"
  // in it and would otherwise be found first.
  const std::size_t caller = r.err.find("Example_StdExit");
  ASSERT_NE(exitFrame, std::string::npos) << r.err;
  // Has to be an ASSERT: substr() below throws when it is given npos.
  ASSERT_NE(caller, std::string::npos);
  EXPECT_LT(exitFrame, caller);
  // Searched only from the example's frame onwards, so a runMain printed above it would not count.
  EXPECT_THAT(r.err.substr(caller), HasSubstr("runner::runMain"));
}

// Where a wrap-up failure and a panic report both occur, the pattern for standard error fixes
// their order, as it must match the whole stream from its start.
TEST(WrapUpTest, APanicInAnExamplePassesThroughTheWrapUp) {
  const FileCase cases[] = {
      {"files written before the panic report",
       kExampleFixturePath,
       {"-test.run=^Example_Panic$", "-test.testlogfile=log.txt", "-test.cpuprofile=cpu.prof",
        "-test.trace=trace.json"},
       2,
       "--- FAIL: Example_Panic .*\n",
       "panic: boom \\[recovered\\]\n.*",
       {{"log.txt", "# test log\n"}, {"cpu.prof", kProfile}, {"trace.json", kTrace}}},
      {"a wrap-up failure is printed before the panic report",
       kExampleFixturePath,
       {"-test.run=^Example_Panic$", "-test.memprofile=nodir/mem.prof"},
       2,
       "--- FAIL: Example_Panic .*\n",
       "testing: open nodir/mem\\.prof: no such file or directory\npanic: boom "
       "\\[recovered\\]\n.*"},
      // A benchmark's own thread ends the process without the wrap-up, so
      // the log's buffer, header and all, never reaches the file.
      {"a panic in a benchmark skips the wrap-up",
       kExampleFixturePath,
       {"-test.run=NONE", "-test.bench=BenchmarkPanics", "-test.testlogfile=log.txt",
        "-test.memprofile=mem.prof"},
       2,
       ".*",
       "panic: bench boom\n.*",
       {{"log.txt", ""}},
       {"mem.prof"}},
  };
  for (const FileCase& c : cases) runCase(c);
}

// The example must sleep well past the 500ms, so that the alarm ends the run. The status shows
// that it did: a child killed at runProcess's own, much longer deadline would give -1 instead of
// 2. Standard output stays empty because the alarm strikes before any verdict is printed.
TEST(WrapUpTest, TheAlarmWrapsUpBeforeItsCrashReport) {
  const FileCase cases[] = {
      {"files complete, then the time-out report",
       kProfileFixturePath,
       {"-test.run=^Example_Sleep$", "-test.timeout=500ms", "-test.testlogfile=log.txt",
        "-test.cpuprofile=cpu.prof", "-test.trace=trace.json", "-test.memprofile=mem.prof",
        "-test.blockprofile=block.prof", "-test.mutexprofile=mutex.prof", "-test.paniconexit0"},
       2,
       "",
       "panic: test timed out after 500ms\n.*",
       {{"log.txt", "# test log\n"},
        {"cpu.prof", kProfile},
        {"trace.json", kTrace},
        {"mem.prof", kProfile},
        {"block.prof", kProfile},
        {"mutex.prof", kProfile}}},
      {"a wrap-up failure, then the time-out report",
       kProfileFixturePath,
       {"-test.run=^Example_Sleep$", "-test.timeout=500ms", "-test.memprofile=nodir/mem.prof"},
       2,
       "",
       "testing: open nodir/mem\\.prof: no such file or directory\n"
       "panic: test timed out after 500ms\n.*"},
  };
  for (const FileCase& c : cases) runCase(c);
}

TEST(ProfileFilesTest, AllocationSamplingIntervalAppliesOnlyAboveZero) {
  // Pairs of the option's value and the period expected in the profile. 0 and -5 leave the default
  // of 512 * 1024 = 524288 bytes in force, while 1 and 4096 are taken as they are.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"0", 524288}, {"-5", 524288}, {"1", 1}, {"4096", 4096}};
  for (const auto& [rate, period] : cases) {
    SCOPED_TRACE(rate);
    WorkDir dir;
    ProcessOptions options;
    options.workingDirectory = dir.path();
    const ProcessResult r = runProcess(
        kRunnerPath, {"-test.memprofile=mem.prof", std::string("-test.memprofilerate=") + rate},
        options);
    // Here the loop is in the test body itself, so a failed ASSERT ends the whole test and leaves
    // the remaining rates untried, unlike in the tables that go through runCase.
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    profile::DecodedProfile decoded;
    std::string error;
    ASSERT_TRUE(profile::decodeProfileFile(dir.at("mem.prof"), &decoded, &error)) << error;
    // The profile's period is the sampling interval in force.
    EXPECT_EQ(decoded.period, period);
  }
}

// The allocation, blocking and contention profiles that the runner writes
// at the wrap-up name the fixture's functions with the counts they made.
TEST(ProfileFilesTest, SampledProfilesNameTheFixtureFunctions) {
  // One profile of one run, and what the samples of a single function must add up to. `values`
  // needs one entry per sample type of that profile, and stays empty when `function` is null.
  struct SampledCase {
    const char* name;
    std::vector<std::string> args;
    const char* file;
    // Null for a profile that must hold no samples.
    const char* function;
    // Summed over the samples in `function`, per sample type; -1 for a
    // value that is above 0 but not known exactly (a delay).
    std::vector<std::int64_t> values;
    // True where the expected samples come from the pthread wait functions. The cases with rate or
    // fraction 0 contend too, but expect no samples, so they hold in a build without those hooks
    // as well.
    bool needsWaitHooks;
  };
  // Rate 1 samples each allocation, which makes exact numbers possible: 25 objects of 72 bytes are
  // 1800 bytes, and the second pair is 10 objects and 720 bytes. The wait profiles have two
  // values, a count of one wait and its delay, which differs from run to run and is therefore
  // given as -1.
  const SampledCase cases[] = {
      {"every allocation at rate 1",
       {"-test.run=^Example_AllocateKnown$", "-test.memprofile=mem.prof", "-test.memprofilerate=1"},
       "mem.prof",
       "allocateKnownObjects",
       {25, 25 * 72, 10, 10 * 72},
       false},
      {"the blocking profile",
       {"-test.run=^Example_Contend$", "-test.blockprofile=block.prof"},
       "block.prof",
       "contendForTheMutex",
       {1, -1},
       true},
      {"the contention profile",
       {"-test.run=^Example_Contend$", "-test.mutexprofile=mutex.prof"},
       "mutex.prof",
       "contendForTheMutex",
       {1, -1},
       true},
      {"blocking rate 0: a profile without events",
       {"-test.run=^Example_Contend$", "-test.blockprofile=block.prof", "-test.blockprofilerate=0"},
       "block.prof",
       nullptr,
       {},
       false},
      {"contention fraction 0: a profile without events",
       {"-test.run=^Example_Contend$", "-test.mutexprofile=mutex.prof",
        "-test.mutexprofilefraction=0"},
       "mutex.prof",
       nullptr,
       {},
       false},
  };
  for (const SampledCase& c : cases) {
    SCOPED_TRACE(c.name);
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer builds do not interpose the pthread wait functions.
    if (c.needsWaitHooks) continue;
#endif
    WorkDir dir;
    ProcessOptions options;
    options.workingDirectory = dir.path();
    const ProcessResult r = runProcess(kProfileFixturePath, c.args, options);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    profile::DecodedProfile decoded;
    std::string error;
    ASSERT_TRUE(profile::decodeProfileFile(dir.at(c.file), &decoded, &error)) << error;
    EXPECT_THAT(decoded.problems(), ::testing::IsEmpty()) << decoded.text;
    // A profile without samples must still be there, decode and show no problems, which the checks
    // above have settled. There is no function to sum over, so the case ends here.
    if (c.function == nullptr) {
      EXPECT_THAT(decoded.samples, ::testing::IsEmpty());
      continue;
    }
    // std::mutex::lock and the C++ library's wrapper are inlined into the
    // function that locks.
    const std::vector<std::int64_t> values = profile::valuesIn(decoded, c.function, 3);
    // Keeps the loop below within c.values, which it indexes by the size of the other vector.
    ASSERT_EQ(values.size(), c.values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      // For the blocking profile with {1, -1}, the first value must equal 1 and the second only
      // has to be above 0.
      if (c.values[i] < 0) {
        EXPECT_GT(values[i], 0) << i;
      } else {
        EXPECT_EQ(values[i], c.values[i]) << i;
      }
    }
  }
}

// With the wait profiles on, a stack walk that finds the unwinder's own
// lock contended must not be recorded as a wait: recording walks the stack
// again and waits for the lock its own thread holds. The fixture's threads
// contend for one mutex and each throw once, so that the throw-site
// recorder's walks meet; a few rounds of it, as the hang came in some runs
// only.
TEST(ProfileFilesTest, WaitProfilesNeverHangAStackWalk) {
#if defined(__SANITIZE_THREAD__)
  // The whole test is skipped here, where the test above drops single cases: without the hooks no
  // wait is recorded, so none of these runs could meet the hang.
  GTEST_SKIP() << "ThreadSanitizer builds do not interpose the pthread wait functions";
#endif
  struct WalkCase {
    const char* name;
    std::vector<std::string> files;
  };
  const WalkCase cases[] = {
      {"the contention profile", {"mutex.prof"}},
      {"the blocking profile", {"block.prof"}},
      {"both, with the CPU profile", {"cpu.prof", "block.prof", "mutex.prof"}},
  };
  // Keyed by file name. A file added to a case needs an entry here, or at() throws. For
  // `block.prof` the argument becomes `-test.blockprofile=block.prof`.
  const std::map<std::string, std::string> optionOf = {{"cpu.prof", "-test.cpuprofile="},
                                                       {"block.prof", "-test.blockprofile="},
                                                       {"mutex.prof", "-test.mutexprofile="}};
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    ProcessOptions options;
    options.workingDirectory = dir.path();
    // The count repeats the example four times within one process, which gives the threads' stack
    // walks more chances to meet while the recorders stay on.
    std::vector<std::string> args = {"-test.run=^Example_ContendAndThrow$", "-test.count=4"};
    for (const std::string& file : c.files) args.push_back(optionOf.at(file) + file);
    const ProcessResult r = runProcess(kProfileFixturePath, args, options);
    // This is where a hang shows: runProcess kills the child at its deadline and sets timedOut, so
    // the test fails instead of waiting forever. The status is then -1 as well.
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    for (const std::string& file : c.files) {
      SCOPED_TRACE(file);
      profile::DecodedProfile decoded;
      std::string error;
      // Only that the profile is complete is checked, not what it holds, since how often the
      // threads wait for each other differs between runs.
      EXPECT_TRUE(profile::decodeProfileFile(dir.at(file), &decoded, &error)) << error;
    }
  }
}

}  // namespace
}  // namespace runner::e2e
