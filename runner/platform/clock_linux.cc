/*
 * Reads CLOCK_MONOTONIC and folds its seconds and nanoseconds into one signed 64-bit count.
 */
#include "runner/platform/clock.h"

#include <time.h>

namespace runner::platform {

std::int64_t monotonicNanos() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace runner::platform
