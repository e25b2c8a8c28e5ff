/*
 * Checks the option value parsers against tables that pair an input text with either the value it
 * must give or the reason it must be refused for. One template loop drives the switch, integer and
 * duration parsers, which share a signature shape, while the benchmark time has a loop of its own
 * that compares its result field by field. Every output starts from a sentinel, so the tables also
 * show that a refusal leaves the caller's value alone.
 */
#include "runner/cli/option_values.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "gtest/gtest.h"

namespace runner {
namespace {

// Spelled out again because the parsers keep their copies in an unnamed namespace. A change of
// wording there fails the tables here.
constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kOutOfRange = "value out of range";

// A row either gives a value (empty reason) or the reason of its refusal.
template <typename T>
struct ValueCase {
  std::string_view text;
  // Compared only when the reason is empty; refused rows just fill it with 0 or false.
  T want;
  std::string_view reason;
};

// Runs one table. On refusal the output must keep its earlier value, so a
// caller's default survives a bad value.
template <typename T, typename Parse, std::size_t N>
void runTable(const ValueCase<T> (&cases)[N], Parse parse, T sentinel) {
  for (const ValueCase<T>& c : cases) {
    // Printed as a quoted string with odd bytes escaped, so rows such as "1 " and " 1" can be told
    // apart in a failure report.
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    // Reset for every row, so a value written by one row cannot hide a missing write in the next.
    T got = sentinel;
    std::string reason;
    const bool ok = parse(c.text, &got, &reason);
    if (c.reason.empty()) {
      EXPECT_TRUE(ok) << reason;
      EXPECT_EQ(got, c.want);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(reason, c.reason);
      EXPECT_EQ(got, sentinel);
    }
  }
}

// Words match whole and in the listed casings only, hence "tRUE" is refused. "01" is refused too,
// since a switch is compared as text and not read as a number.
constexpr ValueCase<bool> kSwitchCases[] = {
    {"1", true, ""},
    {"t", true, ""},
    {"T", true, ""},
    {"TRUE", true, ""},
    {"true", true, ""},
    {"True", true, ""},
    {"0", false, ""},
    {"f", false, ""},
    {"F", false, ""},
    {"FALSE", false, ""},
    {"false", false, ""},
    {"False", false, ""},
    {"", false, kParseError},
    {"tRUE", false, kParseError},
    {"TRue", false, kParseError},
    {"yes", false, kParseError},
    {"on", false, kParseError},
    {"2", false, kParseError},
    {"01", false, kParseError},
    {" true", false, kParseError},
    {"true ", false, kParseError},
    {"truex", false, kParseError},
};

TEST(ParseSwitchTest, Table) {
  // Both sentinels, so that a refusal that writes either value is caught.
  runTable(kSwitchCases, parseSwitch, false);
  // This run also gives weight to the accepted false words: "0" wants false, which a parser that
  // wrote nothing would seem to give when starting from false.
  runTable(kSwitchCases, parseSwitch, true);
}

// The negative side reaches one further than the positive one, so the tables try both limits and
// the first value past each.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// The sign is taken off before the prefix is read, so "-010" is octal and gives -8. In "0_17" the
// 0 selects base 8 and leaves "_17", whose underscore may follow a prefix: 1 * 8 + 7 = 15. "08"
// fails because 8 is no octal digit. "9223372036854775808" fits the unsigned reader and is refused
// by the signed limit, while "18446744073709551616" already overflows the reader; both give the
// same reason. After an overflow the scan goes on, so a trailing "a" or "_" still turns the reason
// into a parse error.
constexpr ValueCase<std::int64_t> kInt64Cases[] = {
    {"0", 0, ""},
    {"+0", 0, ""},
    {"-0", 0, ""},
    {"00", 0, ""},
    {"7", 7, ""},
    {"+7", 7, ""},
    {"-7", -7, ""},
    {"010", 8, ""},
    {"-010", -8, ""},
    {"0x1F", 31, ""},
    {"0X1f", 31, ""},
    {"0xAbC", 0xABC, ""},
    {"0b101", 5, ""},
    {"0B101", 5, ""},
    {"0o17", 15, ""},
    {"0O17", 15, ""},
    {"1_000", 1000, ""},
    {"1_000_000", 1000000, ""},
    {"0x_1f", 31, ""},
    {"0x1_f", 31, ""},
    {"0b_1_0", 2, ""},
    {"0o_7", 7, ""},
    {"0_17", 15, ""},  // the leading 0 of octal counts as a prefix
    {"-0x_10", -16, ""},
    {"9223372036854775807", kInt64Max, ""},
    {"-9223372036854775808", kInt64Min, ""},
    {"0x7fffffffffffffff", kInt64Max, ""},
    {"-0x8000000000000000", kInt64Min, ""},
    {"0777777777777777777777", kInt64Max, ""},
    {"00000000000000000000000000001", 1, ""},
    // Malformed.
    {"", 0, kParseError},
    {"+", 0, kParseError},
    {"-", 0, kParseError},
    {"_", 0, kParseError},
    {"_1", 0, kParseError},
    {"1_", 0, kParseError},
    {"1__2", 0, kParseError},
    {"-_1", 0, kParseError},
    {"0_", 0, kParseError},
    {"0x", 0, kParseError},
    {"0X", 0, kParseError},
    {"0x_", 0, kParseError},
    {"0x1_", 0, kParseError},
    {"0x1__f", 0, kParseError},
    {"0_x1", 0, kParseError},
    {"0b", 0, kParseError},
    {"0o", 0, kParseError},
    {"08", 0, kParseError},
    {"019", 0, kParseError},
    {"0b102", 0, kParseError},
    {"0o8", 0, kParseError},
    {"0xg", 0, kParseError},
    {"1a", 0, kParseError},
    {"a", 0, kParseError},
    {" 1", 0, kParseError},
    {"1 ", 0, kParseError},
    {"+-1", 0, kParseError},
    {"--1", 0, kParseError},
    {"1.0", 0, kParseError},
    {"1e3", 0, kParseError},
    {"1,000", 0, kParseError},
    {"\xd9\xa3", 0, kParseError},  // ARABIC-INDIC DIGIT THREE
    // Beyond the range.
    {"9223372036854775808", 0, kOutOfRange},
    {"-9223372036854775809", 0, kOutOfRange},
    {"0x8000000000000000", 0, kOutOfRange},
    {"-0x8000000000000001", 0, kOutOfRange},
    {"18446744073709551616", 0, kOutOfRange},
    {"-18446744073709551616", 0, kOutOfRange},
    {"99999999999999999999999999999999", 0, kOutOfRange},
    {"1_000_000_000_000_000_000_000", 0, kOutOfRange},
    // A text that is not a number is malformed, however long.
    {"99999999999999999999999999999999a", 0, kParseError},
    {"99999999999999999999999999999999_", 0, kParseError},
};

// The sentinel is typed because the template deduces T from it as well as from the table; a plain
// int would conflict. It equals no wanted value, so an accepted row passes only if the parser
// wrote.
TEST(ParseInt64Test, Table) { runTable(kInt64Cases, parseInt64, std::int64_t{-12345}); }

constexpr std::uint64_t kUint64Max = std::numeric_limits<std::uint64_t>::max();

// No sign is stripped here, so "+1" and even "-0" stop at a character that is no digit. The limit
// is tried in three bases: octal 1 followed by 21 sevens is 1 + 63 = 64 one bits, the largest
// value, and octal 2 followed by 21 zeros is 2^64, the first one refused.
constexpr ValueCase<std::uint64_t> kUint64Cases[] = {
    {"0", 0, ""},
    {"1", 1, ""},
    {"010", 8, ""},
    {"0x1F", 31, ""},
    {"0b1_0", 2, ""},
    {"1_000", 1000, ""},
    {"18446744073709551615", kUint64Max, ""},
    {"0xffffffffffffffff", kUint64Max, ""},
    {"01777777777777777777777", kUint64Max, ""},
    {"", 0, kParseError},
    {"+1", 0, kParseError},
    {"-1", 0, kParseError},
    {"-0", 0, kParseError},
    {"+", 0, kParseError},
    {"1_", 0, kParseError},
    {"0x", 0, kParseError},
    {"08", 0, kParseError},
    {"18446744073709551616", 0, kOutOfRange},
    {"0x10000000000000000", 0, kOutOfRange},
    {"02000000000000000000000", 0, kOutOfRange},
};

TEST(ParseUint64Test, Table) { runTable(kUint64Cases, parseUint64, std::uint64_t{12345}); }

using std::chrono::nanoseconds;
// Units in nanoseconds, kept in 64 bits because a minute, at 60,000,000,000, is already too large
// for 32.
constexpr std::int64_t kUs = 1'000;
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kS = 1'000'000'000;
constexpr std::int64_t kM = 60 * kS;
constexpr std::int64_t kH = 60 * kM;

// Parts add up in any order and may repeat, so "1.5h30m" is 90 + 30 minutes. Fractions round down:
// "0.0000000019s" is 19 * 10^9 / 10^10 = 1.9, giving 1, and a row of nines in hours keeps 18
// digits and ends 1 ns short of the hour. A unit runs up to the next digit or point, so "1ms-1s"
// looks up "ms-" and fails. Only a bare "0" may lack a unit; "00" may not. 2562047h47m16s is
// 9223372036 seconds, which puts the .854775807 row exactly on the int64 limit.
constexpr ValueCase<nanoseconds> kDurationCases[] = {
    {"0", nanoseconds(0), ""},
    {"+0", nanoseconds(0), ""},
    {"-0", nanoseconds(0), ""},
    {"0s", nanoseconds(0), ""},
    {"-0s", nanoseconds(0), ""},
    {"1ns", nanoseconds(1), ""},
    {"1us", nanoseconds(kUs), ""},
    {"1\u00B5s", nanoseconds(kUs), ""},  // micro sign
    {"1\u03BCs", nanoseconds(kUs), ""},  // Greek mu
    {"1ms", nanoseconds(kMs), ""},
    {"1s", nanoseconds(kS), ""},
    {"1m", nanoseconds(kM), ""},
    {"1h", nanoseconds(kH), ""},
    {"1h30m", nanoseconds(kH + 30 * kM), ""},
    {"1.5s", nanoseconds(1'500 * kMs), ""},
    {"300ms", nanoseconds(300 * kMs), ""},
    {"-1.5h", nanoseconds(-(kH + 30 * kM)), ""},
    {"+5s", nanoseconds(5 * kS), ""},
    {"2h45m30.5s", nanoseconds(2 * kH + 45 * kM + 30 * kS + 500 * kMs), ""},
    {".5s", nanoseconds(500 * kMs), ""},
    {"1.s", nanoseconds(kS), ""},
    {"1.5h30m", nanoseconds(2 * kH), ""},
    {"1s1s", nanoseconds(2 * kS), ""},
    {"1ns1h", nanoseconds(kH + 1), ""},
    {"1.5\u00B5s", nanoseconds(1'500), ""},
    {"0.000000001s", nanoseconds(1), ""},
    {"0.0000000019s", nanoseconds(1), ""},  // below a nanosecond is dropped
    {"0.5ns", nanoseconds(0), ""},
    {"0.1h", nanoseconds(6 * kM), ""},
    {"000000000000000000000000000001s", nanoseconds(kS), ""},
    {"0.100000000000000000000000000000000000001s", nanoseconds(100 * kMs), ""},
    {"1.00000000000000000000000000000000000000000000000009h", nanoseconds(kH), ""},
    {"0.12345678901234567890123456789s", nanoseconds(123'456'789), ""},
    {"0.99999999999999999999999999999999h", nanoseconds(kH - 1), ""},
    {"1.0000000000000000000000000000000000000000000000000000000000000000000000s", nanoseconds(kS),
     ""},
    {"9223372036854775807ns", nanoseconds(kInt64Max), ""},
    {"-9223372036854775808ns", nanoseconds(kInt64Min), ""},
    {"2562047h47m16.854775807s", nanoseconds(kInt64Max), ""},
    {"-2562047h47m16.854775808s", nanoseconds(kInt64Min), ""},
    {"9223372036854775806ns1ns", nanoseconds(kInt64Max), ""},
    // Malformed.
    {"", nanoseconds(0), kParseError},
    {"+", nanoseconds(0), kParseError},
    {"-", nanoseconds(0), kParseError},
    {"1", nanoseconds(0), kParseError},
    {"10", nanoseconds(0), kParseError},
    {"-1", nanoseconds(0), kParseError},
    {"00", nanoseconds(0), kParseError},
    {"0.0", nanoseconds(0), kParseError},
    {"s", nanoseconds(0), kParseError},
    {".", nanoseconds(0), kParseError},
    {".s", nanoseconds(0), kParseError},
    {"-.s", nanoseconds(0), kParseError},
    {"1.5", nanoseconds(0), kParseError},
    {"1h30", nanoseconds(0), kParseError},
    {"1..5s", nanoseconds(0), kParseError},
    {"1.5.5s", nanoseconds(0), kParseError},
    {"1x", nanoseconds(0), kParseError},
    {"1S", nanoseconds(0), kParseError},
    {"1H", nanoseconds(0), kParseError},
    {"1d", nanoseconds(0), kParseError},
    {"1sec", nanoseconds(0), kParseError},
    {"1hh", nanoseconds(0), kParseError},
    {"1\u00B5", nanoseconds(0), kParseError},
    {"1 s", nanoseconds(0), kParseError},
    {" 1s", nanoseconds(0), kParseError},
    {"1s ", nanoseconds(0), kParseError},
    {"1e3s", nanoseconds(0), kParseError},
    {"++1s", nanoseconds(0), kParseError},
    {"+-1s", nanoseconds(0), kParseError},
    {"1ms-1s", nanoseconds(0), kParseError},
    // Beyond the int64 nanosecond range.
    {"9223372036854775808ns", nanoseconds(0), kParseError},
    {"-9223372036854775809ns", nanoseconds(0), kParseError},
    {"2562048h", nanoseconds(0), kParseError},
    {"2562047h47m16.854775808s", nanoseconds(0), kParseError},
    {"9223372036854775807ns1ns", nanoseconds(0), kParseError},
    {"-9223372036854775808ns1ns", nanoseconds(0), kParseError},
    // Two halves that would wrap a 64-bit sum around to a small value.
    {"9223372036854775808ns9223372036854775808ns", nanoseconds(0), kParseError},
    {"18446744073709551616ns", nanoseconds(0), kParseError},
    {"99999999999999999999999999999999999999s", nanoseconds(0), kParseError},
    {"5124095576030432h", nanoseconds(0), kParseError},
};

TEST(ParseDurationTest, Table) { runTable(kDurationCases, parseDuration, nanoseconds(-12345)); }

// Both numbers are compared in every accepted row, so a count row must state 0 nanoseconds and a
// duration row a count of 0.
struct BenchTimeCase {
  std::string_view text;
  bool isCount;
  std::int64_t count;
  std::int64_t nanos;
  std::string_view reason;
};

// The reason tells which form the text was read as, not what was wrong with it: "-5x" and "1_000x"
// share one, as do "0s" and "abc".
constexpr std::string_view kInvalidCount = "invalid count";
constexpr std::string_view kInvalidDuration = "invalid duration";

// A final lowercase x selects the count form before anything else is read. So "0x" is a count of
// zero rather than a base prefix, and "0x10x" is the count text "0x10", refused at its x, since
// counts know neither prefixes nor underscores. "5X" and "x5" do not end in x and are tried as
// durations. "0" and "-1s" are well-formed durations, refused only because the benchmark time must
// be above zero.
constexpr BenchTimeCase kBenchTimeCases[] = {
    {"1x", true, 1, 0, ""},
    {"100x", true, 100, 0, ""},
    {"+5x", true, 5, 0, ""},
    {"007x", true, 7, 0, ""},  // decimal, unlike integer options
    {"9223372036854775807x", true, kInt64Max, 0, ""},
    {"1s", false, 0, kS, ""},
    {"2m", false, 0, 2 * kM, ""},
    {"1.5s", false, 0, 1'500 * kMs, ""},
    {"1ns", false, 0, 1, ""},
    {"0x", false, 0, 0, kInvalidCount},
    {"-5x", false, 0, 0, kInvalidCount},
    {"-0x", false, 0, 0, kInvalidCount},
    {"x", false, 0, 0, kInvalidCount},
    {"+x", false, 0, 0, kInvalidCount},
    {"1.5x", false, 0, 0, kInvalidCount},
    {"1_000x", false, 0, 0, kInvalidCount},
    {"0x10x", false, 0, 0, kInvalidCount},
    {"5xx", false, 0, 0, kInvalidCount},
    {" 5x", false, 0, 0, kInvalidCount},
    {"9223372036854775808x", false, 0, 0, kInvalidCount},
    {"0s", false, 0, 0, kInvalidDuration},
    {"0", false, 0, 0, kInvalidDuration},
    {"-0s", false, 0, 0, kInvalidDuration},
    {"-1s", false, 0, 0, kInvalidDuration},
    {"abc", false, 0, 0, kInvalidDuration},
    {"", false, 0, 0, kInvalidDuration},
    {"5", false, 0, 0, kInvalidDuration},
    {"5X", false, 0, 0, kInvalidDuration},
    {"x5", false, 0, 0, kInvalidDuration},
    {"9223372036854775808ns", false, 0, 0, kInvalidDuration},
};

TEST(ParseBenchTimeTest, Table) {
  for (const BenchTimeCase& c : kBenchTimeCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    BenchTime got;
    // Stale values in all three members show that success replaces the whole struct: after "1s",
    // isCount must have turned false and the count 0.
    got.isCount = true;
    got.count = -12345;
    got.duration = nanoseconds(-12345);
    std::string reason;
    const bool ok = parseBenchTime(c.text, &got, &reason);
    if (c.reason.empty()) {
      // An assertion ends the test at the first text wrongly refused, whereas runTable carries on
      // with its remaining rows.
      ASSERT_TRUE(ok) << reason;
      EXPECT_EQ(got.isCount, c.isCount);
      EXPECT_EQ(got.count, c.count);
      // For "100x" this wants 0, so the parser has to clear the duration itself; a fresh BenchTime
      // starts at one second.
      EXPECT_EQ(got.duration, nanoseconds(c.nanos));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(reason, c.reason);
      EXPECT_EQ(got.count, -12345);
      EXPECT_EQ(got.duration, nanoseconds(-12345));
    }
  }
}

}  // namespace
}  // namespace runner
