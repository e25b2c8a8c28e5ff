#ifndef RUNNER_MAIN_TABLES_H_
#define RUNNER_MAIN_TABLES_H_

// The three registration tables that an entry hands to runMain. Each phase
// knows only its own record; the tables bring them together here.

#include <span>
#include <string_view>
#include <vector>

#include "runner/bench_phase/benchmark_record.h"
#include "runner/examples/example_record.h"
#include "runner/main/plain_check.h"

namespace runner {

// The tables in running and listing order. The spans must outlive the run;
// they normally point at static arrays.
struct Tables {
  std::span<const PlainCheck> tests;
  std::span<const BenchmarkRecord> benchmarks;
  std::span<const ExampleRecord> examples;
};

// Every registered name in listing order: plain checks, then benchmarks,
// then examples, each in table order. The views point into the tables.
std::vector<std::string_view> registeredNames(const Tables& tables);

}  // namespace runner

#endif  // RUNNER_MAIN_TABLES_H_
