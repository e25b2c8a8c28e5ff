#include "runner/bench_phase/growth_rule.h"

#include <algorithm>

namespace runner {

std::int64_t nextIterationCount(std::chrono::nanoseconds target, std::int64_t lastN,
                                std::int64_t lastElapsedNanos) {
  const std::int64_t prev = lastElapsedNanos <= 0 ? 1 : lastElapsedNanos;
  // A target of years times a last N near the cap passes 2^63; 128 bits
  // hold any product of two 64-bit values, and the clamps below bring the
  // result back under 100 * lastN.
  __int128 n = static_cast<__int128>(target.count()) * lastN / prev;
  n += n / 5;
  n = std::min<__int128>(n, static_cast<__int128>(100) * lastN);
  n = std::max<__int128>(n, static_cast<__int128>(lastN) + 1);
  n = std::min<__int128>(n, kMaxBenchIterations);
  return static_cast<std::int64_t>(n);
}

}  // namespace runner
