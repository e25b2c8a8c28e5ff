/*
 * Runs nextIterationCount over a table of worked cases, one row at a time, and compares the
 * results exactly, covering the plain prediction, truncation, the limits on growth, elapsed times
 * of zero or less, and products past 64 bits.
 */
#include "runner/bench_phase/growth_rule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace runner {
namespace {

using std::chrono::nanoseconds;

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

struct GrowthCase {
  const char* name;
  std::int64_t targetNanos;
  std::int64_t lastN;
  std::int64_t lastElapsed;
  std::int64_t want;
};

// Both divisions truncate, so the wanted values are not simply 1.2 times the rate. For N = 7 in
// 300 ms towards one second, 7e9 / 3e8 gives 23, a fifth of that gives 4, and the sum is 27, where
// exact arithmetic would give 28.
const GrowthCase kGrowthCases[] = {
    {"rate plus a fifth", 1'000'000'000, 1000, 100'000'000, 12000},
    {"prediction truncates before the fifth", 1'000'000'000, 7, 300'000'000, 27},
    {"fifth truncates", 1'000'000'000, 1, 250'000'000, 4},
    {"at most a hundredfold", 1'000'000'000, 1, 1000, 100},
    {"hundredfold of a large N", 1'000'000'000, 1'000'000, 1'000'000, 100'000'000},
    {"at least one more", 1'000'000'000, 10, 2'000'000'000, 11},
    {"at least one more when the prediction is zero", 1, 5, 1'000'000'000, 6},
    {"zero elapsed counts as one nanosecond", 1'000'000'000, 1, 0, 100},
    {"negative elapsed counts as one nanosecond", 1'000'000'000, 1, -7, 100},
    {"capped at a billion", 1'000'000'000, 500'000'000, 100'000'000, 1'000'000'000},
    {"cap wins over one more", 1'000'000'000, 999'999'999, 5'000'000'000, 1'000'000'000},
    {"tiny target", 1, 1, 1, 2},
    // Beyond 64 bits: the product of target and N passes 2^63.
    {"product beyond 64 bits, exact quotient", int64_t{1} << 62, 1000, int64_t{1} << 62, 1200},
    {"largest target, N near the cap", kInt64Max, 999'999'999, 1, 1'000'000'000},
    {"largest target, middle quotient", kInt64Max, 3, kInt64Max / 2, 7},
};

TEST(NextIterationCountTest, Table) {
  for (const GrowthCase& c : kGrowthCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nextIterationCount(nanoseconds(c.targetNanos), c.lastN, c.lastElapsed), c.want);
  }
}

}  // namespace
}  // namespace runner
