#include "runner/debugging/crash_handlers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "runner/debugging/internal/crash_reporter.h"
#include "runner/debugging/internal/symbolizer_failures.h"
#include "runner/debugging/keep_frame.h"
#include "runner/debugging/stack_format.h"
#include "runner/debugging/stack_trace.h"
#include "runner/debugging/testing/sleeping_thread.h"
#include "runner/platform/fd_io.h"
#include "runner/platform/thread_identity.h"

namespace runner::platform {
namespace {

void installCrashHandlersOrDie() {
  std::string error;
  if (!installCrashHandlers(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
}

class CrashHandlerDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The faults are made so that the undefined-behaviour sanitizer can't see
// them coming: it would report them itself, before any signal.
volatile int zero = 0;
int* volatile nearlyNull = reinterpret_cast<int*>(8);

__attribute__((noinline)) void crashByNullWrite() {
  *nearlyNull = 1;
  SHARDING_KEEP_FRAME();
}

__attribute__((noinline)) void divideByZero() {
  const int divisor = zero;
  asm volatile("xorl %%edx, %%edx\n\tmovl $7, %%eax\n\tdivl %0" : : "r"(divisor) : "eax", "edx");
}

// Recurses until the stack runs out; the flag keeps the compiler from
// proving that it never returns.
volatile bool keepRecursing = true;

__attribute__((noinline)) int recurseForever(int n) {
  volatile char pad[256];
  pad[0] = static_cast<char>(n);
  if (!keepRecursing) return pad[0];
  return recurseForever(n + 1) + pad[0];
}

__attribute__((noinline)) void crashByNonCanonicalWrite() {
  // Between the two halves of the address space: no page can be there.
  *reinterpret_cast<volatile int*>(std::uintptr_t{1} << 63) = 1;
}

// A child process sends this one SIGSEGV, as `kill -SEGV` would. It waits
// until this process is past fork(): ThreadSanitizer's fork wrapper holds
// its locks for a while after the child is made, and a signal that comes
// then leaves the report waiting on them until the watchdog ends it.
__attribute__((noinline)) void sentByAnotherProcess() {
  int forked[2];
  if (::pipe(forked) != 0) std::abort();
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(forked[1]);
    char ignored;
    // End of file: the parent has closed its end, after fork returned.
    while (::read(forked[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::kill(parent, SIGSEGV);
    ::_exit(0);
  }
  ::close(forked[0]);
  ::close(forked[1]);
  for (;;) ::pause();
}

__attribute__((noinline)) void busError() {
  // Touching a mapping beyond the end of its file raises SIGBUS.
  const int fd = ::memfd_create("empty", MFD_CLOEXEC);
  auto* page = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  (void)page[0];
}

TEST_F(CrashHandlerDeathTest, EachFatalSignalEndsWithStatus2AndPanicLine) {
  struct Case {
    const char* name;
    void (*crash)();
    const char* pattern;
  };
  const Case cases[] = {
      {"segv", crashByNullWrite,
       "^panic: runtime error: signal SIGSEGV: segmentation violation\n"
       "\\[signal SIGSEGV: segmentation violation code=0x1 addr=0x8 pc=0x[0-9a-f]+\\]\n"
       "cause: nil pointer dereference\n\n"
       "thread [0-9]+ \"[^\"]*\" \\[crashed\\]:\n"
       "runner::platform::\\(anonymous "
       "namespace\\)::crashByNullWrite\\(\\)\n\t[^\n]*crash_handlers_gtest.cc:[0-9]+"},
      {"fpe", divideByZero,
       "^panic: runtime error: signal SIGFPE: floating-point exception\n"
       "\\[signal SIGFPE: [^]]*\\]\ncause: integer divide by zero\n"},
      {"ill", [] { __builtin_trap(); },
       "^panic: runtime error: signal SIGILL: illegal instruction\n"},
      {"abrt", [] { std::abort(); }, "^panic: runtime error: signal SIGABRT: abort\n"},
      {"bus", busError, "^panic: runtime error: signal SIGBUS: bus error\n"},
      // Sent, not faulted: no address, and no fault's cause.
      {"raised segv", [] { ::raise(SIGSEGV); },
       "^panic: runtime error: signal SIGSEGV: segmentation violation\n"
       "\\[signal SIGSEGV: segmentation violation code=-0x6 pid=[0-9]+ pc=0x[0-9a-f]+\\]\n"
       "cause: sent by this process \\(raise or kill\\), not a fault\n\n"},
      {"segv from another process", sentByAnotherProcess,
       "^panic: runtime error: signal SIGSEGV: segmentation violation\n"
       "\\[signal SIGSEGV: segmentation violation code=0x0 pid=[0-9]+ pc=0x[0-9a-f]+\\]\n"
       "cause: sent by process [0-9]+, not a fault\n\n"},
      {"raised fpe", [] { ::raise(SIGFPE); },
       "^panic: [^\n]*\n\\[signal SIGFPE: [^]]* pid=[0-9]+ [^]]*\\]\ncause: sent by this process"},
      // A general protection fault comes with no address: nothing says it
      // was a nil pointer.
      {"non-canonical address", crashByNonCanonicalWrite,
       "^panic: runtime error: signal SIGSEGV: segmentation violation\n"
       "\\[signal SIGSEGV: segmentation violation code=0x80 addr=0x0 pc=0x[0-9a-f]+\\]\n\n"},
      {"overflow", [] { (void)recurseForever(0); },
       "^panic: runtime error: signal SIGSEGV: segmentation violation\n[^\n]*\n"
       "cause: stack overflow\n.*recurseForever"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          installCrashHandlersOrDie();
          c.crash();
        },
        ::testing::ExitedWithCode(2), c.pattern);
  }
}

// The bystander of the report below, asleep in a read.
__attribute__((noinline)) void sleeperBlockedInRead(int fd, std::atomic<int>* tid) {
  tid->store(currentThreadId());
  char byte;
  while (::read(fd, &byte, 1) < 0) {
  }
  SHARDING_KEEP_FRAME();
}

// Starts a thread named "bystander" and returns once it sleeps in its read.
void startSleepingBystander() {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  static std::atomic<int> tid{0};
  std::thread bystander(sleeperBlockedInRead, fds[0], &tid);
  ::pthread_setname_np(bystander.native_handle(), "bystander");
  bystander.detach();
  while (tid == 0) std::this_thread::yield();
  waitUntilSleeping(tid);
}

TEST_F(CrashHandlerDeathTest, ReportShowsOtherThreadsAfterTheFaultingOne) {
  EXPECT_EXIT(
      {
        installCrashHandlersOrDie();
        startSleepingBystander();
        crashByNullWrite();
      },
      ::testing::ExitedWithCode(2),
      "^panic: [^\n]*\n[^\n]*\n[^\n]*\n\nthread [0-9]+ \"[^\"]*\" \\[crashed\\]:\n"
      "runner::platform::\\(anonymous namespace\\)::crashByNullWrite\\(\\)\n"
      ".*\n\nthread [0-9]+ \"bystander\" \\[sleeping\\]:\n"
      "(.*\n)?runner::platform::\\(anonymous namespace\\)::sleeperBlockedInRead\\(int, "
      "std::atomic<int>\\*\\)\n");
}

__attribute__((noinline)) void overflowOnThread() {
  prepareThreadForCrashes();
  (void)recurseForever(0);
}

TEST_F(CrashHandlerDeathTest, StackOverflowOnAPreparedThreadIsReported) {
  EXPECT_EXIT(
      {
        installCrashHandlersOrDie();
        std::thread overflowing(overflowOnThread);
        overflowing.join();
      },
      ::testing::ExitedWithCode(2), "^panic: [^\n]*SIGSEGV[^\n]*\n[^\n]*\ncause: stack overflow\n");
}

// A stream whose first write faults. malloc_stats writes to standard error
// while it holds an arena's lock, the main arena's first, so a fault there
// leaves the main thread's arena locked for good.
ssize_t faultingWrite(void* /*cookie*/, const char* /*data*/, std::size_t /*size*/) {
  crashByNullWrite();
  return -1;
}

__attribute__((noinline)) void faultWhileHoldingTheArenaLock() {
  cookie_io_functions_t io = {};
  io.write = faultingWrite;
  FILE* faulting = ::fopencookie(nullptr, "w", io);
  if (faulting == nullptr) std::abort();
  ::setvbuf(faulting, nullptr, _IONBF, 0);
  stderr = faulting;
  ::malloc_stats();
  SHARDING_KEEP_FRAME();
}

// The main thread names its own frames first, so the symboliser's shared
// view of the process is built from its arena, and then faults inside
// malloc's lock on that arena: the report neither waits on the lock nor
// loses its names. With a single arena (MALLOC_ARENA_MAX=1, as containers
// often set it) the reporter's own allocations would wait on it too, and
// so would the loading of libdw when nothing was symbolised before.
TEST_F(CrashHandlerDeathTest, ReportOfAFaultHoldingAnArenaLockIsWhole) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator replaces glibc's, whose arena lock is staged here";
#endif
  struct Case {
    const char* name;
    int arenas;  // 0: as many as glibc likes
    bool symbolisedBefore;
  };
  const Case cases[] = {
      {"an arena of its own per thread", 0, true},
      {"one arena for every thread", 1, true},
      // The report then loads libdw, which allocates as it loads.
      {"one arena, nothing symbolised before", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          if (c.arenas != 0 && ::mallopt(M_ARENA_MAX, c.arenas) != 1) std::abort();
          installCrashHandlersOrDie();
          StackTrace here;
          captureStack(&here);
          if (c.symbolisedBefore &&
              formatStack(here).find("ReportOfAFaultHoldingAnArenaLockIsWhole") ==
                  std::string::npos) {
            std::abort();
          }
          faultWhileHoldingTheArenaLock();
        },
        ::testing::ExitedWithCode(2),
        ::testing::AllOf(::testing::ContainsRegex(
                             "^panic: runtime error: signal SIGSEGV: segmentation violation\n"
                             "[^\n]*\ncause: nil pointer dereference\n\n"
                             "thread [0-9]+ \"[^\"]*\" \\[crashed\\]:\n"
                             "runner::platform::\\(anonymous namespace\\)::crashByNullWrite\\(\\)\n"
                             "\t[^\n]*crash_handlers_gtest.cc:[0-9]+ \\+0x[0-9a-f]+\n"
                             "runner::platform::\\(anonymous namespace\\)::faultingWrite\\([^\n]*\n"
                             "\t[^\n]*crash_handlers_gtest.cc:[0-9]+ \\+0x[0-9a-f]+\n"
                             "(.*\n)*runner::platform::\\(anonymous "
                             "namespace\\)::faultWhileHoldingTheArenaLock\\(\\)\n"
                             "\t[^\n]*crash_handlers_gtest.cc:[0-9]+ \\+0x[0-9a-f]+\n"),
                         ::testing::Not(::testing::HasSubstr("did not finish")),
                         ::testing::Not(::testing::HasSubstr("can't symbolise"))));
  }
}

// Lent to the reporter, this never finishes: a crash that comes meanwhile
// finds the reporter busy for good, as it would be if naming the frames
// never finished.
std::atomic<bool> reporterBusy{false};

void busyForGood(void* /*context*/) {
  reporterBusy.store(true);
  for (;;) ::pause();
}

__attribute__((noinline)) void keepTheReporterBusy() {
  (void)stack_internal::runOnReporterThread(busyForGood, nullptr);
  SHARDING_KEEP_FRAME();
}

// When the report can't finish, the watchdog still gives every thread's
// program counters with their modules before it says so.
TEST_F(CrashHandlerDeathTest, ReportThatCantFinishStillGivesEveryThreadsRawStack) {
  EXPECT_EXIT(
      {
        installCrashHandlersOrDie();
        startSleepingBystander();
        std::thread lender(keepTheReporterBusy);
        ::pthread_setname_np(lender.native_handle(), "lender");
        while (!reporterBusy) std::this_thread::yield();
        crashByNullWrite();
      },
      ::testing::ExitedWithCode(2),
      ::testing::AllOf(
          ::testing::ContainsRegex(
              "^panic: runtime error: signal SIGSEGV: segmentation violation\n"
              "[^\n]*\ncause: nil pointer dereference\n\n\n"
              "\\(the crash report is taking too long: each thread's program counters and "
              "modules follow\\)\n\n"
              "thread [0-9]+ \"[^\"]*\" \\[crashed\\]:\n"
              "(\t0x[0-9a-f]+ [^\n]*crash_handlers_gtest\\(\\+0x[0-9a-f]+\\)\n)+"),
          ::testing::ContainsRegex("\nthread [0-9]+ \"bystander\" \\[sleeping\\]:\n"
                                   "(\t0x[0-9a-f]+ [^\n]*\\(\\+0x[0-9a-f]+\\)\n)+"),
          ::testing::ContainsRegex("\nthread [0-9]+ \"lender\" \\[[a-z ]+\\]:\n"
                                   "(\t0x[0-9a-f]+ [^\n]*\\(\\+0x[0-9a-f]+\\)\n)+"),
          ::testing::EndsWith("\n\n(the crash report did not finish in time)\n")));
}

// Runs `inside` with a recovery point set as the symboliser sets one around
// its libdw calls. A jump back to the point says so and ends the process
// with status 3. The point's buffer is static, so that no local of this
// frame lives across the jump.
constexpr int kEscapedStatus = 3;
sigjmp_buf recoveryInTest;

__attribute__((noinline)) void insideTheSymbolizer(void (*inside)()) {
  if (sigsetjmp(recoveryInTest, 1) != 0) {
    writeAll(2, "escaped into the symboliser's recovery\n");
    ::_exit(kEscapedStatus);
  }
  const symbolizer_internal::FaultRecoveryPoint point(&recoveryInTest);
  inside();
  SHARDING_KEEP_FRAME();
}

// Only a fault the kernel raised on the thread while it symbolised, or an
// abort() there, goes back into the symboliser's recovery; a signal someone
// sent is reported as itself, and a recovery point left on an exception's
// way out is gone.
TEST_F(CrashHandlerDeathTest, OnlyFaultsInsideTheSymbolizerEscapeIntoItsRecovery) {
  struct Case {
    const char* name;
    void (*crash)();
    int status;
    const char* pattern;
  };
  const Case cases[] = {
      {"a fault inside", [] { insideTheSymbolizer(crashByNullWrite); }, kEscapedStatus,
       "^escaped into the symboliser's recovery\n"},
      {"an illegal instruction inside", [] { insideTheSymbolizer([] { __builtin_trap(); }); },
       kEscapedStatus, "^escaped into the symboliser's recovery\n"},
      {"an abort inside", [] { insideTheSymbolizer([] { std::abort(); }); }, kEscapedStatus,
       "^escaped into the symboliser's recovery\n"},
      {"SIGQUIT sent inside", [] { insideTheSymbolizer([] { ::raise(SIGQUIT); }); }, 2,
       "^SIGQUIT: quit\n"},
      {"SIGSEGV sent inside", [] { insideTheSymbolizer([] { ::raise(SIGSEGV); }); }, 2,
       "^panic: runtime error: signal SIGSEGV: segmentation violation\n[^\n]*\n"
       "cause: sent by this process \\(raise or kill\\), not a fault\n"},
      {"a fault after an exception left the symboliser",
       [] {
         try {
           insideTheSymbolizer([] { throw std::bad_alloc(); });
         } catch (const std::bad_alloc&) {
         }
         crashByNullWrite();
       },
       2,
       "^panic: runtime error: signal SIGSEGV: segmentation violation\n"
       "\\[signal SIGSEGV: segmentation violation code=0x1 addr=0x8 pc=0x[0-9a-f]+\\]\n"
       "cause: nil pointer dereference\n\n"
       "thread [0-9]+ \"[^\"]*\" \\[crashed\\]:\n"
       "runner::platform::\\(anonymous namespace\\)::crashByNullWrite\\(\\)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          installCrashHandlersOrDie();
          c.crash();
        },
        ::testing::ExitedWithCode(c.status), c.pattern);
  }
}

}  // namespace
}  // namespace runner::platform
