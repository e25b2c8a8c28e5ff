#include "runner/match/match_service.h"

#include <re2/re2.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace runner {
namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  bool matched;
};

constexpr MatchCase kMatchCases[] = {
    {"", "", true},
    {"", "Example_Shard_r12", true},
    {"Shard_r12", "Example_Shard_r12", true},
    {"Shard_r12", "Example_Shard_r122", true},
    {"Shard_r12", "Example_Shard_r133", false},
    {"Shard_r12$", "Example_Shard_r12", true},
    {"Shard_r12$", "Example_Shard_r122", false},
    {"^Shard", "Example_Shard_r12", false},
    {"^Example", "Example_Shard_r12", true},
    {"^Benchmark$", "Benchmark", true},
    {"^Benchmark$", "Benchmarks", false},
    {".", "Benchmark", true},
    {".", "", false},
    {"r133|r122", "Example_Shard_r122", true},
    {"r133|r122", "Example_Shard_r12", false},
    {"shard", "Example_Shard_r12", false},  // case-sensitive by default
    {"(?i)shard", "Example_Shard_r12", true},
    {"(?i:SHARD)_r1", "Example_Shard_r12", true},
    {"\\pL+_", "Example_", true},
    {"^\\pL+$", "Example_", false},
    {"^\\pL+$", "\xc3\xa9t\xc3\xa9", true},  // "été": letters beyond ASCII
    {"^.$", "\xe3\x80\x80", true},           // one character, three bytes
    {"^\\p{Greek}+$", "\xce\xb1\xce\xb2", true},
    {"^\\d{3}$", "r133", false},
    {"\\d{3}$", "r133", true},
    {"^[[:upper:]][[:lower:]]+_", "Example_Shard", true},
    {"^[[:lower:]]", "Example_Shard", false},
    {"a{2,}", "xaay", true},
    {"\\Qa.b\\E", "a.b", true},
    {"\\Qa.b\\E", "axb", false},
    {"\\bShard", "Example_Shard", false},  // '_' is a word character
};

TEST(MatchServiceTest, SearchesAnywhereInTheName) {
  MatchService service;
  for (const MatchCase& c : kMatchCases) {
    SCOPED_TRACE(std::string("pattern ") + c.pattern + " name " + c.name);
    bool matched = !c.matched;
    std::string error;
    ASSERT_TRUE(service.match(c.pattern, c.name, &matched, &error)) << error;
    EXPECT_EQ(matched, c.matched);
    EXPECT_TRUE(error.empty());
  }
}

struct ErrorCase {
  std::string pattern;
  RE2::ErrorCode code;  // what the installed RE2 reports for the pattern
  std::string error;
};

const std::vector<ErrorCase>& errorCases() {
  static const auto* const cases = new std::vector<ErrorCase>{
      {"(", RE2::ErrorMissingParen, "error parsing regexp: missing closing ): `(`"},
      {"a(b", RE2::ErrorMissingParen, "error parsing regexp: missing closing ): `a(b`"},
      {")", RE2::ErrorUnexpectedParen, "error parsing regexp: unexpected ): `)`"},
      {"a)", RE2::ErrorUnexpectedParen, "error parsing regexp: unexpected ): `a)`"},
      {"[", RE2::ErrorMissingBracket, "error parsing regexp: missing closing ]: `[`"},
      {"x[a", RE2::ErrorMissingBracket, "error parsing regexp: missing closing ]: `[a`"},
      {"\\8", RE2::ErrorBadEscape, "error parsing regexp: invalid escape sequence: `\\8`"},
      {"\\1", RE2::ErrorBadEscape, "error parsing regexp: invalid escape sequence: `\\1`"},
      {"[z-a]", RE2::ErrorBadCharRange,
       "error parsing regexp: invalid character class range: `z-a`"},
      {"\\pX", RE2::ErrorBadCharRange,
       "error parsing regexp: invalid character class range: `\\pX`"},
      {"[[:foo:]]", RE2::ErrorBadCharRange,
       "error parsing regexp: invalid character class range: `[:foo:]`"},
      {"*", RE2::ErrorRepeatArgument,
       "error parsing regexp: missing argument to repetition operator: `*`"},
      {"(+)", RE2::ErrorRepeatArgument,
       "error parsing regexp: missing argument to repetition operator: `+`"},
      {"a**", RE2::ErrorRepeatOp, "error parsing regexp: invalid nested repetition operator: `**`"},
      {"a{2}{3}", RE2::ErrorRepeatOp,
       "error parsing regexp: invalid nested repetition operator: `{2}{3}`"},
      {"x{1001}", RE2::ErrorRepeatSize, "error parsing regexp: invalid repeat count: `{1001}`"},
      {"x{2,1}", RE2::ErrorRepeatSize, "error parsing regexp: invalid repeat count: `{2,1}`"},
      // Nested counts multiply; past 1000 in all RE2 refuses the outermost.
      {"((a{100}){100}){100}", RE2::ErrorRepeatSize,
       "error parsing regexp: invalid repeat count: `{100}`"},
      {"(?P<>x)", RE2::ErrorBadNamedCapture,
       "error parsing regexp: invalid named capture: `(?P<>`"},
      {"(?P<n!>x)", RE2::ErrorBadNamedCapture,
       "error parsing regexp: invalid named capture: `(?P<n!>`"},
      {"(?<x)", RE2::ErrorBadPerlOp,
       "error parsing regexp: invalid or unsupported Perl syntax: `(?<`"},
      {"(?=a)", RE2::ErrorBadPerlOp,
       "error parsing regexp: invalid or unsupported Perl syntax: `(?=`"},
      {"(?i", RE2::ErrorBadPerlOp,
       "error parsing regexp: invalid or unsupported Perl syntax: `(?i`"},
      // RE2 names no part for these three; the service supplies one.
      {"\\", RE2::ErrorTrailingBackslash,
       "error parsing regexp: trailing backslash at end of expression: `\\`"},
      {"ab\\", RE2::ErrorTrailingBackslash,
       "error parsing regexp: trailing backslash at end of expression: `\\`"},
      {"a\xff"
       "b",
       RE2::ErrorBadUTF8,
       "error parsing regexp: invalid UTF-8: `\xff"
       "b`"},
      {"\xc0\x80", RE2::ErrorBadUTF8, "error parsing regexp: invalid UTF-8: `\xc0\x80`"},
      // UTF-8 is checked before the syntax, so the bad byte wins over the '('.
      {"(\xe2\x82", RE2::ErrorBadUTF8, "error parsing regexp: invalid UTF-8: `\xe2\x82`"},
      {"\\pL{1000}", RE2::ErrorPatternTooLarge,
       "error parsing regexp: expression too large: `\\pL{1000}`"},
  };
  return *cases;
}

TEST(MatchServiceTest, ReportsCompileErrors) {
  MatchService service;
  for (const ErrorCase& c : errorCases()) {
    SCOPED_TRACE("pattern " + c.pattern);
    bool matched = true;
    std::string error;
    EXPECT_FALSE(service.match(c.pattern, "non-empty", &matched, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(matched) << "matched must be left alone on an error";
  }
}

// Pins the table above to the library: each row's pattern gives the code it
// claims, and the offending part, where RE2 names one, is RE2's own.
TEST(MatchServiceTest, ErrorRowsAgreeWithTheLibrary) {
  for (const ErrorCase& c : errorCases()) {
    SCOPED_TRACE("pattern " + c.pattern);
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_log_errors(false);
    const RE2 compiled(c.pattern, options);
    EXPECT_EQ(compiled.error_code(), c.code);
    if (!compiled.error_arg().empty()) {
      EXPECT_EQ(c.error.substr(c.error.size() - compiled.error_arg().size() - 1),
                compiled.error_arg() + "`");
    }
  }
}

// RE2 itself takes encoded surrogates; the service refuses them, so that the
// whole pattern and its rewritten elements agree on what is valid UTF-8.
TEST(MatchServiceTest, RefusesEncodedSurrogates) {
  MatchService service;
  bool matched = false;
  std::string error;
  EXPECT_FALSE(service.match("a\xed\xa0\x80", "a", &matched, &error));
  EXPECT_EQ(error, "error parsing regexp: invalid UTF-8: `\xed\xa0\x80`");
}

TEST(MatchServiceTest, CompilesOnlyWhenThePatternChanges) {
  MatchService service;
  bool matched = false;
  std::string error;
  for (const char* name : {"Benchmark", "Example_Shard_r133", "Example_Shard_r12"}) {
    ASSERT_TRUE(service.match("Shard", name, &matched, &error));
  }
  EXPECT_EQ(service.compileCount(), 1);
  ASSERT_TRUE(service.match("r12", "Example_Shard_r12", &matched, &error));
  EXPECT_EQ(service.compileCount(), 2);
  ASSERT_TRUE(service.match("Shard", "Example_Shard_r12", &matched, &error));
  EXPECT_EQ(service.compileCount(), 3);
  // A pattern that failed is remembered with its error, too.
  EXPECT_FALSE(service.match("(", "x", &matched, &error));
  EXPECT_FALSE(service.match("(", "y", &matched, &error));
  EXPECT_EQ(service.compileCount(), 4);
  EXPECT_EQ(error, "error parsing regexp: missing closing ): `(`");
}

// The empty pattern must be told apart from "no pattern yet": a fresh
// service compiles it rather than finding it kept.
TEST(MatchServiceTest, EmptyPatternOnAFreshService) {
  MatchService service;
  bool matched = false;
  std::string error;
  ASSERT_TRUE(service.match("", "anything", &matched, &error));
  EXPECT_TRUE(matched);
  EXPECT_EQ(service.compileCount(), 1);
}

TEST(MatchServiceTest, PatternsMayHoldNulBytes) {
  MatchService service;
  bool matched = true;
  std::string error;
  const std::string pattern("a\0b", 3);
  ASSERT_TRUE(service.match(pattern, "a", &matched, &error)) << error;
  EXPECT_FALSE(matched);
  ASSERT_TRUE(service.match(pattern, std::string("xa\0by", 5), &matched, &error));
  EXPECT_TRUE(matched);
}

// The process's service is one for every thread: a pattern that one thread
// left compiled is reused by another, which sees the same count.
TEST(MatchServiceTest, ProcessServiceIsSharedByEveryThread) {
  MatchService& service = processMatchService();
  bool matched = false;
  std::string error;
  // Two patterns, so the count is at least two whatever ran before.
  ASSERT_TRUE(service.match("SharedFirst", "x", &matched, &error));
  ASSERT_TRUE(service.match("SharedSecond", "x", &matched, &error));
  const int compiled = service.compileCount();
  int otherCount = 0;
  bool otherMatched = false;
  std::thread other([&] {
    std::string otherError;
    ASSERT_TRUE(processMatchService().match("SharedSecond", "a SharedSecond b", &otherMatched,
                                            &otherError));
    otherCount = processMatchService().compileCount();
  });
  other.join();
  EXPECT_TRUE(otherMatched);
  EXPECT_EQ(otherCount, compiled);
}

// Threads alternate between patterns so that every call may replace the
// kept pattern under the others; each must still get its own pattern's
// answer. ThreadSanitizer checks the locking.
TEST(MatchServiceTest, ConcurrentCallersGetTheirOwnPattern) {
  MatchService service;
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&service, &wrong, t] {
      const std::string pattern = "r1" + std::to_string(2 + t % 2) + "$";
      for (int i = 0; i < kRounds; ++i) {
        bool matched = false;
        std::string error;
        const bool ok = service.match(pattern, "Example_Shard_r12", &matched, &error);
        if (!ok || matched != (t % 2 == 0)) ++wrong;
        if (service.match("(", "x", &matched, &error)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace runner
