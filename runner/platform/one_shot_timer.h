#ifndef RUNNER_PLATFORM_ONE_SHOT_TIMER_H_
#define RUNNER_PLATFORM_ONE_SHOT_TIMER_H_

// A one-shot timer that runs a handler on its own thread at a deadline
// unless cancelled first.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>

#include "runner/platform/config.h"
#include "runner/platform/thread_start.h"

namespace runner::platform {

// Runs a handler once, on a thread of its own, when the monotonic clock
// (monotonicNanos in runner/platform/clock.h) reaches a deadline, unless it
// is cancelled first. Cancelling and firing are decided under one lock, so
// exactly one of them wins: a handler that has started always counts as
// fired, and so does a deadline that has passed, even when the timer's
// thread has not had the processor yet to notice.
class OneShotTimer {
 public:
  // A deadline that is never reached: the timer waits until cancelled.
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

  // `thread` describes the timer's thread: its name in stack dumps, what
  // start's failure message calls it, and the stack its handler needs.
  explicit OneShotTimer(ThreadSettings thread = {"timer", "the timer", kSmallStack});
  // Cancels, then waits for a handler that has started (or whose deadline
  // has passed, see cancel) to return.
  // REQUIRES: not called from the handler.
  ~OneShotTimer();
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  // Starts the timer: `handler` runs on the timer's thread at `deadlineNanos`
  // (a monotonicNanos value; one already past fires at once). False with
  // *error set when the thread can't be started (see startThread); the
  // timer stays idle.
  // REQUIRES: the timer is not pending, and a previous handler has returned.
  bool start(std::int64_t deadlineNanos, std::function<void()> handler, std::string* error);

  // True when the handler was prevented from running; the timer is idle
  // again and can be started anew. False when the handler has already
  // started (it may still be running: cancel does not wait for it) or the
  // timer was not pending, and also when the deadline has passed but the
  // timer's thread has not yet got round to the handler: it still runs, as
  // soon as that thread does. A late thread must not let a cancel win
  // against a deadline that is already over.
  bool cancel();

 private:
  enum class State { kIdle, kPending, kFired, kCancelled };

  void run(std::int64_t deadlineNanos);
  void joinThread();

  const std::string threadName_;
  const std::string threadDescription_;
  const std::size_t threadStack_;
  std::mutex mutex_;
  std::condition_variable wake_;
  State state_ = State::kIdle;
  std::int64_t deadlineNanos_ = kNever;
  std::function<void()> handler_;
  RunnerThread thread_;
};

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_ONE_SHOT_TIMER_H_
