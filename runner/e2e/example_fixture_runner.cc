// A small runner over examples that misbehave on purpose, so the end-to-end
// tests can see every failure path of the example phase. Pick one with
// -test.run='^Name$'.

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "runner/crash/panic.h"
#include "runner/main/run.h"
#include "runner/main/tables.h"
#include "runner/trace/tracer.h"

namespace {

void printListing() {
  std::fputs("abcde => cd/abcde\nabcd => bc/abcd\nabc => ab/abc\nab => 00/ab\n", stdout);
}
constexpr std::string_view kListing =
    "abcde => cd/abcde\nabcd => bc/abcd\nabc => ab/abc\nab => 00/ab\n";

void Example_Pass() { printListing(); }

void Example_Mismatch() {
  std::fputs("abcde => cd/abcde\nabcd => bc/abcd\nabc => ab/abc\nab => 0/ab\n", stdout);
}

// Extra white space at the ends is not a difference.
void Example_TrimmedEnds() {
  std::fputs("\n\n  abcde => cd/abcde\nabcd => bc/abcd\nabc => ab/abc\nab => 00/ab \n\n", stdout);
}

// A space at the end of an inner line is.
void Example_InnerSpace() {
  std::fputs("abcde => cd/abcde \nabcd => bc/abcd\nabc => ab/abc\nab => 00/ab\n", stdout);
}

void Example_Silent() {}

void Example_Unordered() {
  std::fputs("abc => ab/abc\nab => 00/ab\nabcde => cd/abcde\nabcd => bc/abcd\n", stdout);
}

void Example_UnorderedDuplicate() {
  std::fputs("abc => ab/abc\nab => 00/ab\nabcde => cd/abcde\nabcd => bc/abcd\nab => 00/ab\n",
             stdout);
}

// Through std::cout, without a flush: the capture must still see it.
void Example_Iostream() { std::cout << kListing; }

void Example_Stderr() {
  printListing();
  std::fputs("to stderr\n", stderr);
}

void Example_Panic() {
  std::fputs("half a listing\n", stdout);
  runner::panic("boom");
}

void Example_PanicWithoutValue() { throw runner::Panic::withoutValue(); }

void Example_Exception() { throw std::runtime_error("not a panic"); }

void Example_ThreadExit() {
  std::fputs("before the exit\n", stdout);
  pthread_exit(nullptr);
}

// 64 MiB in 64-byte lines: far more than a pipe holds.
void Example_BigOutput() {
  const std::string line(63, 'x');
  for (int i = 0; i < (64 << 20) / 64; ++i) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
  }
}

// 1 GiB, more than the reader may keep under a tight address-space limit.
void Example_HugeOutput() {
  const std::string block(1 << 20, 'y');
  for (int i = 0; i < 1024; ++i) std::fwrite(block.data(), 1, block.size(), stdout);
}

// Blocked in a system call, then busy in a loop: the time limit must cut
// both short. The stack dump's signal ends a sleep early, so the sleep goes
// on in a loop: an example that returned there would close the capture and
// let its reader thread end while the dump is still asking threads for
// their stacks.
// The scheduler state letter of a thread of this process ('S' for a sleep
// in the kernel), or 0 when it can't be read. Static buffers: the examples
// run with stacks as small as 16 KiB, and on the main thread only.
char threadStateLetter(const char* threadId) {
  static char path[320];
  std::strcpy(path, "/proc/self/task/");
  std::strncat(path, threadId, 256);
  std::strcat(path, "/stat");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  static char stat[512];
  const ssize_t n = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  if (n <= 0) return 0;
  stat[n] = '\0';
  // The name in parentheses may itself hold ") ".
  const char* close = nullptr;
  for (const char* p = std::strstr(stat, ") "); p != nullptr; p = std::strstr(p + 1, ") ")) {
    close = p;
  }
  return close == nullptr ? '\0' : close[2];
}

// Waits until every other thread of the process sleeps in the kernel: the
// capture's reader in its read, the alarm on its deadline, each at its work
// rather than still starting. A time-out report taken while this waits
// shows this frame, and tells a test that the alarm came too early for it.
// Allocates nothing (a report under a tight memory limit needs what there
// is) and keeps its buffers off the small stacks.
__attribute__((noinline)) void waitUntilTheOtherThreadsSleep() {
  const std::string self = std::to_string(::gettid());  // short: no allocation
  for (;;) {
    const int tasks = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0) return;
    bool allAsleep = true;
    alignas(8) static char buffer[4096];
    for (long n; (n = ::syscall(SYS_getdents64, tasks, buffer, sizeof buffer)) > 0;) {
      for (long offset = 0; offset < n;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
        offset += entry->d_reclen;
        if (entry->d_name[0] == '.' || self == entry->d_name) continue;
        if (threadStateLetter(entry->d_name) != 'S') allAsleep = false;
      }
    }
    ::close(tasks);
    if (allAsleep) return;
    ::usleep(1000);
  }
}

void Example_Sleep() {
  waitUntilTheOtherThreadsSleep();
  std::fputs("sleeping\n", stdout);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) ::sleep(30);
  std::fputs("woke up\n", stdout);  // keeps the sleep from being a tail call
}

// Recurses until the stack runs out; the flag keeps the compiler from
// proving that it never returns.
volatile bool keepRecursing = true;
__attribute__((noinline)) int recurseForever(int depth) {
  volatile char pad[256];
  pad[0] = static_cast<char>(depth);
  if (!keepRecursing) return pad[0];
  return recurseForever(depth + 1) + pad[0];
}

void Example_Recurse() { (void)recurseForever(0); }

std::atomic<bool> keepSpinning{true};
void Example_Spin() {
  waitUntilTheOtherThreadsSleep();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (keepSpinning.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < end) {
  }
}

// A fatal signal inside an example. Raised rather than provoked, so that a
// sanitizer's own checks do not turn it into another signal.
void Example_Segfault() {
  std::fputs("about to fault\n", stdout);
  std::raise(SIGSEGV);
  std::fputs("still here\n", stdout);  // keeps the raise from being a tail call
}

// SIGQUIT sent to a thread that is stopped in the middle of a trace
// record: neither the report nor the trace's end may wait for it. Run it
// with -test.trace.
std::atomic<bool> parkedInRecord{false};
void parkForever() {
  parkedInRecord.store(true);
  for (;;) ::pause();
}

void Example_QuitInsideATraceRecord() {
  if (!runner::trace::tracing()) {
    std::fputs("no trace runs\n", stdout);
    return;
  }
  std::thread recorder([] {
    runner::trace::traceInstant("before the park");
    runner::trace::internal::parkInsideNextRecord(parkForever);
    runner::trace::traceInstant("parked");
  });
  while (!parkedInRecord.load()) ::usleep(1000);
  ::pthread_kill(recorder.native_handle(), SIGQUIT);
  recorder.join();  // the report ends the process first
}

const runner::ExampleRecord kExamples[] = {
    {"Example_Pass", Example_Pass, kListing, false},
    {"Example_Mismatch", Example_Mismatch, kListing, false},
    {"Example_TrimmedEnds", Example_TrimmedEnds, kListing, false},
    {"Example_InnerSpace", Example_InnerSpace, kListing, false},
    {"Example_Silent", Example_Silent, kListing, false},
    {"Example_SilentEmpty", Example_Silent, " \n\t", false},
    {"Example_Unordered", Example_Unordered, kListing, true},
    {"Example_UnorderedDuplicate", Example_UnorderedDuplicate, kListing, true},
    {"Example_Iostream", Example_Iostream, kListing, false},
    {"Example_Stderr", Example_Stderr, kListing, false},
    {"Example_Panic", Example_Panic, kListing, false},
    {"Example_PanicWithoutValue", Example_PanicWithoutValue, kListing, false},
    {"Example_Exception", Example_Exception, kListing, false},
    {"Example_ThreadExit", Example_ThreadExit, kListing, false},
    {"Example_BigOutput", Example_BigOutput, "", false},
    {"Example_HugeOutput", Example_HugeOutput, "", false},
    {"Example_Sleep", Example_Sleep, "", false},
    {"Example_Spin", Example_Spin, "", false},
    {"Example_Segfault", Example_Segfault, "", false},
    {"Example_Recurse", Example_Recurse, "", false},
    {"Example_QuitInsideATraceRecord", Example_QuitInsideATraceRecord, "", false},
};

// A benchmark body that panics: the crash ends the process from the
// benchmark's own thread.
void BenchmarkPanics(runner::BenchHandle*) { runner::panic("bench boom"); }

void BenchmarkRecurses(runner::BenchHandle*) { (void)recurseForever(0); }

// Says on standard error that it runs, then sleeps until a signal ends the
// process: the tests interrupt it there. Short sleeps: ThreadSanitizer
// holds a signal back until the thread next enters its runtime.
void BenchmarkSleeps(runner::BenchHandle*) {
  std::fputs("benchmark sleeping\n", stderr);
  for (;;) ::usleep(20'000);
}

const runner::BenchmarkRecord kBenchmarks[] = {
    {"BenchmarkPanics", BenchmarkPanics},
    {"BenchmarkRecurses", BenchmarkRecurses},
    {"BenchmarkSleeps", BenchmarkSleeps},
};

}  // namespace

int main(int argc, char** argv) {
  const runner::Tables tables{{}, kBenchmarks, kExamples};
  runner::runMain(argc, argv, tables);
}
