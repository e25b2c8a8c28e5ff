#ifndef RUNNER_E2E_PROCESS_RUNNER_H_
#define RUNNER_E2E_PROCESS_RUNNER_H_

// Runs a program as a child process and collects its output and how it
// ended, for the end-to-end tests.

#include <string>
#include <utility>
#include <vector>

namespace runner::e2e {

struct ProcessResult {
  std::string out;
  std::string err;
  int exitStatus = -1;  // -1 when the process did not exit normally
  int termSignal = 0;   // the signal that ended it, if any
};

struct ProcessOptions {
  // Descriptors to leave closed in the child: 0, 1 and/or 2. A closed
  // stream's output is not collected.
  std::vector<int> closedDescriptors;
  std::string workingDirectory;  // empty: the caller's
  // Resource limits (RLIMIT_*, value) set in the child before it starts.
  std::vector<std::pair<int, unsigned long>> limits;
  // Descriptors (1 and/or 2) that are pipes whose reader has already gone,
  // as when the runner's output is piped into a program that exits at once.
  std::vector<int> brokenPipes;
  // "NAME=value" entries added to the child's environment.
  std::vector<std::string> environment;
  // When not 0: sent to the child once its standard error holds
  // `signalWhenErrHolds`, so that a test can interrupt it in a known state.
  int signalToSend = 0;
  std::string signalWhenErrHolds;
};

// Runs `program` with `args` (argv[0] is `program` unless `args` starts
// with its own), with standard input from /dev/null, and collects both
// output streams in full. Aborts the test program when it can't start the
// child at all.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

}  // namespace runner::e2e

#endif  // RUNNER_E2E_PROCESS_RUNNER_H_
