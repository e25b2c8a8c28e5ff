#include "runner/platform/one_shot_timer.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "runner/platform/clock.h"

namespace runner::platform {

namespace {

// Waits are cut into pieces of at most this length: a relative wait turns
// into "now + length" inside the library, which a far deadline would
// overflow, and the deadline is on our own clock, not necessarily the
// library's.
constexpr std::int64_t kLongestWaitNanos = 3600LL * 1'000'000'000;

}  // namespace

OneShotTimer::OneShotTimer(ThreadSettings thread)
    : threadName_(thread.name),
      threadDescription_(thread.description),
      threadStack_(thread.stackBytes) {}

OneShotTimer::~OneShotTimer() {
  cancel();
  joinThread();
}

bool OneShotTimer::start(std::int64_t deadlineNanos, std::function<void()> handler,
                         std::string* error) {
  joinThread();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State::kPending;
    deadlineNanos_ = deadlineNanos;
    handler_ = std::move(handler);
  }
  if (startThread(
          {threadName_, threadDescription_, threadStack_},
          [this, deadlineNanos] { run(deadlineNanos); }, &thread_, error)) {
    return true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = State::kIdle;
  handler_ = nullptr;
  return false;
}

bool OneShotTimer::cancel() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ != State::kPending) return false;
    if (deadlineNanos_ != kNever && deadlineNanos_ <= monotonicNanos()) {
      // Too late to cancel, even if the timer's thread has not had the
      // processor yet to see it: the handler runs there as soon as it
      // does. (That thread was started with the stack the handler needs;
      // the caller's may be smaller.)
      lock.unlock();
      wake_.notify_all();
      return false;
    }
    state_ = State::kCancelled;
  }
  wake_.notify_all();
  joinThread();
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = State::kIdle;
  handler_ = nullptr;
  return true;
}

void OneShotTimer::run(std::int64_t deadlineNanos) {
  std::function<void()> handler;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (state_ == State::kPending) {
      if (deadlineNanos == kNever) {
        wake_.wait(lock);
        continue;
      }
      const std::int64_t now = monotonicNanos();
      if (deadlineNanos <= now) break;
      const std::int64_t left = deadlineNanos - now;
      wake_.wait_for(lock, std::chrono::nanoseconds(std::min(left, kLongestWaitNanos)));
    }
    if (state_ != State::kPending) return;
    // From here on the handler counts as started: cancel reports false.
    state_ = State::kFired;
    handler = std::move(handler_);
  }
  handler();
}

void OneShotTimer::joinThread() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace runner::platform
