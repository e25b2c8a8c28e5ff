#ifndef RUNNER_BENCH_PHASE_BENCH_REPORT_H_
#define RUNNER_BENCH_PHASE_BENCH_REPORT_H_

// The benchmark report's text: the header lines, the name column and the
// figures of one measurement.

#include <cstdint>
#include <string>
#include <string_view>

namespace runner {

// The outcome of one measurement: the figures of its last run.
struct BenchResult {
  std::int64_t iterations = 0;
  std::int64_t elapsedNanos = 0;
  std::uint64_t allocCount = 0;
  std::uint64_t allocBytes = 0;

  // Elapsed time over iterations, in double precision.
  double nsPerOp() const;
  // Truncating divisions; 0 when iterations is 0 or less.
  std::int64_t bytesPerOp() const;
  std::int64_t allocsPerOp() const;
};

// The report header: "goos", "goarch", then "pkg" unless `importPath` is
// empty and "cpu" unless `cpuName` is empty, one line each.
std::string benchHeader(std::string_view importPath, std::string_view cpuName);

// The name a measurement is reported under: `name` alone at one processor,
// else `name`-`processors`.
std::string benchDisplayName(std::string_view name, std::int64_t processors);

// The name column: `displayName` left-aligned in `width` columns, then a tab.
std::string benchNameColumn(std::string_view displayName, int width);

// The time column's text without the tab before it: `nsPerOp` and " ns/op",
// with fewer decimals the larger the value, so that the columns of
// neighbouring lines line up whatever their magnitude.
std::string formatNsPerOp(double nsPerOp);

// The result text after the name column, without the newline: iterations,
// then the time column unless the time per operation is exactly 0, then the
// bytes and allocations per operation when `allocColumns` is set.
std::string benchResultText(const BenchResult& result, bool allocColumns);

}  // namespace runner

#endif  // RUNNER_BENCH_PHASE_BENCH_REPORT_H_
