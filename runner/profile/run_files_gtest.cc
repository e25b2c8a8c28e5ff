/*
 * Runs RunFiles against fake recorders and real files in a temporary folder, then checks the
 * calls, the files, the messages and the exit guard. The fakes append each call to one shared
 * event list, and those handed a descriptor write their recording's or profile's name into it, so
 * a file's content tells which recorder it went to. Shared switches make a start or a write fail,
 * or hold a write while another thread looks on. A test usually calls setUp, clears the events and
 * calls wrapUp, so that each half is compared with its own list.
 */
#include "runner/profile/run_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runner/platform/file_open.h"
#include "runner/profile/exit_guard.h"

namespace runner::profile {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fake recorders that note each call, and fail on request.
std::mutex eventsMutex;
// In call order, from whichever thread made the call. Tests read it without the lock only while no
// other thread is using the recorders.
std::vector<std::string> events;
// The two start switches hold the error text to report, while failWrite holds the name of the
// profile whose write fails, such as block. Empty means success.
std::string failStartCpu, failStartTrace, failWrite;
// With failWrite: the write runs out of memory instead of failing.
bool failWriteByThrowing = false;
std::atomic<bool> holdWrites{false};

void note(std::string event) {
  std::lock_guard<std::mutex> lock(eventsMutex);
  events.push_back(std::move(event));
}

// A non-empty failure serves both as the switch and as the error text. The event is noted before
// the failure, so a refused start still shows in the list; on success the recorder's name goes
// into fd, and the tests read it back from the file.
bool fakeStart(const char* what, const std::string& failure, int fd, std::string* error) {
  note(std::string("start ") + what);
  if (!failure.empty()) {
    *error = failure;
    return false;
  }
  platform::writeFully(fd, what);
  return true;
}

// The members are plain function pointers, so the lambdas can't capture anything; the events and
// switches they use have to live at namespace scope.
const Recorders kFakes = {
    .startCpuProfile = [](int fd, std::string* e) { return fakeStart("cpu", failStartCpu, fd, e); },
    .stopCpuProfile = [] { note("stop cpu"); },
    .endCpuSampling = [] { note("end cpu sampling"); },
    .startTrace = [](int fd, std::string* e) { return fakeStart("trace", failStartTrace, fd, e); },
    .stopTrace = [] { note("stop trace"); },
    .setAllocSamplingInterval = [](std::int64_t n) { note("alloc interval " + std::to_string(n)); },
    .startAllocProfile = [] { note("start allocs"); },
    .setBlockProfileRate = [](std::int64_t n) { note("block rate " + std::to_string(n)); },
    .setMutexProfileFraction = [](std::int64_t n) { note("mutex fraction " + std::to_string(n)); },
    .writeNamedProfile =
        [](std::string_view name, int fd, std::string* error) {
          while (holdWrites.load()) std::this_thread::yield();
          // Noted only after the hold ends: while a write is held, the last event stays the one
          // before it. Noted before the failures below, so a failed write still counts as
          // attempted.
          note("write " + std::string(name));
          if (failWrite == name && failWriteByThrowing) throw std::bad_alloc();
          if (failWrite == name) {
            *error = "write failed";
            return false;
          }
          platform::writeFully(fd, name);
          return true;
        },
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class RunFilesTest : public ::testing::Test {
 protected:
  // The events, the failure switches and the exit guard outlive a test, so each test starts by
  // resetting them.
  void SetUp() override {
    char pattern[] = "/tmp/run_files_gtest.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    events.clear();
    failStartCpu.clear();
    failStartTrace.clear();
    failWrite.clear();
    failWriteByThrowing = false;
    disarmExitGuard();
  }
  void TearDown() override {
    disarmExitGuard();
    const std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  bool exists(const std::string& name) const { return ::access(path(name).c_str(), F_OK) == 0; }

  // Every file option, relative names under the output directory.
  RunOptions everything() const {
    // The rates 1, 3 and 4 differ so that an event such as "block rate 3" shows which option
    // reached the recorder. The log gets a full path because outputdir doesn't apply to it.
    RunOptions options;
    options.outputdir = dir_;
    options.cpuprofile = "cpu.prof";
    options.trace = "trace.json";
    options.memprofile = "mem.prof";
    options.memprofilerate = 1;
    options.blockprofile = "block.prof";
    options.blockprofilerate = 3;
    options.mutexprofile = "mutex.prof";
    options.mutexprofilefraction = 4;
    options.testlogfile = path("log.txt");
    options.paniconexit0 = true;
    return options;
  }

  // setUp, with what it wrote to standard error.
  bool setUpCapturing(RunFiles* files, const RunOptions& options, std::string* err) {
    ::testing::internal::CaptureStderr();
    const bool ok = files->setUp(options);
    *err = ::testing::internal::GetCapturedStderr();
    return ok;
  }
  bool wrapUpCapturing(RunFiles* files, std::string* err) {
    ::testing::internal::CaptureStderr();
    const bool ok = files->wrapUp();
    *err = ::testing::internal::GetCapturedStderr();
    return ok;
  }

  std::string dir_;
};

TEST_F(RunFilesTest, EveryFileInOrder) {
  RunFiles files(kFakes);
  std::string err;
  ASSERT_TRUE(setUpCapturing(&files, everything(), &err));
  EXPECT_EQ(err, "");
  // Allocation sampling comes first, then the two recordings, then the blocking and contention
  // rates. The action log and the guard call no recorder, so they are checked separately below.
  EXPECT_THAT(events, ElementsAre("alloc interval 1", "start allocs", "start cpu", "start trace",
                                  "block rate 3", "mutex fraction 4"));
  EXPECT_TRUE(exitGuardArmed());
  EXPECT_TRUE(exists("log.txt"));
  // The wrap-up's profiles are not created before the wrap-up.
  EXPECT_FALSE(exists("mem.prof"));

  events.clear();
  ASSERT_TRUE(wrapUpCapturing(&files, &err));
  EXPECT_EQ(err, "");
  EXPECT_THAT(events, ElementsAre("end cpu sampling", "stop cpu", "stop trace", "write allocs",
                                  "write block", "write mutex"));
  EXPECT_FALSE(exitGuardArmed());
  EXPECT_EQ(readFile(path("cpu.prof")), "cpu");
  EXPECT_EQ(readFile(path("trace.json")), "trace");
  EXPECT_EQ(readFile(path("mem.prof")), "allocs");
  EXPECT_EQ(readFile(path("block.prof")), "block");
  EXPECT_EQ(readFile(path("mutex.prof")), "mutex");
  // The runner's own files never show in the log: the header (when this
  // process had not written one yet) at most.
  const std::string log = readFile(path("log.txt"));
  EXPECT_TRUE(log == "# test log\n" || log.empty()) << log;
}

// Two options naming one file would each empty it and write their own
// recording into it: the set-up refuses them before it creates anything,
// however the names spell the file.
TEST_F(RunFilesTest, TwoOptionsNamingOneFileAreRefused) {
  ASSERT_EQ(::mkdir(path("out").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(path("out/real.json").c_str(), path("link.json").c_str()), 0);
  std::ofstream(path("out/real.json")) << "kept";
  struct Case {
    const char* name;
    std::function<void(RunOptions*)> set;
    std::string message;  // empty: accepted
  };
  // The full path of the file that the bare name x gives under the output directory, so a full and
  // a relative spelling can collide.
  const std::string log = path("x");
  // Accepted cases must stay after the refused ones: they create files, and the one with
  // cpuprofile x leaves x behind, which would fail the check below that a refusal created no x.
  const std::vector<Case> cases = {
      {"the trace and the log",
       [&](RunOptions* o) {
         o->trace = log;
         o->testlogfile = log;
       },
       "testing: -test.trace=" + log + " and -test.testlogfile=" + log + " name the same file\n"},
      {"the CPU profile and the trace",
       [](RunOptions* o) {
         o->cpuprofile = "x";
         o->trace = "x";
       },
       "testing: -test.cpuprofile=x and -test.trace=x name the same file\n"},
      {"the log and the CPU profile under the output directory",
       [&](RunOptions* o) {
         o->cpuprofile = "x";
         o->testlogfile = log;
       },
       "testing: -test.cpuprofile=x and -test.testlogfile=" + log + " name the same file\n"},
      {"a doubled slash and a dot-dot, for a file yet to be created",
       [&](RunOptions* o) {
         o->memprofile = "out//new.prof";
         o->blockprofile = "out/../out/new.prof";
       },
       "testing: -test.memprofile=out//new.prof and -test.blockprofile=out/../out/new.prof name "
       "the same file\n"},
      {"a link to an existing file",
       [](RunOptions* o) {
         o->trace = "link.json";
         o->mutexprofile = "out/real.json";
       },
       "testing: -test.trace=link.json and -test.mutexprofile=out/real.json name the same file\n"},
      {"a profile that is not written shares no file",
       [](RunOptions* o) {
         o->cpuprofile = "x";
         o->blockprofile = "x";
         // A negative rate turns the blocking profile off, which leaves the CPU profile as the
         // only user of x.
         o->blockprofilerate = -1;
       },
       ""},
      {"different files",
       [](RunOptions* o) {
         o->cpuprofile = "out/a";
         o->trace = "out/b";
         o->memprofile = "a";
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.outputdir = dir_;
    c.set(&options);
    // A new object for each case, since one object runs its file steps only once.
    RunFiles files(kFakes);
    events.clear();
    std::string err;
    EXPECT_EQ(setUpCapturing(&files, options, &err), c.message.empty());
    EXPECT_EQ(err, c.message);
    if (c.message.empty()) {
      files.wrapUp();
      continue;
    }
    // Refused before anything was created or started.
    EXPECT_THAT(events, IsEmpty());
    EXPECT_FALSE(exists("x"));
    EXPECT_FALSE(exists("out/new.prof"));
    EXPECT_EQ(readFile(path("out/real.json")), "kept");
  }
}

TEST_F(RunFilesTest, LaterWrapUpsSkipTheFileStepsButDisarmTheGuard) {
  RunFiles files(kFakes);
  std::string err;
  ASSERT_TRUE(setUpCapturing(&files, everything(), &err));
  ASSERT_TRUE(files.wrapUp());
  events.clear();
  // The first wrapUp has already disarmed the guard, so the test arms it again by hand; only then
  // can the later call be seen to disarm it, although it calls no recorder.
  armExitGuard();
  EXPECT_TRUE(files.wrapUp());
  EXPECT_THAT(events, IsEmpty());
  EXPECT_FALSE(exitGuardArmed());
}

// The first wrap-up is held inside its first write while a second one starts. If the second
// returned without waiting, it could read released while that is still false; a caller that waits
// can only return after the hold is lifted, which happens after released is set.
TEST_F(RunFilesTest, ASecondCallerWaitsForTheFileSteps) {
  RunFiles files(kFakes);
  std::string err;
  ASSERT_TRUE(setUpCapturing(&files, everything(), &err));
  holdWrites = true;
  std::thread first([&files] { files.wrapUp(); });
  // Once the first caller is inside the file steps, start the second.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(eventsMutex);
      // The held write is not noted until the hold ends, so "stop trace" stays last once the first
      // caller reaches the write, and the loop can't miss it.
      if (!events.empty() && events.back() == "stop trace") break;
    }
    std::this_thread::yield();
  }
  std::atomic<bool> released{false};
  std::atomic<bool> secondSawRelease{false};
  std::thread second([&] {
    files.wrapUp();
    secondSawRelease = released.load();
  });
  // Set before the hold is lifted: in the other order the first wrap-up could finish, and the
  // second return, with released still false, and the test would fail at random.
  released = true;
  holdWrites = false;
  first.join();
  second.join();
  EXPECT_TRUE(secondSawRelease);
  std::lock_guard<std::mutex> lock(eventsMutex);
  EXPECT_EQ(std::count(events.begin(), events.end(), "write allocs"), 1);
}

// A caller that gives up waiting learns which file the wrap-up is busy
// with; before and after the file steps, none.
TEST_F(RunFilesTest, TheFileInProgressIsNamed) {
  RunFiles files(kFakes);
  std::string err;
  ASSERT_TRUE(setUpCapturing(&files, everything(), &err));
  EXPECT_EQ(files.fileInProgress(), "");
  // Held before the thread starts. Otherwise the wrap-up could pass mem.prof between two looks,
  // and the loop below would never end.
  holdWrites = true;
  std::thread wrapping([&files] { files.wrapUp(); });
  while (files.fileInProgress() != "mem.prof") std::this_thread::yield();
  holdWrites = false;
  wrapping.join();
  EXPECT_EQ(files.fileInProgress(), "");
}

// One row of the sampling table: the options to set, then the recorder calls expected from each
// half. The two bools tell whether the profile's file option is given at all.
struct SettingCase {
  const char* name;
  std::int64_t memprofilerate;
  bool blockprofile;
  std::int64_t blockprofilerate;
  bool mutexprofile;
  std::int64_t mutexprofilefraction;
  std::vector<std::string> setUpEvents;
  std::vector<std::string> wrapUpEvents;
};

// Covers which values reach the recorders: a blocking rate or contention fraction of 0 is passed
// on and its profile written, while -1 skips both. No row asks for a CPU profile, so "end cpu
// sampling" never appears.
TEST_F(RunFilesTest, SamplingSettingsTable) {
  const SettingCase cases[] = {
      // 0 and below leave the recorder's default interval in force.
      {"memprofilerate 0", 0, false, 1, false, 1, {}, {}},
      {"memprofilerate -5", -5, false, 1, false, 1, {}, {}},
      {"memprofilerate 1", 1, false, 1, false, 1, {"alloc interval 1"}, {}},
      {"memprofilerate 524288", 524288, false, 1, false, 1, {"alloc interval 524288"}, {}},
      // A rate or fraction without its file does nothing.
      {"blockprofilerate 5 alone", 0, false, 5, false, 5, {}, {}},
      {"blockprofilerate 0", 0, true, 0, false, 1, {"block rate 0"}, {"write block"}},
      {"blockprofilerate -1", 0, true, -1, false, 1, {}, {}},
      {"mutexprofilefraction 0", 0, false, 1, true, 0, {"mutex fraction 0"}, {"write mutex"}},
      {"mutexprofilefraction -1", 0, false, 1, true, -1, {}, {}},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    RunOptions options;
    options.outputdir = dir_;
    options.memprofilerate = c.memprofilerate;
    options.blockprofile = c.blockprofile ? "block.prof" : "";
    options.blockprofilerate = c.blockprofilerate;
    options.mutexprofile = c.mutexprofile ? "mutex.prof" : "";
    options.mutexprofilefraction = c.mutexprofilefraction;
    RunFiles files(kFakes);
    ASSERT_TRUE(files.setUp(options));
    EXPECT_EQ(events, c.setUpEvents);
    events.clear();
    ASSERT_TRUE(files.wrapUp());
    EXPECT_EQ(events, c.wrapUpEvents);
    // A profile that is not written is not created either.
    EXPECT_EQ(exists("block.prof"), c.wrapUpEvents == std::vector<std::string>{"write block"});
    // Both files are removed at the end of each row, or a later row that expects no file would
    // find this one's.
    EXPECT_EQ(exists("mutex.prof"), c.wrapUpEvents == std::vector<std::string>{"write mutex"});
    ::unlink(path("block.prof").c_str());
    ::unlink(path("mutex.prof").c_str());
  }
}

// Follows the set-up as far as the failing step. With "no timer" as the CPU failure, "start cpu"
// is noted, the text is printed after "can't start cpu profile", and neither tracing, the log nor
// the guard follows.
TEST_F(RunFilesTest, ARecordingThatFailsSkipsTheRestOfTheSetUp) {
  struct Case {
    const char* name;
    std::string cpuprofile;
    std::string failCpu, failTrace;
    std::string message;
    std::vector<std::string> events;
  };
  // When the file can't be created the recorder is never asked, so "start cpu" is missing from the
  // first row.
  const Case cases[] = {
      {"cpu profile can't be created",
       "missing/cpu.prof",
       "",
       "",
       "testing: open " + dir_ + "/missing/cpu.prof: no such file or directory\n",
       {"start allocs"}},
      {"cpu profile can't start",
       "cpu.prof",
       "no timer",
       "",
       "testing: can't start cpu profile: no timer\n",
       {"start allocs", "start cpu"}},
      {"tracing can't start",
       "cpu.prof",
       "",
       "no tracer",
       "testing: can't start tracing: no tracer\n",
       {"start allocs", "start cpu", "start trace"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    failStartCpu = c.failCpu;
    failStartTrace = c.failTrace;
    RunOptions options = everything();
    options.memprofilerate = 0;
    options.cpuprofile = c.cpuprofile;
    options.coverprofile = "cover.out";
    RunFiles files(kFakes);
    std::string err;
    // The coverage refusal is among the skipped steps: the run goes on.
    EXPECT_TRUE(setUpCapturing(&files, options, &err));
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(events, c.events);
    EXPECT_FALSE(exists("log.txt"));
    EXPECT_FALSE(exitGuardArmed());
    // The file of a recording that didn't start stays, empty.
    if (!c.failCpu.empty()) {
      EXPECT_EQ(readFile(path("cpu.prof")), "");
    }
    if (!c.failTrace.empty()) {
      EXPECT_EQ(readFile(path("trace.json")), "");
    }
    // The wrap-up passes over the log that never started.
    EXPECT_TRUE(wrapUpCapturing(&files, &err));
    EXPECT_EQ(err, "");
    ::unlink(path("cpu.prof").c_str());
    ::unlink(path("trace.json").c_str());
  }
}

TEST_F(RunFilesTest, SetUpStopsTheProcessForCoverageAndAnUncreatableLog) {
  // No recording is asked for here, so setUp gets as far as the coverage check, which comes before
  // the log is created and the guard armed.
  RunOptions cover;
  cover.coverprofile = "c.out";
  cover.testlogfile = path("log.txt");
  cover.paniconexit0 = true;
  RunFiles files(kFakes);
  std::string err;
  EXPECT_FALSE(setUpCapturing(&files, cover, &err));
  EXPECT_EQ(err,
            "testing: cannot use -test.coverprofile because test binary was not built with "
            "coverage enabled\n");
  EXPECT_FALSE(exists("log.txt"));
  EXPECT_FALSE(exitGuardArmed());

  RunOptions log;
  log.outputdir = path("unused");
  log.testlogfile = path("missing/log.txt");
  log.paniconexit0 = true;
  RunFiles second(kFakes);
  EXPECT_FALSE(setUpCapturing(&second, log, &err));
  EXPECT_EQ(err, "testing: open " + dir_ + "/missing/log.txt: no such file or directory\n");
  EXPECT_FALSE(exitGuardArmed());
}

TEST_F(RunFilesTest, WrapUpStopsAtTheFirstProfileThatFails) {
  struct Case {
    const char* name;
    std::string memprofile;
    std::string failWrite;
    std::string message;
    std::vector<std::string> events;
    // Makes the fake throw std::bad_alloc in place of returning false; wrapUp must turn that into
    // a message and a false result.
    bool outOfMemory = false;
  };
  // The files are tried in the order allocs, block, mutex. With block failing, "write allocs" and
  // "write block" are noted and mutex.prof is not created. A profile file that can't be created
  // leaves no write event, because the recorder is not reached.
  const Case cases[] = {
      {"can't be created",
       "missing/mem.prof",
       "",
       "testing: open " + dir_ + "/missing/mem.prof: no such file or directory\n",
       {"end cpu sampling", "stop cpu", "stop trace"}},
      // The option's value, not the resolved path.
      {"can't be written",
       "mem.prof",
       "allocs",
       "testing: can't write mem.prof: write failed\n",
       {"end cpu sampling", "stop cpu", "stop trace", "write allocs"}},
      {"a later one can't be written",
       "mem.prof",
       "block",
       "testing: can't write block.prof: write failed\n",
       {"end cpu sampling", "stop cpu", "stop trace", "write allocs", "write block"}},
      {"memory runs out",
       "mem.prof",
       "allocs",
       "testing: can't write mem.prof: insufficient memory\n",
       {"end cpu sampling", "stop cpu", "stop trace", "write allocs"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options = everything();
    options.memprofile = c.memprofile;
    RunFiles files(kFakes);
    std::string err;
    ASSERT_TRUE(setUpCapturing(&files, options, &err));
    events.clear();
    failWrite = c.failWrite;
    failWriteByThrowing = c.outOfMemory;
    EXPECT_FALSE(wrapUpCapturing(&files, &err));
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(events, c.events);
    EXPECT_FALSE(exists("mutex.prof"));
    // The guard is disarmed even when the file steps fail.
    EXPECT_FALSE(exitGuardArmed());
  }
}

TEST_F(RunFilesTest, ALogThatCannotBeWrittenStopsTheWrapUpFirst) {
  RunOptions options = everything();
  // On Linux this device can be opened but refuses writes with "no space left", so the failure
  // comes in the wrap-up and not in the set-up.
  options.testlogfile = "/dev/full";
  RunFiles files(kFakes);
  std::string err;
  ASSERT_TRUE(setUpCapturing(&files, options, &err));
  // Something to write out, whether or not this process wrote its header.
  std::string error;
  EXPECT_EQ(platform::openFile(path("missing/input"), platform::OpenMode::kRead, &error), -1);
  events.clear();
  EXPECT_FALSE(wrapUpCapturing(&files, &err));
  EXPECT_EQ(err, "testing: can't write /dev/full: write /dev/full: no space left on device\n");
  // Sampling ends as the wrap-up starts; no recording is stopped, no file
  // written.
  EXPECT_THAT(events, ElementsAre("end cpu sampling"));
  EXPECT_FALSE(exitGuardArmed());
}

TEST_F(RunFilesTest, NamesUnderTheOutputDirectory) {
  ASSERT_EQ(::mkdir(path("out").c_str(), 0777), 0);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  RunOptions options;
  options.outputdir = "out/";
  options.cpuprofile = "cpu.prof";
  options.trace = path("abs-trace.json");
  // Joined to out/, this climbs back to the test's folder: out/../mem.prof is mem.prof. The
  // absolute trace path is not joined, and log.txt is taken from the working directory.
  options.memprofile = "../mem.prof";
  options.testlogfile = "log.txt";
  RunFiles files(kFakes);
  ASSERT_TRUE(files.setUp(options));
  ASSERT_TRUE(files.wrapUp());
  EXPECT_TRUE(exists("out/cpu.prof"));
  EXPECT_TRUE(exists("abs-trace.json"));
  EXPECT_TRUE(exists("mem.prof"));
  EXPECT_TRUE(exists("log.txt"));
  EXPECT_FALSE(exists("out/log.txt"));
}

TEST_F(RunFilesTest, ExistingFilesAreEmptiedNotAppended) {
  for (const char* name : {"cpu.prof", "trace.json", "mem.prof", "block.prof", "mutex.prof"}) {
    // Longer than the new content, so a file opened without truncation would keep the old tail
    // after "cpu" or "trace".
    std::ofstream(path(name)) << "an old and much longer content";
  }
  RunFiles files(kFakes);
  std::string err;
  ASSERT_TRUE(setUpCapturing(&files, everything(), &err));
  ASSERT_TRUE(files.wrapUp());
  EXPECT_EQ(readFile(path("cpu.prof")), "cpu");
  EXPECT_EQ(readFile(path("trace.json")), "trace");
  EXPECT_EQ(readFile(path("mem.prof")), "allocs");
  EXPECT_EQ(readFile(path("block.prof")), "block");
  EXPECT_EQ(readFile(path("mutex.prof")), "mutex");
}

TEST_F(RunFilesTest, OutputDirectoryAloneCreatesNothing) {
  RunOptions options;
  options.outputdir = dir_;
  RunFiles files(kFakes);
  ASSERT_TRUE(files.setUp(options));
  ASSERT_TRUE(files.wrapUp());
  EXPECT_THAT(events, IsEmpty());
  ASSERT_EQ(::rmdir(dir_.c_str()), 0);  // fails unless empty
  ASSERT_EQ(::mkdir(dir_.c_str(), 0777), 0);
}

}  // namespace
}  // namespace runner::profile
