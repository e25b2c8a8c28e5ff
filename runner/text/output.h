#ifndef RUNNER_OUTPUT_H_
#define RUNNER_OUTPUT_H_

#include <string>
#include <string_view>

namespace runner {

// The runner's own report lines and messages. Each call goes straight to the
// file descriptor with write(2), with no buffer in between, so lines on the
// two streams keep the order of events and nothing is lost when the process
// ends abruptly. Safe to call from any thread.
void writeOut(std::string_view text);
void writeErr(std::string_view text);

// Makes the calling thread the only one whose writeOut/writeErr calls still
// go out; any other thread that writes afterwards blocks for good. A thread
// that is about to end the process as a crash (the time limit) calls this
// first, so the rest of the run can't slip a result line or a verdict in
// before the process ends. Async-signal-safe.
void reserveOutputForCrash();

// printf-style formatting into a string.
std::string strFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace runner

#endif  // RUNNER_OUTPUT_H_
