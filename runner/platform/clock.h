#ifndef RUNNER_PLATFORM_CLOCK_H_
#define RUNNER_PLATFORM_CLOCK_H_

// The monotonic clock that times examples and benchmarks.

#include <cstdint>

#include "runner/platform/config.h"

namespace runner::platform {

// Nanoseconds on a monotonic clock; only differences mean anything.
std::int64_t monotonicNanos();

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_CLOCK_H_
