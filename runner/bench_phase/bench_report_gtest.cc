/*
 * Checks the report's text and arithmetic with fixed figures, without running a benchmark. Tables
 * drive the time format and the result rows; expected strings are compared whole, so a change in
 * padding fails as surely as a wrong digit. The remaining tests cover signed and zero-iteration
 * division, the optional header lines and the name column.
 */
#include "runner/bench_phase/bench_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace runner {
namespace {

// Just below a threshold: the largest double under it.
double below(double x) { return std::nextafter(x, 0.0); }

struct NsPerOpCase {
  double nsPerOp;
  const char* want;
};

// Each threshold from both sides, then values well inside the rows.
const NsPerOpCase kNsPerOpCases[] = {
    {999.95, "      1000 ns/op"},
    {below(999.95), "       999.9 ns/op"},
    {99.995, "       100.0 ns/op"},
    {below(99.995), "        99.99 ns/op"},
    {9.9995, "        10.00 ns/op"},
    {below(9.9995), "         9.999 ns/op"},
    {0.99995, "         1.000 ns/op"},
    {below(0.99995), "         0.9999 ns/op"},
    {0.099995, "         0.1000 ns/op"},
    {below(0.099995), "         0.09999 ns/op"},
    {0.0099995, "         0.01000 ns/op"},
    {below(0.0099995), "         0.009999 ns/op"},
    {0.00099995, "         0.001000 ns/op"},
    {below(0.00099995), "         0.0009999 ns/op"},
    {1e-9, "         0.0000000 ns/op"},
    {0, "         0.0000000 ns/op"},
    {28.7, "        28.70 ns/op"},
    {1234567.8, "   1234568 ns/op"},
    {12345678901.0, "12345678901 ns/op"},
    // The row goes by magnitude, so a negative value keeps its sign's column.
    {-28.7, "       -28.70 ns/op"},
};

TEST(FormatNsPerOpTest, PrecisionFollowsMagnitude) {
  for (const NsPerOpCase& c : kNsPerOpCases) {
    // Names the failing row, since the expectation is the same line for all of them.
    SCOPED_TRACE(c.nsPerOp);
    EXPECT_EQ(formatNsPerOp(c.nsPerOp), c.want);
  }
}

struct ResultCase {
  const char* name;
  BenchResult result;
  bool allocColumns;
  const char* want;
};

// In the first row 354320000 / 12345678 is just under 28.7 and rounds to 28.70. The rows with 3,
// 64 and 65 iterations divide the same 64 bytes and 2 allocations, giving 21, 1 and 0 bytes, so
// they pin truncation on both sides of one byte per operation.
const ResultCase kResultCases[] = {
    {"typical",
     {12345678, 354320000, 0, 0},
     true,
     "12345678\t        28.70 ns/op\t       0 B/op\t       0 allocs/op"},
    {"short count pads to eight",
     {1, 1500, 2, 64},
     true,
     "       1\t      1500 ns/op\t      64 B/op\t       2 allocs/op"},
    {"long count in full",
     {1234567890, 1234567890, 0, 0},
     false,
     "1234567890\t         1.000 ns/op"},
    {"bytes and allocs truncate",
     {3, 300, 2, 64},
     true,
     "       3\t       100.0 ns/op\t      21 B/op\t       0 allocs/op"},
    {"64 iterations still show a byte",
     {64, 6400, 2, 64},
     true,
     "      64\t       100.0 ns/op\t       1 B/op\t       0 allocs/op"},
    {"65 iterations show nothing",
     {65, 6500, 2, 64},
     true,
     "      65\t       100.0 ns/op\t       0 B/op\t       0 allocs/op"},
    {"no alloc columns unless asked", {2, 200, 2, 64}, false, "       2\t       100.0 ns/op"},
    {"zero time leaves out the time column",
     {1000, 0, 0, 0},
     true,
     "    1000\t       0 B/op\t       0 allocs/op"},
    {"zero time without alloc columns", {1000, 0, 0, 0}, false, "    1000"},
    {"wide alloc figures in full",
     {1, 1, 123456789, 12345678901},
     true,
     "       1\t         1.000 ns/op\t12345678901 B/op\t123456789 allocs/op"},
};

TEST(BenchResultTextTest, Columns) {
  for (const ResultCase& c : kResultCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(benchResultText(c.result, c.allocColumns), c.want);
  }
}

// The maximum unsigned value reads as -1 when signed. An unsigned division by 2 would give
// 9223372036854775807 allocations per operation instead of 0.
TEST(BenchResultTest, PerOpFiguresTakeCountersAsSigned) {
  // Counters beyond the signed range read as negative, as the per-op rule
  // takes them as signed 64-bit values before dividing.
  const BenchResult result{2, 10, std::numeric_limits<std::uint64_t>::max(), 1};
  EXPECT_EQ(result.allocsPerOp(), 0);  // -1 / 2 truncates to 0
  EXPECT_EQ(result.bytesPerOp(), 0);
  EXPECT_DOUBLE_EQ(result.nsPerOp(), 5.0);

  // With no iterations the integer figures are 0 by rule, although the counters are not; dividing
  // would be undefined.
  const BenchResult none{0, 0, 5, 50};
  EXPECT_EQ(none.bytesPerOp(), 0);
  EXPECT_EQ(none.allocsPerOp(), 0);
}

// Each optional line is left out on its own, without leaving a blank line behind. The trailing
// spaces in one processor name show that the text is copied as given, not trimmed.
TEST(BenchHeaderTest, Lines) {
  struct Case {
    const char* importPath;
    const char* cpu;
    const char* want;
  } const cases[] = {
      {"sharding/storage/sharding", "AMD EPYC 7B13 64-Core Processor",
       "goos: linux\ngoarch: amd64\npkg: sharding/storage/sharding\n"
       "cpu: AMD EPYC 7B13 64-Core Processor\n"},
      {"", "Some CPU  ", "goos: linux\ngoarch: amd64\ncpu: Some CPU  \n"},
      {"p", "", "goos: linux\ngoarch: amd64\npkg: p\n"},
      {"", "", "goos: linux\ngoarch: amd64\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(benchHeader(c.importPath, c.cpu), c.want);
  }
}

TEST(BenchNameTest, DisplayNameAndColumn) {
  EXPECT_EQ(benchDisplayName("Benchmark", 1), "Benchmark");
  EXPECT_EQ(benchDisplayName("Benchmark", 8), "Benchmark-8");
  EXPECT_EQ(benchDisplayName("Benchmark", 16), "Benchmark-16");
  // The largest signed 64-bit value must not be narrowed on its way into the suffix.
  EXPECT_EQ(benchDisplayName("Benchmark", INT64_MAX), "Benchmark-9223372036854775807");
  EXPECT_EQ(benchDisplayName("a/b c", 2), "a/b c-2");  // used verbatim

  EXPECT_EQ(benchNameColumn("Benchmark", 10), "Benchmark \t");
  EXPECT_EQ(benchNameColumn("Benchmark-2", 14), "Benchmark-2   \t");
  // The name fills the width exactly, so no space is added, but the tab still follows.
  EXPECT_EQ(benchNameColumn("Benchmark-2", 11), "Benchmark-2\t");
  EXPECT_EQ(benchNameColumn("Benchmark-2", 3), "Benchmark-2\t");  // never cut
  EXPECT_EQ(benchNameColumn("", 0), "\t");
}

}  // namespace
}  // namespace runner
