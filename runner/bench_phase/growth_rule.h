#ifndef RUNNER_BENCH_PHASE_GROWTH_RULE_H_
#define RUNNER_BENCH_PHASE_GROWTH_RULE_H_

// How N grows from one run of a benchmark to the next while the measurement
// aims at its target time.

#include <chrono>
#include <cstdint>

namespace runner {

inline constexpr std::int64_t kMaxBenchIterations = 1'000'000'000;

// The N of the next run towards `target`, given the last run's N and
// elapsed nanoseconds: the rate so far predicts the count that takes the
// target, plus a fifth for good measure, grown at least by one and at most
// a hundredfold, and never above kMaxBenchIterations. Exact for every
// input: the prediction is computed in 128 bits, so long targets do not
// overflow.
// REQUIRES: target > 0, lastN >= 1
std::int64_t nextIterationCount(std::chrono::nanoseconds target, std::int64_t lastN,
                                std::int64_t lastElapsedNanos);

}  // namespace runner

#endif  // RUNNER_BENCH_PHASE_GROWTH_RULE_H_
