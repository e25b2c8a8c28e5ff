#ifndef RUNNER_CLI_CPU_LIST_H_
#define RUNNER_CLI_CPU_LIST_H_

// The processor list: the processor counts that -test.cpu asks for.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

// The processor counts that test.cpu asks for, in the order given, repeats
// kept. The value is split at every ","; each piece is trimmed of white space
// and skipped when empty, else read as a decimal integer with an optional
// sign. With no piece left the list is {defaultCount}.
// Every positive count that fits a signed 64-bit integer is taken as given,
// however far above the machine's processors.
// On a piece that is not such a count returns false and sets *message to
// the whole line for standard error, newline included:
// "testing: invalid value \"x\" for -test.cpu\n". *out is then unspecified.
bool buildProcessorList(std::string_view cpuOption, std::int64_t defaultCount,
                        std::vector<std::int64_t>* out, std::string* message);

}  // namespace runner

#endif  // RUNNER_CLI_CPU_LIST_H_
