#ifndef RUNNER_BENCH_PHASE_BENCHMARK_RECORD_H_
#define RUNNER_BENCH_PHASE_BENCHMARK_RECORD_H_

// One row of the benchmark table: a name and the body that the benchmark
// phase measures.

#include <string_view>

#include "runner/bench_phase/bench_handle.h"

namespace runner {

struct BenchmarkRecord {
  std::string_view name;
  void (*fn)(BenchHandle*);
};

}  // namespace runner

#endif  // RUNNER_BENCH_PHASE_BENCHMARK_RECORD_H_
