#ifndef BENCH_ITERATIONS_FLAG_H_
#define BENCH_ITERATIONS_FLAG_H_

// The --iterations=N flag of the benchmark programs: it fixes the iteration
// count of every benchmark, so that two runs under callgrind differ only in
// the loop (callgrind_per_iteration.sh).

#include <cstdint>

namespace sharding {

// Takes --iterations=N out of argv, leaving the rest to Google Benchmark.
// Returns 0 when the flag is absent, -1 when its value is not a count.
std::int64_t takeIterationsFlag(int* argc, char** argv);

// A benchmark program's main: reads --iterations, lets `registerAll`
// register the benchmarks with that count (0 when absent), and runs them
// under Google Benchmark's own flags. Returns the exit status.
int runBenchmarkMain(int argc, char** argv, const char* program,
                     void (*registerAll)(std::int64_t iterations));

}  // namespace sharding

#endif  // BENCH_ITERATIONS_FLAG_H_
