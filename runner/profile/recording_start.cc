/*
 * Keeps the start of a recording on two clocks: wall time for its date, monotonic time for its
 * length.
 */
#include "runner/profile/recording_start.h"

#include <chrono>

#include "runner/platform/clock.h"

namespace runner::profile {
namespace {

std::int64_t wallClockNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void RecordingStart::markNow() {
  wallNanos_.store(wallClockNanos(), std::memory_order_relaxed);
  monotonicNanos_.store(platform::monotonicNanos(), std::memory_order_relaxed);
}

std::int64_t RecordingStart::durationNanos() const {
  // Setting the wall clock during a recording does not change this result.
  return platform::monotonicNanos() - monotonicNanos_.load(std::memory_order_relaxed);
}

}  // namespace runner::profile
