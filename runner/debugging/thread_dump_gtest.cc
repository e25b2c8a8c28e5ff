#include "runner/debugging/thread_dump.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "runner/debugging/keep_frame.h"
#include "runner/debugging/stack_trace.h"
#include "runner/debugging/testing/sleeping_thread.h"
#include "runner/platform/thread_identity.h"

namespace runner::platform {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string readAll(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// The part of a dump that belongs to one thread: from its header to the
// next blank line.
std::string sectionOf(const std::string& dump, int tid) {
  const std::string header = "thread " + std::to_string(tid) + " ";
  std::size_t start = dump.rfind("\n" + header);
  start =
      start == std::string::npos ? (dump.starts_with(header) ? 0 : std::string::npos) : start + 1;
  if (start == std::string::npos) return "";
  const std::size_t end = dump.find("\n\n", start);
  return dump.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

__attribute__((noinline)) void spinUntilStopped(std::atomic<bool>* stop, std::atomic<int>* tid) {
  tid->store(currentThreadId());
  while (!stop->load(std::memory_order_relaxed)) {
  }
  SHARDING_KEEP_FRAME();
}

// A frame of this file: the dump must name the file and line of each
// thread's own code.
__attribute__((noinline)) void sleeperBlockedInRead(int fd, std::atomic<int>* tid) {
  tid->store(currentThreadId());
  char byte;
  while (::read(fd, &byte, 1) < 0) {
  }
  SHARDING_KEEP_FRAME();
}

__attribute__((noinline)) void blockerWithSignalsBlocked(int fd, std::atomic<int>* tid) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  tid->store(currentThreadId());
  char byte;
  while (::read(fd, &byte, 1) < 0) {
  }
  SHARDING_KEEP_FRAME();
}

__attribute__((noinline)) void dumpFromHelper(int outFd) {
  dumpAllThreadStacks(outFd);
  SHARDING_KEEP_FRAME();
}

__attribute__((noinline)) void mainBlockedInRead(int fd) {
  char byte;
  while (::read(fd, &byte, 1) < 0) {
  }
  SHARDING_KEEP_FRAME();
}

void setName(std::thread& thread, const char* name) {
  ::pthread_setname_np(thread.native_handle(), name);
}

int makePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }

TEST(DumpAllThreadStacksTest, EveryThreadShowsItsOwnFrames) {
  const int out = ::memfd_create("dump", MFD_CLOEXEC);
  ASSERT_GE(out, 0);
  int sleeperPipe[2], blockerPipe[2], mainPipe[2];
  ASSERT_EQ(makePipe(sleeperPipe), 0);
  ASSERT_EQ(makePipe(blockerPipe), 0);
  ASSERT_EQ(makePipe(mainPipe), 0);

  std::atomic<bool> stop{false};
  std::atomic<int> spinnerTid{0}, sleeperTid{0}, blockerTid{0}, dumperTid{0};
  std::thread spinner(spinUntilStopped, &stop, &spinnerTid);
  setName(spinner, "spinner");
  std::thread sleeper(sleeperBlockedInRead, sleeperPipe[0], &sleeperTid);
  setName(sleeper, "sleeper");
  std::thread blocker(blockerWithSignalsBlocked, blockerPipe[0], &blockerTid);
  setName(blocker, "blocker");
  while (spinnerTid == 0 || sleeperTid == 0 || blockerTid == 0) std::this_thread::yield();
  waitUntilSleeping(sleeperTid);
  waitUntilSleeping(blockerTid);

  const int mainTid = currentThreadId();
  std::thread dumper([&] {
    dumperTid = currentThreadId();
    waitUntilSleeping(mainTid);
    dumpFromHelper(out);
    ASSERT_EQ(::write(mainPipe[1], "x", 1), 1);
  });
  setName(dumper, "dumper");
  // The test's own thread is blocked in a system call while the dump runs.
  mainBlockedInRead(mainPipe[0]);
  dumper.join();

  stop = true;
  ASSERT_EQ(::write(sleeperPipe[1], "x", 1), 1);
  ASSERT_EQ(::write(blockerPipe[1], "x", 1), 1);
  spinner.join();
  sleeper.join();
  blocker.join();

  const std::string dump = readAll(out);
  for (int fd : {out, sleeperPipe[0], sleeperPipe[1], blockerPipe[0], blockerPipe[1], mainPipe[0],
                 mainPipe[1]}) {
    ::close(fd);
  }

  // The dumping thread comes first and is marked.
  EXPECT_THAT(dump, StartsWith("thread " + std::to_string(dumperTid) +
                               " \"dumper\" [running, dumping stacks]:\n"
                               "runner::platform::(anonymous namespace)::dumpFromHelper(int)\n"));
  struct Expectation {
    const char* what;
    int tid;
    const char* name;
    const char* frame;
  };
  const Expectation expectations[] = {
      {"main", mainTid, nullptr,
       "runner::platform::(anonymous namespace)::mainBlockedInRead(int)\n"},
      {"spinner", spinnerTid, "\"spinner\" [running]:",
       "runner::platform::(anonymous namespace)::spinUntilStopped(std::atomic<bool>*, "
       "std::atomic<int>*)\n"},
      {"sleeper", sleeperTid, "\"sleeper\" [sleeping]:",
       "runner::platform::(anonymous namespace)::sleeperBlockedInRead(int, std::atomic<int>*)\n"},
  };
  for (const Expectation& e : expectations) {
    SCOPED_TRACE(e.what);
    const std::string section = sectionOf(dump, e.tid);
    if (e.name != nullptr) {
      EXPECT_THAT(section, HasSubstr(e.name));
    }
    EXPECT_THAT(section, HasSubstr(e.frame));
    EXPECT_THAT(section, ContainsRegex("/thread_dump_gtest\\.cc:[0-9]+"));
    // Each thread's own frames, not another's.
    for (const Expectation& other : expectations) {
      if (&other != &e) {
        EXPECT_THAT(section, Not(HasSubstr(other.frame)));
      }
    }
    EXPECT_THAT(section, Not(HasSubstr("onDumpSignal")));
  }
  EXPECT_THAT(
      sectionOf(dump, blockerTid),
      HasSubstr("\"blocker\" [sleeping]:\n\t(no stack: the thread blocks the dump signal)\n"));
  EXPECT_THAT(dump, Not(HasSubstr("_ZN")));
}

TEST(DumpAllThreadStacksTest, RepeatedDumpsStayComplete) {
  // Slots are reused from one dump to the next; each dump must still find
  // every thread.
  std::atomic<bool> stop{false};
  std::atomic<int> spinnerTid{0};
  std::thread spinner(spinUntilStopped, &stop, &spinnerTid);
  while (spinnerTid == 0) std::this_thread::yield();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const int out = ::memfd_create("dump", MFD_CLOEXEC);
    dumpAllThreadStacks(out);
    const std::string dump = readAll(out);
    ::close(out);
    EXPECT_THAT(sectionOf(dump, spinnerTid), HasSubstr("spinUntilStopped("));
  }
  stop = true;
  spinner.join();
}

// A name may hold any byte but NUL (the main thread's comes from the
// program's file name); in the header it is quoted and escaped, so that the
// report's lines stay lines.
TEST(DumpAllThreadStacksTest, ThreadNamesAreQuotedAndEscaped) {
  struct Case {
    const char* name;
    const char* shown;
  };
  const Case kCases[] = {
      {"say \"hi\"", R"("say \"hi\"")"},     {"two\nlines", R"("two\nlines")"},
      {"back\\slash", R"("back\\slash")"},   {"tab\there", R"("tab\there")"},
      {"bell\x07\xff", R"("bell\x07\xff")"},
  };
  std::atomic<bool> stop{false};
  std::vector<std::atomic<int>> tids(std::size(kCases));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    threads.emplace_back(spinUntilStopped, &stop, &tids[i]);
    setName(threads.back(), kCases[i].name);
  }
  for (const std::atomic<int>& tid : tids) {
    while (tid == 0) std::this_thread::yield();
  }
  const int out = ::memfd_create("dump", MFD_CLOEXEC);
  ASSERT_GE(out, 0);
  dumpAllThreadStacks(out);
  stop = true;
  for (std::thread& thread : threads) thread.join();
  const std::string dump = readAll(out);
  ::close(out);
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].shown);
    EXPECT_THAT(sectionOf(dump, tids[i]),
                StartsWith("thread " + std::to_string(tids[i]) + " " + kCases[i].shown + " ["));
  }
  // Every line of the dump is a header, a function, a tab-led place or
  // note, a folded run of call machinery, the mark of a cut stack, or the
  // blank line between threads.
  for (std::size_t start = 0; start < dump.size();) {
    const std::size_t end = dump.find('\n', start);
    const std::string line = dump.substr(start, end - start);
    const bool folded =
        line.starts_with("[") && line.ends_with(" of standard-library call machinery]");
    EXPECT_TRUE(line.empty() || line.starts_with("thread ") || line[0] == '\t' ||
                std::isalpha(static_cast<unsigned char>(line[0])) || line[0] == '_' ||
                line[0] == '?' || folded || line == "...additional frames elided...")
        << line;
    start = end == std::string::npos ? dump.size() : end + 1;
  }
}

// Shares the memory of the thread that cloned it, which the kernel holds
// until this ends (CLONE_VFORK): raw system calls only, and no sanitizer
// hooks, as it runs on that thread's thread-local storage.
std::atomic<int> releaseClone{0};
__attribute__((no_sanitize("address", "thread"))) int waitForRelease(void*) {
  while (__atomic_load_n(reinterpret_cast<int*>(&releaseClone), __ATOMIC_ACQUIRE) == 0) {
    const timespec pause = {0, 1'000'000};
    ::syscall(SYS_nanosleep, &pause, nullptr);
  }
  ::syscall(SYS_exit, 0);
  return 0;
}

// A thread held in the kernel while its vfork child runs does not block the
// dump signal, yet can't take it: the dump waits for it as long as it
// says, and says how long it waited.
TEST(DumpAllThreadStacksTest, SilentThreadSaysHowLongTheDumpWaited) {
  // What a dump costs here without waiting, under the machine's present
  // load and in this build: symbolising every thread, and loading the
  // symboliser when this test runs alone, so no less than the rest of the
  // dump below costs.
  const int reference = ::memfd_create("reference", MFD_CLOEXEC);
  ASSERT_GE(reference, 0);
  const auto referenceStart = std::chrono::steady_clock::now();
  dumpAllThreadStacks(reference);
  const auto unwaited = std::chrono::steady_clock::now() - referenceStart;
  ::close(reference);

  static char childStack[64 << 10];
  std::atomic<int> heldTid{0};
  std::thread held([&] {
    heldTid = currentThreadId();
    const int child = ::clone(waitForRelease, childStack + sizeof childStack,
                              CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr);
    if (child > 0) ::waitpid(child, nullptr, 0);
  });
  while (heldTid == 0) std::this_thread::yield();
  // Held once its state is no longer running or sleeping in user code.
  for (;;) {
    const int fd =
        ::open(("/proc/self/task/" + std::to_string(heldTid) + "/stat").c_str(), O_RDONLY);
    const std::string stat = readAll(fd);
    ::close(fd);
    const std::size_t close = stat.rfind(") ");
    if (close != std::string::npos && stat[close + 2] == 'D') break;
    std::this_thread::yield();
  }
  const int out = ::memfd_create("dump", MFD_CLOEXEC);
  ASSERT_GE(out, 0);
  const auto start = std::chrono::steady_clock::now();
  dumpAllThreadStacks(out);
  const auto waited = std::chrono::steady_clock::now() - start;
  releaseClone = 1;
  held.join();
  const std::string dump = readAll(out);
  ::close(out);
  const std::string section = sectionOf(dump, heldTid);
  const std::string note = "\t(no stack: the thread did not answer within ";
  const std::size_t at = section.find(note);
  ASSERT_NE(at, std::string::npos) << section;
  int seconds = 0;
  ASSERT_EQ(std::sscanf(section.c_str() + at + note.size(), "%ds)\n", &seconds), 1) << section;
  EXPECT_GE(seconds, 1);
  // At least as long as it says, and not much longer: a second wait would
  // add as much again, while a loaded machine or a sanitizer stretches the
  // rest of the dump by as much as it stretches the reference dump.
  EXPECT_GE(waited, std::chrono::seconds(seconds));
  EXPECT_LT(waited, std::chrono::seconds(seconds) + 2 * unwaited + std::chrono::seconds(1))
      << "a dump without waiting took "
      << std::chrono::duration_cast<std::chrono::milliseconds>(unwaited).count() << " ms";
}

// Runs with every signal blocked until a dump has signalled it, and some
// time after that, as a thread does that is just starting on a loaded
// machine; then lets the signal in and spins until stopped.
__attribute__((noinline)) void letTheSignalInLate(std::atomic<bool>* stop, std::atomic<int>* tid) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  tid->store(currentThreadId());
  auto signalled = [] {
    sigset_t pending;
    sigpending(&pending);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
      if (sigismember(&pending, signal)) return true;
    }
    return false;
  };
  while (!signalled() && !stop->load()) {
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  while (!stop->load(std::memory_order_relaxed)) {
  }
  SHARDING_KEEP_FRAME();
}

TEST(DumpAllThreadStacksTest, RunnableThreadWithTheSignalBlockedIsWaitedFor) {
  std::atomic<bool> stop{false};
  std::atomic<int> tid{0};
  std::thread late(letTheSignalInLate, &stop, &tid);
  while (tid == 0) std::this_thread::yield();
  const int out = ::memfd_create("dump", MFD_CLOEXEC);
  ASSERT_GE(out, 0);
  dumpAllThreadStacks(out);
  stop = true;
  late.join();
  const std::string dump = readAll(out);
  ::close(out);
  const std::string section = sectionOf(dump, tid);
  EXPECT_THAT(section, HasSubstr("letTheSignalInLate("));
  EXPECT_THAT(section, Not(HasSubstr("(no stack")));
}

// Calls fn(arg) with a return address on the stack that points into a page
// nobody can read, where unwinders look for this frame's caller; the real
// one is kept in rbx and put back before returning. A stack dump taken
// while fn runs unwinds into that page.
extern "C" void callWithUnreadableReturn(void (*fn)(void*), void* arg, void* unreadable);
asm(R"(
  .text
  .p2align 4
  .type callWithUnreadableReturn, @function
callWithUnreadableReturn:
  .cfi_startproc
  push %rbx
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %rbx, 0
  mov 8(%rsp), %rbx
  mov %rdx, 8(%rsp)
  mov %rdi, %rax
  mov %rsi, %rdi
  call *%rax
  mov %rbx, 8(%rsp)
  pop %rbx
  .cfi_adjust_cfa_offset -8
  .cfi_restore %rbx
  ret
  .cfi_endproc
  .size callWithUnreadableReturn, . - callWithUnreadableReturn
)");

struct CorruptFrameState {
  std::atomic<bool> stop{false};
  std::atomic<int> tid{0};
};

__attribute__((noinline)) void spinAboveCorruptFrame(void* arg) {
  auto* state = static_cast<CorruptFrameState*>(arg);
  state->tid.store(currentThreadId());
  while (!state->stop.load(std::memory_order_relaxed)) {
  }
  SHARDING_KEEP_FRAME();
}

TEST(DumpAllThreadStacksTest, ReturnAddressIntoAnUnreadablePageIsNoSecondCrash) {
  // Reserved, never readable: no later mapping can take its place.
  void* const unreadable = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(unreadable, MAP_FAILED);
  CorruptFrameState state;
  std::thread corrupt([&] {
    callWithUnreadableReturn(spinAboveCorruptFrame, &state, static_cast<char*>(unreadable) + 16);
  });
  while (state.tid == 0) std::this_thread::yield();
  const int out = ::memfd_create("dump", MFD_CLOEXEC);
  ASSERT_GE(out, 0);
  dumpAllThreadStacks(out);
  state.stop = true;
  corrupt.join();
  const std::string dump = readAll(out);
  ::close(out);
  ::munmap(unreadable, 4096);
  // The thread's own frames come out, down to the bad return address.
  const std::string section = sectionOf(dump, state.tid);
  EXPECT_THAT(section, HasSubstr("spinAboveCorruptFrame("));
  EXPECT_THAT(section, HasSubstr("callWithUnreadableReturn"));
}

}  // namespace
}  // namespace runner::platform
