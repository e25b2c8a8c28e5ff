#ifndef RUNNER_RECORDERS_SAMPLE_RANDOM_H_
#define RUNNER_RECORDERS_SAMPLE_RANDOM_H_

// The random numbers the recorders space their samples with: xorshift64*,
// cheap enough for the allocation and lock functions they run inside, and
// good enough for sampling.

#include <cstdint>

#include "runner/platform/clock.h"

namespace runner::platform {

// The next number of the sequence that `*state` holds. A zero state is
// seeded from its own address and the clock, so that threads working in
// step, each with a state of its own, do not sample in step.
inline std::uint64_t nextSampleRandom(std::uint64_t* state) {
  std::uint64_t x = *state;
  if (x == 0) {
    x = reinterpret_cast<std::uintptr_t>(state) ^
        static_cast<std::uint64_t>(monotonicNanos()) * 0x9e3779b97f4a7c15u;
    if (x == 0) x = 1;
  }
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  *state = x;
  return x * 0x2545f4914f6cdd1du;
}

}  // namespace runner::platform

#endif  // RUNNER_RECORDERS_SAMPLE_RANDOM_H_
