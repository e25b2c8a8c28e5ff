#ifndef RUNNER_FLAGS_H_
#define RUNNER_FLAGS_H_

#include <span>
#include <string>
#include <string_view>

#include "runner/options.h"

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

// The usage listing for standard error: "Usage of NAME:\n", then for each
// option in name order its name and argument word, its help text and, when
// the default is not the zero value of its kind, " (default ...)".
std::string usageListing(std::string_view programName);

}  // namespace runner

#endif  // RUNNER_FLAGS_H_
