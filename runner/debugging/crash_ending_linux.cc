#include "runner/debugging/crash_ending.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "runner/debugging/internal/crash_reporter.h"
#include "runner/platform/clock.h"
#include "runner/platform/fd_io.h"
#include "runner/platform/futex.h"
#include "runner/platform/thread_identity.h"

namespace runner::platform {

namespace {

// The thread that reports, 0 while none does.
std::atomic<int> endingThread{0};
// The winner's giveUpAt, readable once `published` is 1; losers sleep on
// `published` for good or until then.
std::atomic<std::int64_t> giveUpNanos{kWinnerHasWatchdog};
std::atomic<int> published{0};
std::atomic<int> turnedAway{0};
std::atomic<void (*)()> claimedHook{nullptr};

}  // namespace

EndingClaim claimCrashEnding(std::int64_t giveUpAt) {
  const int self = currentThreadId();
  int owner = 0;
  if (!endingThread.compare_exchange_strong(owner, self, std::memory_order_acq_rel)) {
    turnedAway.fetch_add(1, std::memory_order_acq_rel);
    return owner == self ? EndingClaim::kHeldBySelf : EndingClaim::kHeldByAnother;
  }
  giveUpNanos.store(giveUpAt, std::memory_order_relaxed);
  published.store(1, std::memory_order_release);
  futexWakeAll(&published);
  if (auto* hook = claimedHook.load(std::memory_order_acquire)) hook();
  return EndingClaim::kWon;
}

void awaitCrashEnding() {
  while (published.load(std::memory_order_acquire) == 0) futexWait(&published, 0);
  const std::int64_t giveUpAt = giveUpNanos.load(std::memory_order_relaxed);
  // Nothing wakes these sleeps: the process ends under them. A dump's
  // signal cuts one short, and it starts again.
  if (giveUpAt == kWinnerHasWatchdog) {
    for (;;) futexWait(&published, 1);
  }
  while (futexWaitUntil(&published, 1, giveUpAt)) {
  }
  writeAll(2, "\n(the crash report did not finish in time)\n");
  // The system call itself, as the watchdog does: a sanitizer's _exit
  // takes locks that the stuck report may hold.
  ::syscall(SYS_exit_group, stack_internal::kCrashStatus);
  __builtin_unreachable();
}

bool runAfterCrashReport(void (*work)(void*), void* context) {
  using stack_internal::LentWork;
  const LentWork lent =
      stack_internal::lendToReporterUntil(work, context, monotonicNanos() + kAfterReportNanos);
  if (lent == LentWork::kNotLent) work(context);
  return lent != LentWork::kStillRunning;
}

void setCrashEndingClaimedHookForTesting(void (*hook)()) {
  claimedHook.store(hook, std::memory_order_release);
}

int crashEndingsTurnedAway() { return turnedAway.load(std::memory_order_acquire); }

}  // namespace runner::platform
