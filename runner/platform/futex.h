#ifndef RUNNER_PLATFORM_FUTEX_H_
#define RUNNER_PLATFORM_FUTEX_H_

// Sleeping on one word of memory until another thread changes it and wakes
// the sleepers, through the kernel's futex (process-private): no lock, no
// allocation, nothing a thread interrupted anywhere could hold. For the
// crash path and the signal handlers, and for hand-offs that must stay out
// of the pthread waits the wait recorder sees. Async-signal-safe.

#include <atomic>
#include <cstdint>

#include "runner/platform/config.h"
#include "runner/platform/signal_safe.h"

namespace runner::platform {

static_assert(sizeof(std::atomic<int>) == sizeof(int));

// Sleeps while *word holds `expected`. Returns when woken, at once when
// *word holds something else, and early on a signal or spuriously: callers
// check the word again.
void futexWait(int* word, int expected);

// futexWait, until `deadline` (monotonicNanos) at the latest. False, without
// waiting, once the deadline has passed.
bool futexWaitUntil(int* word, int expected, std::int64_t deadline);

// Wakes every thread sleeping on `word`, or one of them.
SHARDING_IN_SIGNAL_HANDLER void futexWakeAll(int* word);
void futexWakeOne(int* word);

// The same for a std::atomic<int>, which holds a plain int.
inline int* futexWord(std::atomic<int>* word) { return reinterpret_cast<int*>(word); }
inline void futexWait(std::atomic<int>* word, int expected) {
  futexWait(futexWord(word), expected);
}
inline bool futexWaitUntil(std::atomic<int>* word, int expected, std::int64_t deadline) {
  return futexWaitUntil(futexWord(word), expected, deadline);
}
inline void futexWakeAll(std::atomic<int>* word) { futexWakeAll(futexWord(word)); }
inline void futexWakeOne(std::atomic<int>* word) { futexWakeOne(futexWord(word)); }

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_FUTEX_H_
