#ifndef RUNNER_E2E_RUNNER_OUTPUT_H_
#define RUNNER_E2E_RUNNER_OUTPUT_H_

// What the built runner prints in common, for the end-to-end tables.

#include <string>

#include "runner/e2e/e2e_paths.h"

namespace runner::e2e {

// Standard output of a verbose run of all three examples, as a regular
// expression (durations vary).
inline const std::string kVerboseExampleRun =
    "=== RUN   Example_Shard_r133\n--- PASS: Example_Shard_r133 \\([0-9]+\\.[0-9][0-9]s\\)\n"
    "=== RUN   Example_Shard_r122\n--- PASS: Example_Shard_r122 \\([0-9]+\\.[0-9][0-9]s\\)\n"
    "=== RUN   Example_Shard_r12\n--- PASS: Example_Shard_r12 \\([0-9]+\\.[0-9][0-9]s\\)\n";

// The first line of the usage listing, naming the runner as the tests
// invoke it.
inline const std::string kUsageStart = std::string("Usage of ") + kRunnerPath + ":\n";

// A command-line error: its message, then the usage listing.
inline std::string usageAfter(const std::string& message) { return message + "\n" + kUsageStart; }

}  // namespace runner::e2e

#endif  // RUNNER_E2E_RUNNER_OUTPUT_H_
