/*
 * Checks the JSON writer's output byte for byte, running FixedJson over stack buffers. Tables of
 * inputs and expected text cover escaping, length limits and microsecond formatting, and a seeded
 * random test has an independent parser read the strings back. String tests go through one helper
 * that also requires that the buffer did not overflow, so a mismatch there comes from the writer's
 * own rules. The last test overflows a tiny buffer on purpose.
 */
#include "runner/trace/trace_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>

namespace runner::trace {
namespace {

std::string jsonString(std::string_view text, std::size_t maxBytes = 1024) {
  char buffer[8192];
  FixedJson out(buffer, sizeof buffer);
  out.string(text, maxBytes);
  EXPECT_FALSE(out.overflowed());
  // Copied out because the view points into the local buffer.
  return std::string(out.view());
}

struct StringCase {
  // A view with a length, so that an input can hold a NUL byte.
  std::string_view input;
  std::string_view json;
};

constexpr StringCase kStringCases[] = {
    {"", R"("")"},
    {"BenchmarkShard_r133", R"("BenchmarkShard_r133")"},
    {"say \"hi\"", R"("say \"hi\"")"},
    {R"(C:\dir)", R"("C:\\dir")"},
    {"a\nb\tc\rd\be\ff", R"("a\nb\tc\rd\be\ff")"},
    {std::string_view("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
    {"\x7f", "\"\x7f\""},
    {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
    // Bytes that do not start valid UTF-8 each become U+FFFD.
    {"a\xff"
     "b",
     "\"a\xef\xbf\xbd"
     "b\""},
    {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
    {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
    {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
};

TEST(TraceJsonTest, EscapesStrings) {
  for (const StringCase& c : kStringCases) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(jsonString(c.input), c.json);
  }
}

struct CutCase {
  std::string_view input;
  // Counts output bytes between the quotes, after escaping. For a"b, a limit of 2 leaves only a,
  // since the escaped quote needs bytes 2 and 3; a limit of 3 admits it.
  std::size_t maxBytes;
  std::string_view json;
};

// A cut never splits an escape or a character.
constexpr CutCase kCutCases[] = {
    {"abcdef", 3, R"("abc")"},
    {"abc", 3, R"("abc")"},
    {"a\"b", 2, R"("a")"},
    {"a\"b", 3, R"("a\"")"},
    {"a\x01", 6, R"("a")"},
    {"\xc3\xa9\xc3\xa9", 3, "\"\xc3\xa9\""},
    {"\xff\xff", 4, "\"\xef\xbf\xbd\""},
    {"abc", 0, R"("")"},
};

TEST(TraceJsonTest, CutsAtCharacterBoundaries) {
  for (const CutCase& c : kCutCases) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(jsonString(c.input, c.maxBytes), c.json);
  }
}

// Whatever the bytes, a JSON parser reads the output back as a string, and
// valid UTF-8 comes back unchanged.
TEST(TraceJsonTest, AnyBytesParseAsJsonString) {
  // A fixed seed, so a failing round comes back on the next run.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 40);
  for (int round = 0; round < 2000; ++round) {
    std::string input;
    // Rounds 0 to 255 try each byte value alone; later ones mix up to 40 random bytes, or none.
    const int n = round < 256 ? 1 : length(random);
    for (int i = 0; i < n; ++i) input += static_cast<char>(round < 256 ? round : byte(random));
    const std::string json = jsonString(input);
    SCOPED_TRACE(json);
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(json));
    ASSERT_TRUE(parsed.is_string());
    // Round-tripping through the parser's own (strict) output shows the
    // string holds valid UTF-8 too.
    ASSERT_NO_THROW((void)parsed.dump());
    // The parser refuses to write out a string that is not valid UTF-8.
    bool inputIsUtf8 = true;
    try {
      (void)nlohmann::json(input).dump();
    } catch (const nlohmann::json::type_error&) {
      inputIsUtf8 = false;
    }
    // Invalid input comes back with U+FFFD in place of its bad bytes, so only valid input can be
    // compared.
    if (inputIsUtf8) {
      EXPECT_EQ(parsed.get<std::string>(), input);
    }
  }
}

struct MicrosCase {
  // 1234567 gives 1234 whole microseconds and the remainder 567 as decimals; a remainder of 50 is
  // padded to 050.
  std::int64_t nanos;
  std::string_view text;
};

constexpr MicrosCase kMicrosCases[] = {
    {0, "0.000"},          {1, "0.001"},
    {999, "0.999"},        {1000, "1.000"},
    {1234567, "1234.567"}, {std::int64_t{86400} * 1'000'000'000 + 50, "86400000000.050"},
};

TEST(TraceJsonTest, WritesMicrosecondsWithThreeDecimals) {
  for (const MicrosCase& c : kMicrosCases) {
    char buffer[64];
    FixedJson out(buffer, sizeof buffer);
    out.micros(c.nanos);
    EXPECT_EQ(out.view(), c.text);
  }
}

TEST(TraceJsonTest, IntegersAndOverflow) {
  char buffer[8];
  FixedJson out(buffer, sizeof buffer);
  out.integer(-42);
  out.raw(",");
  EXPECT_EQ(out.view(), "-42,");
  EXPECT_FALSE(out.overflowed());
  // Four of the eight bytes are taken, so only the first four digits fit; the flag alone tells
  // this from a complete number.
  out.integer(123456);
  EXPECT_EQ(out.view(), "-42,1234");
  EXPECT_TRUE(out.overflowed());
}

}  // namespace
}  // namespace runner::trace
