/*
 * Sends sleeping and waking through one raw system call, since glibc offers no futex function.
 * Deadlines are converted to the time remaining on the clock of monotonicNanos before the kernel
 * sees them.
 */
#include "runner/platform/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "runner/platform/clock.h"

namespace runner::platform {

namespace {

SHARDING_IN_SIGNAL_HANDLER long futex(int* word, int op, int value, const timespec* timeout) {
  return ::syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

}  // namespace

void futexWait(int* word, int expected) { futex(word, FUTEX_WAIT_PRIVATE, expected, nullptr); }

bool futexWaitUntil(int* word, int expected, std::int64_t deadline) {
  const std::int64_t left = deadline - monotonicNanos();
  if (left <= 0) return false;
  timespec timeout;
  // FUTEX_WAIT takes a relative timeout: 2'500'000'000 ns left becomes 2 s and 500'000'000 ns.
  timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000);
  timeout.tv_nsec = static_cast<long>(left % 1'000'000'000);
  futex(word, FUTEX_WAIT_PRIVATE, expected, &timeout);
  // Also true when the wait itself timed out; the caller's next call then finds no time left and
  // returns false.
  return true;
}

SHARDING_IN_SIGNAL_HANDLER void futexWakeAll(int* word) {
  futex(word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

void futexWakeOne(int* word) { futex(word, FUTEX_WAKE_PRIVATE, 1, nullptr); }

}  // namespace runner::platform
