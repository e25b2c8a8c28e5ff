#ifndef RUNNER_EXAMPLES_H_
#define RUNNER_EXAMPLES_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "runner/registry.h"

namespace runner {

class MatchService;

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

struct ExamplePhaseResult {
  bool ran = false;     // at least one example was selected
  bool ok = true;       // no selected example failed
  int exitStatus = -1;  // >= 0: end the process now with this status
};

// Runs, one after another on the calling thread, each example whose name the
// pattern matches anywhere, capturing its standard output and reporting on
// the real one. A panic leaving an example is reported as a failure and then
// raised again (after `wrapUp`, on the way out to the top); an example that
// ends without returning and without a panic value ends the process with the
// runner's own panic.
ExamplePhaseResult runExamplePhase(std::span<const ExampleRecord> examples,
                                   std::string_view runPattern, bool verbose,
                                   MatchService& matchService);

}  // namespace runner

#endif  // RUNNER_EXAMPLES_H_
