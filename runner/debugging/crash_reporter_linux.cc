// The crash reporter: a thread started with the crash handlers that sleeps
// until a crash and then writes the report, and meanwhile lends its large
// stack to threads whose own is too small for the symboliser.

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "runner/debugging/crash_ending.h"
#include "runner/debugging/internal/crash_reporter.h"
#include "runner/debugging/internal/report_heap.h"
#include "runner/debugging/internal/thread_dumps.h"
#include "runner/debugging/symbolizer.h"
#include "runner/platform/clock.h"
#include "runner/platform/fd_io.h"
#include "runner/platform/futex.h"
#include "runner/platform/thread_identity.h"
#include "runner/platform/thread_start.h"

namespace runner::platform::stack_internal {

namespace {

// What the reporter is asked to do; it sleeps on this word. A crash, once
// the crash handler holds the faulting thread's stack, overrides
// everything and stays, until the reporter says its report is whole.
enum ReporterCall : int { kCallNothing, kCallWork, kCallCrash, kCallReported };
std::atomic<int> reporterCall{kCallNothing};
// Work lent to the reporter by a thread whose own stack may be too small
// for it (runOnReporterThread); one piece at a time, under the lock.
std::timed_mutex lentWorkLock;
void (*lentWork)(void*) = nullptr;
void* lentWorkContext = nullptr;
// Set to 1 when the lent work has run; the lending thread sleeps on it.
std::atomic<int> lentWorkDone{0};
// The reporter thread and the process it was started in: a forked child
// has no reporter, even though it inherits these values.
std::atomic<int> reporterThread{0};
std::atomic<int> reporterProcess{0};
// What the reporter does with a crash; set before it starts.
void (*crashReport)() = nullptr;

// The watchdog writes what needs no symbolising, every thread's program
// counters with their modules, so that a report that is stuck still names
// where each thread was. It ends the process with the system call itself:
// a sanitizer's _exit first runs the sanitizer's own wrap-up, which takes
// locks the crashed thread may hold (a signal that came inside the
// sanitizer's fork wrapper, say), and nothing intercepts the system call.
[[noreturn]] void onWatchdog(const StackTrace& first, std::string_view firstState) {
  writeRawDump(2, first, firstState);
  writeAll(2, "\n(the crash report did not finish in time)\n");
  ::syscall(SYS_exit_group, kCrashStatus);
  __builtin_unreachable();
}

void runReporter() {
  const int self = currentThreadId();
  hideFromDumps(self);
  reporterThread.store(self, std::memory_order_relaxed);
  reporterProcess.store(static_cast<int>(::getpid()), std::memory_order_release);
  futexWakeAll(&reporterProcess);
  // A fault while it symbolises (libdw short of memory) must reach the
  // handler, which turns it into raw frames: a blocked fault signal would
  // kill the process outright. Signals sent to the process still go to
  // the other threads, which the kernel tries first.
  sigset_t faults;
  sigemptyset(&faults);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaddset(&faults, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
  for (int call; (call = reporterCall.load(std::memory_order_acquire)) != kCallCrash;) {
    if (call == kCallNothing) {
      futexWait(&reporterCall, kCallNothing);
      continue;
    }
    lentWork(lentWorkContext);
    // A crash that came in meanwhile keeps its call.
    int expected = kCallWork;
    reporterCall.compare_exchange_strong(expected, kCallNothing, std::memory_order_acq_rel);
    lentWorkDone.store(1, std::memory_order_release);
    futexWakeAll(&lentWorkDone);
  }
  // From here on the reporter allocates from memory of its own and
  // symbolises with a view of the process of its own: the crashed thread
  // may hold the lock of any arena, and another thread may hold the shared
  // view's.
  beginCrashReportOnThisThread();
  crashReport();
  ::_exit(kCrashStatus);
}

}  // namespace

bool startCrashReporter(void (*report)(), std::string* error) {
  static std::once_flag reporterStarted;
  static bool reporterReady = false;
  static std::string reporterError;
  std::call_once(reporterStarted, [report] {
    crashReport = report;
    // Signals aimed at the process go to the other threads: the reporter
    // only waits, and must not be interrupted once it reports.
    RunnerThread reporter;
    if (!startThread({"crash-reporter", "the crash reporter", kSymbolizingStack,
                      /*blocksAllSignals=*/true},
                     runReporter, &reporter, &reporterError)) {
      return;
    }
    reporter.detach();
    // Until the reporter has hidden itself and said where it is, a crash
    // would find no reporter and a dump would list it as a thread.
    const int process = static_cast<int>(::getpid());
    for (int seen; (seen = reporterProcess.load(std::memory_order_acquire)) != process;) {
      futexWait(&reporterProcess, seen);
    }
    reporterReady = true;
  });
  if (!reporterReady) *error = reporterError;
  return reporterReady;
}

bool reporterServes(int self) {
  return reporterProcess.load(std::memory_order_acquire) == static_cast<int>(::getpid()) &&
         reporterThread.load(std::memory_order_relaxed) != self;
}

bool isReporterThread(int threadId) {
  return reporterThread.load(std::memory_order_relaxed) == threadId;
}

void reportOnReporterThread(const StackTrace& first, std::string_view firstState) {
  reporterCall.store(kCallCrash, std::memory_order_release);
  futexWakeAll(&reporterCall);
  std::int64_t deadline = monotonicNanos() + kCrashReportNanos;
  // A sleep that signals can't stretch, until the report is whole.
  while (reporterCall.load(std::memory_order_acquire) == kCallCrash &&
         futexWaitUntil(&reporterCall, kCallCrash, deadline)) {
  }
  if (reporterCall.load(std::memory_order_acquire) != kCallReported) {
    onWatchdog(first, firstState);
  }
  // The report is out: an observer that blocks (on a lock an interrupted
  // thread holds, on a file nobody reads) only costs what it would have
  // added, and the process ends without a word.
  deadline = monotonicNanos() + kAfterReportNanos;
  while (futexWaitUntil(&reporterCall, kCallReported, deadline)) {
  }
  ::syscall(SYS_exit_group, kCrashStatus);
  __builtin_unreachable();
}

void noteCrashReportWhole() {
  reporterCall.store(kCallReported, std::memory_order_release);
  futexWakeAll(&reporterCall);
}

LentWork lendToReporterUntil(void (*work)(void*), void* context, std::int64_t deadline) {
  if (!reporterServes(currentThreadId())) return LentWork::kNotLent;
  if (deadline == kNoDeadline) {
    lentWorkLock.lock();
  } else if (!lentWorkLock.try_lock_until(  // the steady clock is the monotonic one
                 std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)))) {
    return LentWork::kStillRunning;
  }
  lentWork = work;
  lentWorkContext = context;
  lentWorkDone.store(0, std::memory_order_relaxed);
  int expected = kCallNothing;
  if (!reporterCall.compare_exchange_strong(expected, kCallWork, std::memory_order_acq_rel)) {
    lentWorkLock.unlock();
    return LentWork::kNotLent;  // reporting a crash, which ends the process
  }
  futexWakeAll(&reporterCall);
  while (lentWorkDone.load(std::memory_order_acquire) == 0) {
    if (deadline == kNoDeadline) {
      futexWait(&lentWorkDone, 0);
    } else if (!futexWaitUntil(&lentWorkDone, 0, deadline)) {
      // The lock stays taken: the reporter is still on this work, and its
      // context must not be handed another's.
      return LentWork::kStillRunning;
    }
  }
  lentWorkLock.unlock();
  return LentWork::kDone;
}

bool runOnReporterThread(void (*work)(void*), void* context) {
  return lendToReporterUntil(work, context, kNoDeadline) == LentWork::kDone;
}

}  // namespace runner::platform::stack_internal
