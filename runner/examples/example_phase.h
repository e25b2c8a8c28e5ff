#ifndef RUNNER_EXAMPLES_EXAMPLE_PHASE_H_
#define RUNNER_EXAMPLES_EXAMPLE_PHASE_H_

// The example phase: runs the selected examples with their standard output
// captured and reports each on the real one.

#include <span>
#include <string>
#include <string_view>

#include "runner/examples/example_record.h"

namespace runner {

class MatchService;

struct ExamplePhaseResult {
  bool ran = false;     // at least one example was selected
  bool ok = true;       // no selected example failed
  int exitStatus = -1;  // >= 0: end the process now with this status
};

// Runs, one after another on the calling thread, each example whose name the
// pattern matches anywhere, capturing its standard output and reporting on
// the real one. A panic leaving an example is reported as a failure and then
// raised again, on its way out to the top; an example that
// ends without returning and without a panic value ends the process with the
// runner's own panic.
ExamplePhaseResult runExamplePhase(std::span<const ExampleRecord> examples,
                                   std::string_view runPattern, bool verbose,
                                   MatchService& matchService);

}  // namespace runner

#endif  // RUNNER_EXAMPLES_EXAMPLE_PHASE_H_
