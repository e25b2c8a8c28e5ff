/*
 * Strips the iteration flag from the command line first, since Google Benchmark would report it as
 * unrecognized, then registers the benchmarks, parses the remaining flags and runs.
 */
#include "bench/iterations_flag.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace sharding {

std::int64_t takeIterationsFlag(int* argc, char** argv) {
  constexpr std::string_view kFlag = "--iterations=";
  std::int64_t iterations = 0;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, kFlag.size()) != kFlag) {
      // Compacts argv in place: kept never passes i, so no unread argument is overwritten.
      argv[kept++] = argv[i];
      continue;
    }
    const std::string_view value = arg.substr(kFlag.size());
    const auto [end, error] =
        std::from_chars(value.data(), value.data() + value.size(), iterations);
    // Parsing stops at the first non-digit, so "10x" yields 10 and only the end test rejects it;
    // overflow sets error.
    if (error != std::errc() || end != value.data() + value.size() || iterations <= 0) return -1;
  }
  *argc = kept;
  argv[kept] = nullptr;
  return iterations;
}

int runBenchmarkMain(int argc, char** argv, const char* program,
                     void (*registerAll)(std::int64_t iterations)) {
  const std::int64_t iterations = takeIterationsFlag(&argc, argv);
  if (iterations < 0) {
    std::fprintf(stderr, "%s: --iterations wants a count above 0\n", program);
    return 2;
  }
  registerAll(iterations);
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever remains is a mistake.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace sharding
