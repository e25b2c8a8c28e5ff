#ifndef RUNNER_RECORDERS_WAIT_RECORDER_H_
#define RUNNER_RECORDERS_WAIT_RECORDER_H_

// Recording of the time threads spend waiting, for the blocking and the
// contention profiles. The runner's executables interpose the pthread lock
// and wait functions (runner_wait_hooks, see wait_hooks_linux.cc), which
// report here, so every std::mutex, std::condition_variable and
// std::thread::join of the process is seen, the runner's own and those of
// the code under test. Records are summed per stack, with values scaled up
// for the sampling so that the totals estimate the real ones.
//
// Blocking events: a lock that was not free at once, a condition wait, a
// semaphore wait that had to wait, a thread join. Contention events: a lock
// that was not free at once. A contended lock is both.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "runner/debugging/stack_trace.h"
#include "runner/platform/config.h"
#include "runner/recorders/sample_origin.h"

namespace runner::platform {

// 1 records every blocking event; N above 1 always records an event that
// blocked for N nanoseconds or longer and a shorter one with a probability
// of its blocked time divided by N; 0 or below records none. Off (0) until
// set. Applies to waits that begin later; any thread.
void setBlockSampleRate(std::int64_t rate);

// 1 records every contention event; N above 1 records each with a
// probability of 1/N; 0 or below records none. Off (0) until set.
void setContentionSampleFraction(std::int64_t fraction);

// The events recorded at one stack of one origin, summed.
struct WaitRecord {
  // Return addresses, innermost first; the first is in the function that
  // called the lock or wait function.
  std::vector<std::uintptr_t> stack;
  bool truncated = false;
  // The waiting thread, and what ran when its wait ended.
  SampleOriginText origin;
  // Scaled for the sampling: estimates of how many events there were and
  // how long they waited in all.
  double count = 0;
  double delayNanos = 0;
};

// Copies of the records so far, in no particular order.
std::vector<WaitRecord> blockingRecords();
std::vector<WaitRecord> contentionRecords();

// For the interposed functions. True when a wait beginning now should be
// timed: some recording is on, the thread is not inside a recorder and
// does not do the runner's own work (onRunnersOwnWork, running_labels.h),
// whose waits are the runner's machinery, not the run's. A relaxed load
// and a branch while recording is off.
inline bool measuringWaits() noexcept;

// Reports a wait of `nanos` nanoseconds that began when measuringWaits()
// was true. A lock wait counts as blocking and as contention; any other
// wait as blocking only. The stack leaves out its innermost frames in
// `hookCode`, the interposed functions' own code.
enum class WaitKind { kLock, kOther };
void recordWait(WaitKind kind, std::int64_t nanos, CodeRange hookCode) noexcept;

namespace wait_internal {

extern constinit std::atomic<bool> anyRecording;
bool waitsLeftOut() noexcept;

}  // namespace wait_internal

inline bool measuringWaits() noexcept {
  return wait_internal::anyRecording.load(std::memory_order_relaxed) &&
         !wait_internal::waitsLeftOut();
}

}  // namespace runner::platform

#endif  // RUNNER_RECORDERS_WAIT_RECORDER_H_
