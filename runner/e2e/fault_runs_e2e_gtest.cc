// Runs of the built runner under the faults a loaded or limited machine
// brings: small stacks, little memory, few descriptors, threads that can't
// be created or start late, closed or abandoned output streams, signals
// from outside, the alarm during a large capture, many time-outs at once.
// Each must end with a clear message and the right status, without
// hanging, and a report must list each living thread with its stack.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "runner/e2e/e2e_paths.h"
#include "runner/e2e/process_runner.h"
#include "runner/e2e/work_dir.h"

namespace runner::e2e {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kFixturePath = EXAMPLE_FIXTURE_PATH;
constexpr const char* kCheckFixturePath = CHECK_FIXTURE_PATH;
constexpr const char* kThreadFaults = THREAD_FAULTS_PRELOAD_PATH;
constexpr const char* kLoaderFixturePath = LOADER_FIXTURE_PATH;

// Sanitizer runtimes reserve terabytes of shadow memory, keep descriptors
// and threads of their own and insist on being loaded first, so address
// space limits, descriptor limits and a preloaded library break them
// rather than the runner: those rows are skipped there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

std::size_t countThreads(const std::string& report) {
  std::size_t count = 0;
  for (std::size_t at = report.find("thread "); at != std::string::npos;
       at = report.find("\nthread ", at + 1)) {
    ++count;
  }
  return count;
}

// A whole report: every thread listed has frames, none lacks a stack. A
// sanitizer's own background thread keeps every signal blocked, and is
// listed without one.
void expectWholeReport(const std::string& err, std::size_t minThreads) {
  EXPECT_GE(countThreads(err), minThreads) << err;
  if (kSanitized) {
    EXPECT_THAT(err, Not(HasSubstr("(no stack: the thread did not answer"))) << err;
    EXPECT_THAT(err, Not(HasSubstr("(no stack: too many"))) << err;
  } else {
    EXPECT_THAT(err, Not(HasSubstr("(no stack"))) << err;
  }
  EXPECT_THAT(err, Not(HasSubstr("another fatal signal"))) << err;
}

// The first lines of a time-out report: the message, the line naming the
// example when it had started by then (a loaded machine may fire a short
// time limit earlier), and the blank line before the stacks.
std::string timeOutStart(const std::string& limit, const std::string& example) {
  return "^panic: test timed out after " + limit + "\n(running example " + example +
         " for [0-9.]+m?s\n)?\n";
}

ProcessOptions withPreload(std::vector<std::string> settings) {
  ProcessOptions options;
  options.environment = std::move(settings);
  options.environment.push_back(std::string("LD_PRELOAD=") + kThreadFaults);
  return options;
}

// --- the time limit ----------------------------------------------------

// The alarm's thread starts 100 ms late; the examples are over long before.
// The disarm must see that the deadline has passed and let the alarm end
// the run.
TEST(FaultRunTest, AnAlarmThreadThatStartsLateStillEndsTheRun) {
  if (kSanitized) GTEST_SKIP() << "a preloaded library must not come before the sanitizer";
  // Threads in order: the crash reporter, then the alarm.
  const ProcessResult r =
      runProcess(kRunnerPath, {"-test.timeout=1us"}, withPreload({"SHARDING_LATE_THREAD=2"}));
  EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("panic: test timed out after 1µs\n\n"));
  expectWholeReport(r.err, 2);
}

TEST(FaultRunTest, SmallStacksStillGiveTheWholeTimeOutReport) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer runtime needs the default stack";
  // 24 KiB is about the least any dynamically linked program starts with
  // every time: the kernel moves the initial stack pointer down by a random
  // amount of up to 8 KiB, and with the environment on top, a 16 KiB limit
  // can leave the loader too little before main is reached, even with
  // -test.list.
  for (unsigned long kib : {24ul, 64ul}) {
    SCOPED_TRACE(kib);
    ProcessOptions limited;
    limited.limits = {{RLIMIT_STACK, kib << 10}};
    const ProcessResult r =
        runProcess(kFixturePath, {"-test.run=^Example_Sleep$", "-test.timeout=100ms"}, limited);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_THAT(r.err, ContainsRegex(timeOutStart("100ms", "Example_Sleep")));
    EXPECT_THAT(r.err, HasSubstr("Example_Sleep"));
    expectWholeReport(r.err, 3);
  }
}

// A panic's report names the frames where it was raised: symbolising them
// needs more stack than a small limit leaves the main thread.
TEST(FaultRunTest, SmallStacksStillGiveTheWholePanicReport) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer runtime needs the default stack";
  struct Case {
    const char* example;
    const char* firstLines;
    const char* raisedIn;
  };
  const Case cases[] = {
      {"Example_Panic", "panic: boom [recovered]\n\tpanic: boom\n", "runner::panic("},
      {"Example_Exception",
       "panic: std::runtime_error: not a panic [recovered]\n"
       "\tpanic: std::runtime_error: not a panic\n",
       "Example_Exception()"},
  };
  for (const Case& c : cases) {
    for (unsigned long kib : {24ul, 64ul}) {
      SCOPED_TRACE(std::string(c.example) + " " + std::to_string(kib) + " KiB");
      ProcessOptions limited;
      limited.limits = {{RLIMIT_STACK, kib << 10}};
      const ProcessResult r =
          runProcess(kFixturePath, {"-test.run=^" + std::string(c.example) + "$"}, limited);
      EXPECT_EQ(r.exitStatus, 2) << r.err;
      EXPECT_THAT(r.err, StartsWith(c.firstLines)) << r.err;
      EXPECT_THAT(r.err, HasSubstr(c.raisedIn)) << r.err;
      EXPECT_THAT(r.err, HasSubstr("runner::runExamplePhase(")) << r.err;
      EXPECT_THAT(r.err, Not(HasSubstr("can't symbolise"))) << r.err;
    }
  }
}

// The wrap-up names the profiles' frames on the main thread, which under a
// small stack limit has too little room for the symboliser. (At 24 KiB the
// memory profile's own stack walks, with a /proc read's buffer above them,
// overflow the main thread now and then: one run in a few hundred.)
TEST(FaultRunTest, SmallStacksStillWriteTheProfiles) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer runtime needs the default stack";
  std::string directory = ::testing::TempDir() + "small-stack-profiles-XXXXXX";
  ASSERT_NE(::mkdtemp(directory.data()), nullptr);
  for (unsigned long kib : {32ul, 64ul}) {
    SCOPED_TRACE(kib);
    ProcessOptions limited;
    limited.limits = {{RLIMIT_STACK, kib << 10}};
    limited.workingDirectory = directory;
    const ProcessResult r = runProcess(
        kRunnerPath, {"-test.memprofile=mem.prof", "-test.blockprofile=block.prof"}, limited);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "PASS\n");
    EXPECT_EQ(r.err, "");
    for (const char* name : {"mem.prof", "block.prof"}) {
      struct stat written = {};
      EXPECT_EQ(::stat((directory + "/" + name).c_str(), &written), 0) << name;
      EXPECT_GT(written.st_size, 0) << name;
      ::unlink((directory + "/" + name).c_str());
    }
  }
  ::rmdir(directory.c_str());
}

TEST(FaultRunTest, ThirtyTimeOutsInParallelEachGiveTheWholeReport) {
  std::vector<std::future<ProcessResult>> runs;
  for (int i = 0; i < 30; ++i) {
    runs.push_back(std::async(std::launch::async, [] {
      return runProcess(kFixturePath, {"-test.run=^Example_Sleep$", "-test.timeout=50ms"});
    }));
  }
  for (auto& run : runs) {
    const ProcessResult r = run.get();
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_THAT(r.err, ContainsRegex(timeOutStart("50ms", "Example_Sleep")));
    expectWholeReport(r.err, 3);
  }
}

TEST(FaultRunTest, TheAlarmDuringALargeCaptureListsEveryThread) {
  const ProcessResult r =
      runProcess(kFixturePath, {"-test.run=^Example_HugeOutput$", "-test.timeout=200ms"});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, ContainsRegex(timeOutStart("200ms", "Example_HugeOutput")));
  EXPECT_THAT(r.err, HasSubstr("\"output-reader\""));
  expectWholeReport(r.err, 3);
}

// A thread that crashes inside the dynamic loader keeps the loader's lock,
// so the library that symbolises can't be loaded for the report; the report
// must still come, whole, with raw program counters and modules, and
// before the reporter's own deadline.
TEST(FaultRunTest, ACrashInsideTheDynamicLoaderStillGivesTheWholeReport) {
  const ProcessResult r = runProcess(kLoaderFixturePath, {"-test.run=^Example_CrashInLoader$"});
  EXPECT_EQ(r.exitStatus, 2) << r.err;
  EXPECT_THAT(r.err, StartsWith("panic: runtime error: signal SIGSEGV: segmentation violation\n"));
  EXPECT_THAT(r.err, HasSubstr("[crashed]:\n\t(can't symbolise: libdw.so.1 did not finish loading "
                               "in time; program counters and modules follow)\n\t0x"));
  // The crashed thread's frames name the library being loaded.
  EXPECT_THAT(r.err,
              ContainsRegex("\n\t0x[0-9a-f]+ [^\n]*crashing_constructor_library[^\n]*\\(\\+0x"));
  EXPECT_THAT(r.err, Not(HasSubstr("the crash report did not finish in time")));
  // The main thread and the output reader.
  expectWholeReport(r.err, 2);
}

// A FIFO at `path` that nobody reads, already full, so that a write to it
// blocks for good; open for reading too (so opening it to write does not
// wait for a reader) while the returned descriptor is. -1 on failure.
int fullFifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0644) != 0) return -1;
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  const std::string block(4096, '\0');
  while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
  }
  return fd;
}

// A file that blocks its writer holds the time-out report back for the
// alarm's bound on the wrap-up only: the report then comes, saying which
// file was not finished, with the stuck writer among the stacks.
TEST(FaultRunTest, AFileThatBlocksHoldsTheTimeOutReportBackForABoundOnly) {
  struct Case {
    const char* name;
    const char* option;
    const char* writer;  // the thread that blocks
  };
  const Case cases[] = {
      {"cpu profile, written by its collector", "-test.cpuprofile=", "cpu-profiler"},
      {"memory profile, written by the wrap-up", "-test.memprofile=", "alarm-wrap-up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WorkDir dir;
    const int fifo = fullFifo(dir.at("f"));
    ASSERT_GE(fifo, 0);
    const ProcessResult r = runProcess(
        kFixturePath, {"-test.run=^Example_Sleep$", "-test.timeout=100ms", c.option + dir.at("f")});
    ::close(fifo);
    EXPECT_EQ(r.exitStatus, 2) << r.err;
    EXPECT_THAT(r.err,
                StartsWith("testing: can't write " + dir.at("f") + ": not finished within "));
    EXPECT_THAT(r.err,
                ContainsRegex("^[^\n]* within [0-9]+s\npanic: test timed out after 100ms\n"));
    EXPECT_THAT(r.err, ContainsRegex(std::string("\nthread [0-9]+ \"") + c.writer +
                                     "\" \\[[a-z ]+\\]:\n(.*\n)?[^\n]*writePprof\\("));
    const std::size_t report = r.err.find("panic:");
    ASSERT_NE(report, std::string::npos) << r.err;
    expectWholeReport(r.err.substr(report), 4);
  }
}

// --- resources -----------------------------------------------------------

struct LimitCase {
  const char* name;
  int resource;
  unsigned long value;
};

// With little address space or few descriptors the run may fail early,
// with a message, or get as far as the alarm; it never crashes again while
// reporting, never hangs, and never ends with another status.
TEST(FaultRunTest, TightLimitsEndWithAMessageAndTheRightStatus) {
  if (kSanitized) GTEST_SKIP() << "resource limits fight the sanitizer runtime";
  std::vector<LimitCase> cases = {
      {"address space 20 MB", RLIMIT_AS, 20000ul << 10},
      {"address space 50 MB", RLIMIT_AS, 50000ul << 10},
      {"address space 80 MB", RLIMIT_AS, 80000ul << 10},
      {"6 descriptors", RLIMIT_NOFILE, 6},
      {"7 descriptors", RLIMIT_NOFILE, 7},
      {"8 descriptors", RLIMIT_NOFILE, 8},
  };
  // Somewhere between 28 and 33 MB (where exactly moves with every change
  // to the binary) libdw runs out while it symbolises the report and
  // follows a null pointer; the report must still finish, with raw program
  // counters, and not crash a second time. The sweep finds that spot.
  static const std::vector<std::string> sweepNames = [] {
    std::vector<std::string> names;
    for (unsigned long kib = 28000; kib <= 33000; kib += 200) {
      names.push_back("address space " + std::to_string(kib) + " KB");
    }
    return names;
  }();
  for (std::size_t i = 0; i < sweepNames.size(); ++i) {
    cases.push_back({sweepNames[i].c_str(), RLIMIT_AS, (28000ul + 200ul * i) << 10});
  }
  for (const LimitCase& c : cases) {
    for (const char* timeout : {"-test.timeout=1ns", "-test.timeout=100ms"}) {
      SCOPED_TRACE(std::string(c.name) + " " + timeout);
      ProcessOptions limited;
      limited.limits = {{c.resource, c.value}};
      const ProcessResult r =
          runProcess(kFixturePath, {"-test.run=^Example_Sleep$", timeout}, limited);
      EXPECT_EQ(r.termSignal, 0) << r.err;
      ASSERT_THAT(r.exitStatus, ::testing::AnyOf(1, 2)) << r.err;
      EXPECT_THAT(r.err, Not(HasSubstr("another fatal signal"))) << r.err;
      EXPECT_THAT(r.err, Not(HasSubstr("terminate called"))) << r.err;
      if (r.err.starts_with("panic: test timed out")) {
        // The alarm's own thread is always there, and the main thread too
        // once the listing works.
        EXPECT_GE(countThreads(r.err), 1u) << r.err;
        if (r.err.find("can't be listed") == std::string::npos) {
          EXPECT_GE(countThreads(r.err), 2u) << r.err;
        }
      } else {
        // Failed before the alarm: one line saying what could not be had.
        EXPECT_THAT(r.err, ::testing::MatchesRegex("(testing: )?[^\n]*(memory|unavailable|"
                                                   "open files)[^\n]*\n(.*\n)?"))
            << r.err;
      }
    }
  }
}

// Short of address space, symbolising a panic's stack can fail at any of
// libdw's allocations, and where exactly moves with every change to the
// binary, so a sweep of limits finds those spots: what the panic says
// comes first whatever happens after, and the report ends with status 2.
TEST(FaultRunTest, LittleMemoryStillGivesThePanicFirst) {
  if (kSanitized) GTEST_SKIP() << "resource limits fight the sanitizer runtime";
  int reachedThePanic = 0;
  for (unsigned long kib = 20000; kib <= 40000; kib += 800) {
    SCOPED_TRACE(std::to_string(kib) + " KB");
    ProcessOptions limited;
    limited.limits = {{RLIMIT_AS, kib << 10}};
    const ProcessResult r = runProcess(kFixturePath, {"-test.run=^Example_Panic$"}, limited);
    EXPECT_EQ(r.termSignal, 0) << r.err;
    if (r.exitStatus == 1) {
      // Failed before the example: one line saying what could not be had.
      EXPECT_THAT(r.err, ::testing::MatchesRegex("[^\n]*(memory|unavailable)[^\n]*\n(.*\n)?"))
          << r.err;
      continue;
    }
    ++reachedThePanic;
    EXPECT_EQ(r.exitStatus, 2) << r.err;
    EXPECT_THAT(r.err, StartsWith("panic: boom [recovered]\n\tpanic: boom\n")) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("another fatal signal"))) << r.err;
  }
  EXPECT_GT(reachedThePanic, 0);
}

// The wrap-up symbolises three profiles, the largest need for memory of the
// whole run. Short of address space (where exactly it runs out moves with
// every change to the binary, so a sweep of limits finds those spots) a
// profile that can't be put together is a write error: the verdict, then
// the line naming the file, then status 2; never a crash report.
TEST(FaultRunTest, LittleMemoryInTheWrapUpIsAWriteError) {
  if (kSanitized) GTEST_SKIP() << "resource limits fight the sanitizer runtime";
  const std::vector<std::string> everyFile = {
      "-test.cpuprofile=cpu.prof", "-test.memprofile=mem.prof",    "-test.blockprofile=b.prof",
      "-test.mutexprofile=m.prof", "-test.trace=trace.out",        "-test.testlogfile=log.txt",
      "-test.memprofilerate=1",    "-test.run=^Example_Shard_r12$"};
  int failedWrites = 0;
  for (unsigned long kib = 30000; kib <= 66000; kib += 2000) {
    SCOPED_TRACE(std::to_string(kib) + " KB");
    const WorkDir dir;
    ProcessOptions limited;
    limited.limits = {{RLIMIT_AS, kib << 10}};
    limited.workingDirectory = dir.path();
    const ProcessResult r = runProcess(kRunnerPath, everyFile, limited);
    EXPECT_EQ(r.termSignal, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("panic:"))) << r.err;
    if (r.exitStatus == 0) {
      EXPECT_EQ(r.out, "PASS\n");
      continue;
    }
    ASSERT_EQ(r.exitStatus, 2) << r.err;
    ++failedWrites;
    EXPECT_EQ(r.out, "PASS\n");
    // libdw may say something of its own before.
    EXPECT_THAT(r.err, ContainsRegex("(^|\n)testing: can't write (mem|b|m)\\.prof: "
                                     "insufficient memory\n$"))
        << r.err;
  }
  // The sweep reaches the wrap-up's limits.
  EXPECT_GT(failedWrites, 0);
}

// A thread that can't be created says which one and why, and the run ends
// with the status its role calls for.
TEST(FaultRunTest, EachThreadThatCantBeStartedIsNamed) {
  if (kSanitized) GTEST_SKIP() << "a preloaded library must not come before the sanitizer";
  struct Case {
    const char* name;
    const char* failFrom;
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      // The run goes on without the reporter.
      {"crash reporter",
       "1",
       {"-test.run=^Example_Pass$"},
       1,
       "testing: cannot start the crash reporter: resource temporarily unavailable\n"
       "cannot start the output reader: resource temporarily unavailable\n"},
      {"alarm",
       "2",
       {"-test.run=^Example_Pass$", "-test.timeout=1m"},
       2,
       "testing: cannot start the alarm: resource temporarily unavailable\n"},
      {"output reader",
       "2",
       {"-test.run=^Example_Pass$"},
       1,
       "cannot start the output reader: resource temporarily unavailable\n"},
      {"benchmark task",
       "2",
       {"-test.run=NONE", "-test.bench=BenchmarkPanics"},
       2,
       "testing: cannot start the benchmark task: resource temporarily unavailable\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r =
        runProcess(kFixturePath, c.args,
                   withPreload({std::string("SHARDING_FAIL_THREADS_FROM=") + c.failFrom}));
    EXPECT_EQ(r.exitStatus, c.status) << r.err;
    EXPECT_EQ(r.err, c.message);
  }
}

// --- stack overflows ---------------------------------------------------

TEST(FaultRunTest, ARecursingExampleOrBenchmarkIsReported) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* function;
    bool onAStartedThread;  // rather than the main thread
  };
  const Case cases[] = {
      {"example", {"-test.run=^Example_Recurse$"}, "recurseForever", false},
      {"benchmark", {"-test.run=NONE", "-test.bench=BenchmarkRecurses"}, "recurseForever", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ThreadSanitizer's runtime takes the overflow of a thread the program
    // started as its own fault and ends the process by SIGSEGV, without a
    // report. (AddressSanitizer's leaves it to the runner.)
    if (kThreadSanitizer && c.onAStartedThread) continue;
    const ProcessResult r = runProcess(kFixturePath, c.args);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_THAT(r.err,
                StartsWith("panic: runtime error: signal SIGSEGV: segmentation violation\n"));
    EXPECT_THAT(r.err, HasSubstr("cause: stack overflow\n"));
    EXPECT_THAT(r.err, HasSubstr("[crashed]:\n"));
    EXPECT_THAT(r.err, HasSubstr(c.function));
  }
}

// --- output streams ----------------------------------------------------

TEST(FaultRunTest, ClosedStreamsStillGiveTheRightStatus) {
  struct Case {
    const char* name;
    std::vector<int> closed;
  };
  const Case cases[] = {{"stdout", {1}}, {"stderr", {2}}, {"both", {1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options;
    options.closedDescriptors = c.closed;
    const ProcessResult pass =
        runProcess(kFixturePath, {"-test.run=^Example_Pass$", "-test.v"}, options);
    EXPECT_EQ(pass.exitStatus, 0);
    const ProcessResult timedOut =
        runProcess(kFixturePath, {"-test.run=^Example_Sleep$", "-test.timeout=50ms"}, options);
    EXPECT_EQ(timedOut.exitStatus, 2);
    if (c.closed == std::vector<int>{1}) {
      EXPECT_THAT(timedOut.err, StartsWith("panic: test timed out after 50ms\n"));
      expectWholeReport(timedOut.err, 3);
    }
  }
}

// A reader that is gone before anything is written: a report on standard
// error still ends with its status; a verdict written into the broken pipe
// ends the run the way it ends any filter, by SIGPIPE.
TEST(FaultRunTest, APipeReaderThatExitsAtOnce) {
  ProcessOptions brokenErr;
  brokenErr.brokenPipes = {2};
  const ProcessResult timedOut =
      runProcess(kFixturePath, {"-test.run=^Example_Sleep$", "-test.timeout=50ms"}, brokenErr);
  EXPECT_EQ(timedOut.exitStatus, 2);

  ProcessOptions brokenOut;
  brokenOut.brokenPipes = {1};
  const ProcessResult report =
      runProcess(kFixturePath, {"-test.run=^Example_Sleep$", "-test.timeout=50ms"}, brokenOut);
  EXPECT_EQ(report.exitStatus, 2);
  EXPECT_THAT(report.err, StartsWith("panic: test timed out after 50ms\n"));
  const ProcessResult verdict = runProcess(kFixturePath, {"-test.run=^Example_Pass$"}, brokenOut);
  EXPECT_EQ(verdict.termSignal, SIGPIPE);
}

// --- signals from outside -----------------------------------------------

TEST(FaultRunTest, SignalsDuringABenchmark) {
  struct Case {
    int signal;
    int exitStatus;
    int termSignal;
  };
  // SIGQUIT asks for every thread's stack; SIGINT and SIGTERM end the run
  // as they end any program.
  for (const Case& c :
       {Case{SIGQUIT, 2, 0}, Case{SIGINT, -1, SIGINT}, Case{SIGTERM, -1, SIGTERM}}) {
    SCOPED_TRACE(c.signal);
    ProcessOptions options;
    options.signalToSend = c.signal;
    options.signalWhenErrHolds = "benchmark sleeping\n";
#if defined(__SANITIZE_THREAD__)
    if (c.signal == SIGQUIT) {
      options.resendAfter = std::chrono::seconds(20);
      options.signalAnswer = "SIGQUIT: quit\n";
    }
#endif
    const ProcessResult r =
        runProcess(kFixturePath, {"-test.run=NONE", "-test.bench=BenchmarkSleeps"}, options);
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_EQ(r.termSignal, c.termSignal);
    if (c.signal == SIGQUIT) {
      EXPECT_THAT(r.err, HasSubstr("benchmark sleeping\nSIGQUIT: quit\n"));
      EXPECT_THAT(r.err, HasSubstr("BenchmarkSleeps"));
      expectWholeReport(r.err.substr(r.err.find("SIGQUIT")), 2);
    }
  }
}

// --- the plain-check phase ---------------------------------------------

TEST(PlainCheckPhaseTest, Table) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;  // a prefix
  };
  const Case cases[] = {
      {{"-test.run=CheckPasses"}, 0, "PASS\n", "ran CheckPasses\nran CheckPasses2\n"},
      {{"-test.run=CheckFails"}, 1, "FAIL\n", "ran CheckFails\n"},
      // A failed check skips the benchmark phase but not the examples.
      {{"-test.run=Check(Passes|Fails)$"}, 1, "FAIL\n", "ran CheckPasses\nran CheckFails\n"},
      {{"-test.run=CheckPasses$", "-test.count=2", "-test.cpu=1,2"},
       0,
       "PASS\n",
       "ran CheckPasses\nran CheckPasses\nran CheckPasses\nran CheckPasses\n"},
      // failfast stops the remaining checks, repetitions and processor
      // counts at the first failure.
      {{"-test.run=Check(Fails|Passes2)", "-test.failfast", "-test.count=3", "-test.cpu=1,2"},
       1,
       "FAIL\n",
       "ran CheckFails\n"},
      {{"-test.run=CheckPanics"}, 2, "", "ran CheckPanics\npanic: check boom\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const ProcessResult r = runProcess(kCheckFixturePath, c.args);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_THAT(r.err, StartsWith(c.err));
    if (c.status != 2) {
      EXPECT_EQ(r.err, c.err);
    }
  }
}

}  // namespace
}  // namespace runner::e2e
