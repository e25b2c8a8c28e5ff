#ifndef RUNNER_CLI_COMMAND_LINE_H_
#define RUNNER_CLI_COMMAND_LINE_H_

// Reading the command line into the run options, and the checks on their
// values that only make sense once all of them are read.

#include <span>
#include <string>
#include <string_view>

#include "runner/cli/run_options.h"

namespace runner {

enum class ParseOutcome { kOk, kHelp, kError };

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::kOk;
  // kError: the error line without its newline, e.g.
  // "flag provided but not defined: -foo". Empty otherwise.
  std::string message;
};

// Reads the arguments after the program name into *options, which holds the
// defaults on entry. Options come first, each as -name or --name, with a
// value attached by "=" or, for every kind but a switch, as the next
// argument; the first argument that is not an option ends reading and it and
// the rest are ignored. Writes nothing and never ends the process: the
// caller prints the message and the usage listing and picks the status.
// On kError, *options may hold some of the values read before the error.
ParseResult parseCommandLine(std::span<char* const> args, RunOptions* options);

// Every option at its default; test.parallel is the processor count at
// start-up.
RunOptions defaultOptions();

// Checks the values that parsing accepts but a run can't use: -test.parallel
// must be at least 1. On failure returns false and sets *message to the
// error line without its newline; the caller adds the usage listing and
// ends with status 2.
bool checkOptionValues(const RunOptions& options, std::string* message);

}  // namespace runner

#endif  // RUNNER_CLI_COMMAND_LINE_H_
