/*
 * Flattens the three tables into the single list of names that list mode searches.
 */
#include "runner/main/tables.h"

namespace runner {

std::vector<std::string_view> registeredNames(const Tables& tables) {
  std::vector<std::string_view> names;
  // Room for all three tables at once, so the appends below never reallocate.
  names.reserve(tables.tests.size() + tables.benchmarks.size() + tables.examples.size());
  for (const PlainCheck& check : tables.tests) names.push_back(check.name);
  for (const BenchmarkRecord& bench : tables.benchmarks) names.push_back(bench.name);
  for (const ExampleRecord& example : tables.examples) names.push_back(example.name);
  return names;
}

}  // namespace runner
