/*
 * Two tables fix the exact text that the duration printers must give, one row holding a nanosecond
 * count and the string expected for it. Both tests walk their table, pass the count to the
 * formatter and compare the whole string, so a changed unit, digit or sign shows up. The count
 * serves as the trace, which makes a failure name its row. Rounding matters only in the second
 * table, as the compact form prints every nanosecond.
 */
#include "runner/text/duration_format.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string_view>

#include "gtest/gtest.h"

namespace runner {
namespace {

struct CompactCase {
  std::int64_t nanos;
  std::string_view want;
};

constexpr std::int64_t kSecond = 1'000'000'000;

// Rows stand on both sides of each change of unit: 999'999 is still in microseconds, 1'000'000 is
// 1ms. 7384 s is 2 * 3600 + 3 * 60 + 4, so with 5'000'000 ns more it reads 2h3m4.005s. The last
// row has the magnitude 2^63, one more than an int64 can hold, so it passes only if the sign is
// removed in unsigned arithmetic.
constexpr CompactCase kCompactCases[] = {
    {0, "0s"},
    {1, "1ns"},
    {999, "999ns"},
    {1'000, "1\u00B5s"},
    {1'001, "1.001\u00B5s"},
    {1'500, "1.5\u00B5s"},
    {999'999, "999.999\u00B5s"},
    {1'000'000, "1ms"},
    {1'234'567, "1.234567ms"},
    {300'000'000, "300ms"},
    {999'999'999, "999.999999ms"},
    {kSecond, "1s"},
    {kSecond + 1, "1.000000001s"},
    {1'500'000'000, "1.5s"},
    {59 * kSecond + 999'999'999, "59.999999999s"},
    {60 * kSecond, "1m0s"},
    {90 * kSecond, "1m30s"},
    {90 * kSecond + 500'000'000, "1m30.5s"},
    {3599 * kSecond, "59m59s"},
    {3600 * kSecond, "1h0m0s"},
    {3601 * kSecond, "1h0m1s"},
    {7384 * kSecond + 5'000'000, "2h3m4.005s"},
    {100 * 3600 * kSecond, "100h0m0s"},
    {-1, "-1ns"},
    {-1'500, "-1.5\u00B5s"},
    {-300'000'000, "-300ms"},
    {-1'500'000'000, "-1.5s"},
    {-90 * kSecond, "-1m30s"},
    {std::numeric_limits<std::int64_t>::max(), "2562047h47m16.854775807s"},
    {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
};

TEST(FormatCompactDurationTest, Table) {
  for (const CompactCase& c : kCompactCases) {
    SCOPED_TRACE(c.nanos);
    EXPECT_EQ(formatCompactDuration(std::chrono::nanoseconds(c.nanos)), c.want);
  }
}

struct ExampleCase {
  std::int64_t nanos;
  std::string_view want;
};

// The values near a rounding boundary land where the nearest double to the
// decimal lies, as printf has it: 0.005 is a little above, 0.015 a little
// below, 0.125 is exact and goes to the even neighbour.
constexpr ExampleCase kExampleCases[] = {
    {0, "0.00s"},
    {4'000'000, "0.00s"},
    {4'999'999, "0.00s"},
    {5'000'000, "0.01s"},
    {15'000'000, "0.01s"},
    {25'000'000, "0.03s"},
    {125'000'000, "0.12s"},
    {135'000'000, "0.14s"},
    {1'005'000'000, "1.00s"},
    {1'500'000'000, "1.50s"},
    {120 * kSecond, "120.00s"},
    {-5'000'000, "-0.01s"},
    {std::numeric_limits<std::int64_t>::max(), "9223372036.85s"},
};

TEST(FormatExampleDurationTest, Table) {
  for (const ExampleCase& c : kExampleCases) {
    SCOPED_TRACE(c.nanos);
    EXPECT_EQ(formatExampleDuration(c.nanos), c.want);
  }
}

}  // namespace
}  // namespace runner
