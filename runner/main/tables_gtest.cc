/*
 * Checks the order of registered names by passing them through list mode and comparing its whole
 * output; the registered functions are empty and never called.
 */
#include "runner/main/tables.h"

#include <gtest/gtest.h>

#include "runner/match/list_mode.h"

namespace runner {
namespace {

void noBench(BenchHandle*) {}
void noExample() {}
void noCheck(CheckHandle*) {}

TEST(TablesTest, PlainChecksComeFirst) {
  // TestB precedes TestA so that sorting the names would break the expected output.
  constexpr PlainCheck kChecks[] = {{"TestB", noCheck}, {"TestA", noCheck}};
  constexpr ExampleRecord kOneExample[] = {{"ExampleT", noExample, "", false}};
  constexpr BenchmarkRecord kOneBench[] = {{"BenchmarkT", noBench}};
  const Tables tables{kChecks, kOneBench, kOneExample};
  MatchService service;
  const ListModeOutput got = listMatchingNames("T", registeredNames(tables), service);
  EXPECT_EQ(got.out, "TestB\nTestA\nBenchmarkT\nExampleT\n");
  EXPECT_EQ(got.status, 0);
}

}  // namespace
}  // namespace runner
