/*
 * Checks list mode through listMatchingNames, whose returned text and status can be compared
 * without capturing the standard streams. A table of patterns runs against one fixed name list,
 * and a separate test counts compilations.
 */
#include "runner/match/list_mode.h"

#include <string>

#include <gtest/gtest.h>

namespace runner {
namespace {

// The runner's own names, in listing order.
constexpr std::string_view kRunnerNames[] = {
    "Benchmark",
    "Example_Shard_r133",
    "Example_Shard_r122",
    "Example_Shard_r12",
};

struct ListCase {
  std::string pattern;
  std::string out;
  // The whole line, newline included. It shows the pattern quoted and then the offending part raw,
  // so the \xff row expects an escaped and an unescaped form.
  std::string err;
  int status;
};

TEST(ListModeTest, ListsMatchingNamesInTableOrder) {
  const ListCase cases[] = {
      {".", "Benchmark\nExample_Shard_r133\nExample_Shard_r122\nExample_Shard_r12\n", "", 0},
      {"Shard_r12", "Example_Shard_r122\nExample_Shard_r12\n", "", 0},
      {"Shard_r12$", "Example_Shard_r12\n", "", 0},
      {"^B|r133", "Benchmark\nExample_Shard_r133\n", "", 0},
      {"nothing", "", "", 0},
      // The whole pattern is used: neither split at '/' nor rewritten.
      {"Example_Shard_r12/x", "", "", 0},
      {"Shard r12", "", "", 0},
      {"(", "",
       "testing: invalid regexp in -test.list (\"(\"): "
       "error parsing regexp: missing closing ): `(`\n",
       1},
      {"a**", "",
       "testing: invalid regexp in -test.list (\"a**\"): "
       "error parsing regexp: invalid nested repetition operator: `**`\n",
       1},
      {"r12\xff", "",
       "testing: invalid regexp in -test.list (\"r12\\xff\"): "
       "error parsing regexp: invalid UTF-8: `\xff`\n",
       1},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE("pattern " + c.pattern);
    // A fresh service per row, so no pattern or error kept from an earlier row can affect this
    // one.
    MatchService service;
    const ListModeOutput got = listMatchingNames(c.pattern, kRunnerNames, service);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.status, c.status);
  }
}

TEST(ListModeTest, CompilesThePatternOnce) {
  MatchService service;
  // The initial check against "non-empty" compiles the pattern; the four name searches then reuse
  // it, giving 1 rather than 5.
  listMatchingNames(".", kRunnerNames, service);
  EXPECT_EQ(service.compileCount(), 1);
}

}  // namespace
}  // namespace runner
