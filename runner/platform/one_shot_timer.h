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
#include <thread>

#include "runner/platform/config.h"

namespace runner::platform {

// Runs a handler once, on a thread of its own, when the monotonic clock
// (monotonicNanos in runner/platform/clock.h) reaches a deadline, unless it
// is cancelled first. Cancelling and firing are decided under one lock, so
// exactly one of them wins: a handler that has started always counts as
// fired.
class OneShotTimer {
 public:
  // A deadline that is never reached: the timer waits until cancelled.
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

  // `threadName` names the timer's thread in stack dumps and debuggers; the
  // system keeps its first 15 bytes.
  explicit OneShotTimer(std::string threadName = "timer");
  // Cancels, then waits for a handler that has started to return.
  // REQUIRES: not called from the handler.
  ~OneShotTimer();
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  // Starts the timer: `handler` runs on the timer's thread at `deadlineNanos`
  // (a monotonicNanos value; one already past fires at once).
  // REQUIRES: the timer is not pending, and a previous handler has returned.
  void start(std::int64_t deadlineNanos, std::function<void()> handler);

  // True when the handler was prevented from running; the timer is idle
  // again and can be started anew. False when the handler has already
  // started (it may still be running: cancel does not wait for it) or the
  // timer was not pending.
  bool cancel();

 private:
  enum class State { kIdle, kPending, kFired, kCancelled };

  void run(std::int64_t deadlineNanos);
  void joinThread();

  const std::string threadName_;
  std::mutex mutex_;
  std::condition_variable wake_;
  State state_ = State::kIdle;
  std::function<void()> handler_;
  std::thread thread_;
};

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_ONE_SHOT_TIMER_H_
