#include "runner/match/element_matcher.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace runner {
namespace {

struct SplitCase {
  std::string pattern;
  std::vector<std::string> elements;
};

TEST(SplitPatternElementsTest, SplitsAtTopLevelSlashes) {
  const SplitCase cases[] = {
      {"A", {"A"}},
      {"A/B", {"A", "B"}},
      {"A/B/C", {"A", "B", "C"}},
      {"A[/]B", {"A[/]B"}},
      {"(A/B)", {"(A/B)"}},
      {"A\\/B", {"A\\/B"}},
      {"A/", {"A", ""}},
      {"/", {"", ""}},
      {"/A", {"", "A"}},
      {"A//B", {"A", "", "B"}},
      {"[/", {"[/"}},
      // ']' never takes the bracket depth below zero.
      {"]/x", {"]", "x"}},
      {"]]/x", {"]]", "x"}},
      {"[a]]/x", {"[a]]", "x"}},
      // Parentheses inside brackets do not count.
      {"[(]/x", {"[(]", "x"}},
      {"([)]/x)/y", {"([)]/x)", "y"}},
      // An unmatched ')' leaves the depth below zero, so later '/' stay put.
      {")/x", {")/x"}},
      {"(a)/(b)", {"(a)", "(b)"}},
      // An escaped bracket or parenthesis is an ordinary character.
      {"\\[/x", {"\\[", "x"}},
      {"\\(/x", {"\\(", "x"}},
      {"a\\\\/b", {"a\\\\", "b"}},
      {"a\\", {"a\\"}},
      {"\xc3\xa9/\xe3\x80\x80", {"\xc3\xa9", "\xe3\x80\x80"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE("pattern " + c.pattern);
    const std::vector<std::string_view> got = splitPatternElements(c.pattern);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.elements);
  }
}

struct RewriteCase {
  std::string element;
  std::string rewritten;
};

TEST(RewritePatternElementTest, MakesElementsPrintable) {
  const RewriteCase cases[] = {
      {"", ""},
      {"Shard_r12", "Shard_r12"},
      {"Shard r12", "Shard_r12"},
      {"a\tb\nc\vd\fe\rf", "a_b_c_d_e_f"},
      {"\xc2\x85\xc2\xa0\xe1\x9a\x80", "___"},                       // U+0085 U+00A0 U+1680
      {"\xe2\x80\x80\xe2\x80\x8a", "__"},                            // U+2000 U+200A
      {"\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f", "____"},  // U+2028 U+2029 U+202F U+205F
      {"a\xe3\x80\x80"
       "b",
       "a_b"},  // U+3000
      {"\x07", "\\a"},
      {"\x08", "\\b"},
      {"\x01", "\\x01"},
      {"\x1b[", "\\x1b["},
      {"\x7f", "\\x7f"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\xc2\x80", "\\u0080"},                   // C1 control
      {"\xc2\xad", "\\u00ad"},                   // soft hyphen, a format character
      {"\xe2\x80\x8b", "\\u200b"},               // zero width space is not white space
      {"\xef\xbf\xbe", "\\ufffe"},               // noncharacter, unassigned
      {"\xf3\xa0\x80\x81", "\\U000e0001"},       // language tag, a format character
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // a symbol stays
      {"\xc3\xa9\\pL", "\xc3\xa9\\pL"},
      // Invalid bytes become U+FFFD one by one, and U+FFFD stays as it is.
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE("element " + c.element);
    EXPECT_EQ(rewritePatternElement(c.element), c.rewritten);
  }
}

TEST(ElementMatcherBuildTest, KeepsRewrittenElements) {
  MatchService service;
  ElementMatcher matcher;
  std::string message;
  ASSERT_TRUE(ElementMatcher::build("Shard r12/x\x01/", "-test.run", service, &matcher, &message))
      << message;
  EXPECT_EQ(matcher.elements(), (std::vector<std::string>{"Shard_r12", "x\\x01", ""}));
  EXPECT_EQ(matcher.displayName(), "-test.run");
  EXPECT_TRUE(message.empty());
}

TEST(ElementMatcherBuildTest, EmptyPatternHasNoElements) {
  MatchService service;
  ElementMatcher matcher;
  std::string message;
  ASSERT_TRUE(ElementMatcher::build("", "-test.bench", service, &matcher, &message));
  EXPECT_TRUE(matcher.elements().empty());
}

struct BuildErrorCase {
  std::string pattern;
  const char* displayName;
  std::string message;
};

TEST(ElementMatcherBuildTest, ReportsTheFirstBadElement) {
  const BuildErrorCase cases[] = {
      {"(", "-test.run",
       "testing: invalid regexp for element 0 of -test.run (\"(\"): "
       "error parsing regexp: missing closing ): `(`\n"},
      {"ok/a**/[", "-test.bench",
       "testing: invalid regexp for element 1 of -test.bench (\"a**\"): "
       "error parsing regexp: invalid nested repetition operator: `**`\n"},
      // The message quotes the element as rewritten.
      {"x/\x01(", "-test.run",
       "testing: invalid regexp for element 1 of -test.run (\"\\\\x01(\"): "
       "error parsing regexp: missing closing ): `\\x01(`\n"},
      {"a b)", "-test.run",
       "testing: invalid regexp for element 0 of -test.run (\"a_b)\"): "
       "error parsing regexp: unexpected ): `a_b)`\n"},
      {"a/\\", "-test.run",
       "testing: invalid regexp for element 1 of -test.run (\"\\\\\"): "
       "error parsing regexp: trailing backslash at end of expression: `\\`\n"},
  };
  for (const BuildErrorCase& c : cases) {
    SCOPED_TRACE("pattern " + c.pattern);
    MatchService service;
    ElementMatcher matcher;
    std::string ignored;
    ASSERT_TRUE(ElementMatcher::build("kept", "-test.run", service, &matcher, &ignored));
    std::string message;
    EXPECT_FALSE(ElementMatcher::build(c.pattern, c.displayName, service, &matcher, &message));
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(matcher.elements(), std::vector<std::string>{"kept"})
        << "a failed build changes nothing";
  }
}

// Invalid bytes pass the element check (they are rewritten to U+FFFD), even
// though the same pattern fails when searched as a whole.
TEST(ElementMatcherBuildTest, InvalidUtf8PassesAsElements) {
  MatchService service;
  ElementMatcher matcher;
  std::string message;
  ASSERT_TRUE(ElementMatcher::build("r12\xff", "-test.run", service, &matcher, &message))
      << message;
  bool matched = false;
  std::string error;
  EXPECT_FALSE(service.match("r12\xff", "non-empty", &matched, &error));
}

struct CheckCase {
  const char* pattern;
  const char* name;
  bool accepted;
  bool partial;
};

TEST(ElementMatcherCheckTest, AcceptsLevelByLevel) {
  constexpr CheckCase kCases[] = {
      {"", "Benchmark", true, false},
      {"", "a/b/c", true, false},
      {"Bench", "Benchmark", true, false},
      {"^Bench$", "Benchmark", false, false},
      {"Shard_r12", "Example_Shard_r122", true, false},
      {"Shard_r12$", "Example_Shard_r122", false, false},
      {"Shard r12$", "Example_Shard_r12", true, false},  // the space became '_'
      // One element against more parts: only the first part is looked at.
      {"Bench", "Benchmark/sub", true, false},
      {"Bench", "Other/Benchmark", false, false},
      // Two elements against one part: the rest decides partial.
      {"Bench/x", "Benchmark", true, true},
      {"Bench/", "Benchmark", true, true},
      {"Nope/x", "Benchmark", false, false},
      // Two elements against two parts.
      {"Bench/x", "Benchmark/xy", true, false},
      {"Bench/x", "Benchmark/y", false, false},
      {"Bench/", "Benchmark/", true, false},
      {"Bench/^$", "Benchmark/", true, false},
      {"Bench/^$", "Benchmark/y", false, false},
      {"Bench/x", "Benchmark/x/more", true, false},
      // A '/' that does not split is searched for in the part, which never
      // holds one.
      {"(Bench/x)", "Benchmark/x", false, false},
      {"a/b/c", "a/b", true, true},
  };
  MatchService service;
  for (const CheckCase& c : kCases) {
    SCOPED_TRACE(std::string("pattern ") + c.pattern + " name " + c.name);
    ElementMatcher matcher;
    std::string message;
    ASSERT_TRUE(ElementMatcher::build(c.pattern, "-test.bench", service, &matcher, &message))
        << message;
    const ElementMatcher::Check check = matcher.check(c.name);
    EXPECT_EQ(check.accepted, c.accepted);
    EXPECT_EQ(check.partial, c.partial);
  }
}

TEST(ElementMatcherCheckTest, DefaultMatcherAcceptsEverything) {
  const ElementMatcher matcher;
  const ElementMatcher::Check check = matcher.check("x/y");
  EXPECT_TRUE(check.accepted);
  EXPECT_FALSE(check.partial);
}

}  // namespace
}  // namespace runner
