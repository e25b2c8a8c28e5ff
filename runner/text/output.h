#ifndef RUNNER_TEXT_OUTPUT_H_
#define RUNNER_TEXT_OUTPUT_H_

// The runner's writes to standard output and standard error.

#include <string_view>

namespace runner {

// The runner's own report lines and messages. Each call goes straight to the
// file descriptor with write(2), with no buffer in between, so lines on the
// two streams keep the order of events and nothing is lost when the process
// ends abruptly. Safe to call from any thread.
void writeOut(std::string_view text);
void writeErr(std::string_view text);
}  // namespace runner

#endif  // RUNNER_TEXT_OUTPUT_H_
