// A crash report takes no lock that another thread can hold for good, and
// the hooks that follow it (the trace's exit mark and end) cost it nothing
// when they block: a SIGQUIT, a fault or a panic while a thread is stuck
// holding the action log's lock, or while the trace's writer is stuck on
// its file, still gives the whole report, without a "did not finish", and
// status 2; a trace that can still be written keeps its exit mark.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "runner/crash/panic.h"
#include "runner/crash/panic_exit.h"
#include "runner/debugging/crash_handlers.h"
#include "runner/debugging/keep_frame.h"
#include "runner/platform/thread_identity.h"
#include "runner/platform/thread_state.h"
#include "runner/profile/action_log.h"
#include "runner/trace/platform_threads.h"
#include "runner/trace/tracer.h"

namespace runner::profile {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// One page: the least a pipe holds.
constexpr int kPipeBytes = 4096;

// A pipe nobody reads, holding one page: a writer blocks once it is full.
int stuckPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETPIPE_SZ, kPipeBytes) < 0) std::abort();
  return fds[1];
}

// Whether the thread sleeps in a write(2) to `fd`, as the kernel shows the
// system call a thread is blocked in: its number, then its arguments.
bool blockedWritingTo(int threadId, int fd) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(threadId) + "/syscall");
  long number = -1;
  std::string firstArgument;
  if (!(syscall >> number >> firstArgument) || number != SYS_write) return false;
  return std::stol(firstArgument, nullptr, 16) == fd && platform::threadIsSleeping(threadId);
}

void waitUntilBlockedWritingTo(const std::atomic<int>& threadId, int fd) {
  while (threadId.load() == 0 || !blockedWritingTo(threadId.load(), fd)) {
    std::this_thread::yield();
  }
}

// The thread with `name`, once there is one.
int threadNamed(std::string_view name) {
  for (;;) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string threadName;
      if (std::getline(comm, threadName) && threadName == name) {
        return std::stoi(task.path().filename().string());
      }
    }
    std::this_thread::yield();
  }
}

enum class Stuck { kActionLog, kTraceWriter };
enum class Ending { kQuit, kFault, kPanic };

std::atomic<int> loggerThread{0};

// Records into the log until its buffer goes to a full pipe, where it stays
// for good, holding the log's lock.
__attribute__((noinline)) void recordIntoTheLogForever(ActionLog* log) {
  loggerThread.store(platform::currentThreadId());
  for (;;) log->record("open", std::string(100, 'x'));
  SHARDING_KEEP_FRAME();
}

int* volatile nearlyNull = reinterpret_cast<int*>(8);

[[noreturn]] __attribute__((noinline)) void endTheRun(Ending ending) {
  switch (ending) {
    case Ending::kQuit:
      ::raise(SIGQUIT);
      break;
    case Ending::kFault:
      *nearlyNull = 1;
      break;
    case Ending::kPanic:
      crashWithPanic(Panic("stuck elsewhere"));
  }
  std::abort();
}

[[noreturn]] void crashWhileStuck(Stuck stuck, Ending ending, const std::string& tracePath) {
  std::string error;
  if (!platform::installCrashHandlers(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  trace::tracePlatformThreads();
  if (stuck == Stuck::kTraceWriter) {
    const int trace = stuckPipe();
    if (!trace::startTrace(trace, &error)) std::abort();
    // More than the pipe holds, and far less than the trace's buffer: the
    // writer blocks on its file, and recording still finds room.
    const std::string text(1000, 'y');
    for (int i = 0; i < 8; ++i) trace::traceInstant("filler", {{"text", text}});
    const std::atomic<int> writer{threadNamed(trace::internal::kWriterThreadName)};
    waitUntilBlockedWritingTo(writer, trace);
  } else {
    const int trace = ::open(tracePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (trace < 0 || !trace::startTrace(trace, &error)) std::abort();
    const int logFile = stuckPipe();
    static ActionLog log;
    log.start(logFile, "stuck.log");
    std::thread(recordIntoTheLogForever, &log).detach();
    waitUntilBlockedWritingTo(loggerThread, logFile);
  }
  endTheRun(ending);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CrashPathLocksDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CrashPathLocksDeathTest, AReportIsWholeWhateverAnotherThreadIsStuckIn) {
  struct Case {
    const char* name;
    Stuck stuck;
    Ending ending;
  };
  const Case cases[] = {
      {"SIGQUIT, action log stuck", Stuck::kActionLog, Ending::kQuit},
      {"fault, action log stuck", Stuck::kActionLog, Ending::kFault},
      {"panic, action log stuck", Stuck::kActionLog, Ending::kPanic},
      {"SIGQUIT, trace writer stuck", Stuck::kTraceWriter, Ending::kQuit},
      {"fault, trace writer stuck", Stuck::kTraceWriter, Ending::kFault},
      {"panic, trace writer stuck", Stuck::kTraceWriter, Ending::kPanic},
  };
  // The death test's child runs this body again from the start: the name
  // is the parent's in both.
  const bool inChild = !GTEST_FLAG_GET(internal_run_death_test).empty();
  const std::string tracePath = ::testing::TempDir() + "crash_path_locks_" +
                                std::to_string(inChild ? ::getppid() : ::getpid()) + ".json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string firstLine;
    std::string exitMark;
    switch (c.ending) {
      case Ending::kQuit:
        firstLine = "SIGQUIT: quit\n";
        exitMark = "\"signal\":\"SIGQUIT\"";
        break;
      case Ending::kFault:
        firstLine = "panic: runtime error: signal SIGSEGV: segmentation violation\n";
        exitMark = "\"signal\":\"SIGSEGV\"";
        break;
      case Ending::kPanic:
        firstLine = "panic: stuck elsewhere\n";
        exitMark = "\"panic\":\"stuck elsewhere\"";
        break;
    }
    // A panic's report shows its own stack; a signal's, every thread's,
    // the stuck one among them.
    ::testing::Matcher<const std::string&> whole = HasSubstr("endTheRun");
    if (c.ending != Ending::kPanic) {
      whole = AllOf(whole, HasSubstr(c.stuck == Stuck::kActionLog ? "recordIntoTheLogForever"
                                                                  : "\"trace-writer\""));
    }
    ::unlink(tracePath.c_str());
    EXPECT_EXIT(crashWhileStuck(c.stuck, c.ending, tracePath), ::testing::ExitedWithCode(2),
                AllOf(StartsWith(firstLine), whole, Not(HasSubstr("did not finish"))));
    if (c.stuck == Stuck::kActionLog) {
      const std::string traced = readFile(tracePath);
      EXPECT_THAT(traced, AllOf(HasSubstr("\"name\":\"exit\""), HasSubstr(exitMark)));
      EXPECT_THAT(traced, ::testing::EndsWith("]\n"));
    }
  }
  ::unlink(tracePath.c_str());
}

}  // namespace
}  // namespace runner::profile
