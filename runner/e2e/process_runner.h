#ifndef RUNNER_E2E_PROCESS_RUNNER_H_
#define RUNNER_E2E_PROCESS_RUNNER_H_

// Runs a program as a child process for the end-to-end tests: standard input
// from /dev/null, both output streams collected, and a deadline after which
// the child is killed, so a program that hangs fails its test instead of
// holding up the whole suite.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "runner/platform/config.h"

namespace runner::e2e {

// Half of a test's default timeout in the same configuration (the
// sanitizers slow every run several times over), so that a hanging child is
// killed and reported before the test itself is.
inline constexpr std::chrono::seconds kDefaultDeadline =
    30 * std::chrono::seconds(platform::kBuildSlowdown);

struct ProcessResult {
  std::string out;
  std::string err;
  int exitStatus = -1;    // -1 when the process did not exit normally
  int termSignal = 0;     // the signal that ended it, if any
  bool timedOut = false;  // killed (SIGKILL) for outliving its deadline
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
  // "NAME=value" entries added to the child's environment (the caller's),
  // each replacing a variable of that name there or earlier in the list.
  std::vector<std::string> environment;
  // When not 0: sent to the child once its standard error holds
  // `signalWhenErrHolds`, so that a test can interrupt it in a known state.
  int signalToSend = 0;
  std::string signalWhenErrHolds;
  // When not zero: if the child's standard error still lacks
  // `signalAnswer` this long after the signal was sent, it is sent once
  // more. For ThreadSanitizer builds, whose runtime holds back an
  // asynchronous signal until the thread that took it passes through one of
  // its interceptors: a held-back SIGQUIT can stay unanswered for minutes,
  // where a second one is answered.
  std::chrono::milliseconds resendAfter{0};
  std::string signalAnswer;
  // How long the child may run. When it passes, the child's whole process
  // group is killed, the result says so and a line on this process's
  // standard error names the program.
  std::chrono::milliseconds deadline = kDefaultDeadline;
  // When not -1, the child drops to this user and group id before it
  // starts (the caller must be allowed to), so that permission bits apply
  // even when the tests run as root.
  int userId = -1;
};

// Runs `program` with argv[0] = `program` followed by `args`, and waits
// until it has exited and both output streams are at their end, or until its
// deadline. Aborts the test program when it can't start the child at all.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

}  // namespace runner::e2e

#endif  // RUNNER_E2E_PROCESS_RUNNER_H_
