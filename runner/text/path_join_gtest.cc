/*
 * Two tables check the path functions by exact result: the first goes through joining and cleaning
 * together, the second through cleaning alone. They differ on empty input, where joinPath gives
 * the empty text and cleanPath gives ".".
 */
#include "runner/text/path_join.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace runner {
namespace {

struct JoinCase {
  std::vector<std::string_view> elements;
  const char* want;
};

TEST(JoinPathTest, Table) {
  // The row "a", "/" is joined to "a//" and cleaned to "a": a slash in a later element does not
  // make the path rooted. Names such as "a..b" and ".b" hold dots but are ordinary elements, since
  // only a whole element of "." or ".." is special.
  const JoinCase cases[] = {
      {{}, ""},
      {{"", ""}, ""},
      {{"bcd", "efg", "abcdefgh"}, "bcd/efg/abcdefgh"},
      {{"000", "000", ""}, "000/000"},
      {{"00", ""}, "00"},
      {{"", "a"}, "a"},
      {{"", "", "a", "b"}, "a/b"},
      {{"a", "", "b"}, "a/b"},
      {{"00", "a/"}, "00/a"},
      {{"/.", "x/./y"}, "/x/y"},
      {{"x/", "x/./y"}, "x/x/y"},
      {{"00", ".."}, "."},
      {{"..", "a..b"}, "../a..b"},
      {{"a.", ".b", "a..b"}, "a./.b/a..b"},
      {{"/.", "ab/.."}, "/"},
      {{"a ", "a b"}, "a /a b"},
      {{"/", "a"}, "/a"},
      {{"a", "/"}, "a"},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.elements));
    EXPECT_EQ(joinPath(c.elements), c.want);
  }
}

TEST(CleanPathTest, Table) {
  // In "a/../.." the first ".." removes "a" and the second has nothing left to remove, so it
  // stays. In "/a/b/../../.." the surplus ".." is dropped at the root.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"..", ".."},
      {"../..", "../.."},
      {"../../a/..", "../.."},
      {"a/..", "."},
      {"a/../..", ".."},
      {"a/b/../c", "a/c"},
      {"a//b///c/", "a/b/c"},
      {"./a/./b/.", "a/b"},
      {"/a/b/../../..", "/"},
      {"abc/../../x", "../x"},
      {"...", "..."},
      {"a/.../b", "a/.../b"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(cleanPath(in), want);
  }
}

}  // namespace
}  // namespace runner
