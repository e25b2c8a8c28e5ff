#ifndef RUNNER_EXAMPLES_OUTPUT_COMPARISON_H_
#define RUNNER_EXAMPLES_OUTPUT_COMPARISON_H_

// Judging an example: what it printed against its expected listing, and
// the report line that says how it went.

#include <cstdint>
#include <string>
#include <string_view>

#include "runner/examples/example_record.h"

namespace runner {

// What one example run left behind, for judging.
struct ExampleOutcome {
  std::string_view captured;  // everything written to standard output
  std::int64_t elapsedNanos = 0;
  bool returned = false;  // the function came back normally
  bool panicked = false;  // it raised a panic (with or without a value)
};

struct ExampleJudgement {
  bool passed = false;
  // The report for standard output: "--- FAIL: ..." with its detail, or
  // "--- PASS: ..." in verbose mode, or nothing.
  std::string report;
};

// Compares the captured text with the expected listing, both trimmed of
// white space at their ends (line order ignored for unordered examples), and
// builds the report lines.
ExampleJudgement judgeExample(const ExampleRecord& example, const ExampleOutcome& outcome,
                              bool verbose);

}  // namespace runner

#endif  // RUNNER_EXAMPLES_OUTPUT_COMPARISON_H_
