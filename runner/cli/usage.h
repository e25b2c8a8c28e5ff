#ifndef RUNNER_CLI_USAGE_H_
#define RUNNER_CLI_USAGE_H_

// The usage listing that a help request and command-line errors print.

#include <string>
#include <string_view>

namespace runner {

// The usage listing for standard error: "Usage of NAME:\n", then for each
// option in name order its name and argument word, its help text and, when
// the default is not the zero value of its kind, " (default ...)".
std::string usageListing(std::string_view programName);

}  // namespace runner

#endif  // RUNNER_CLI_USAGE_H_
