#ifndef RUNNER_PLATFORM_THREAD_IDENTITY_H_
#define RUNNER_PLATFORM_THREAD_IDENTITY_H_

// Who the calling thread and process are, by the numbers and names the
// system shows in tools (ps, top, /proc).

#include <cstddef>
#include <string_view>

#include "runner/platform/config.h"
#include "runner/platform/signal_safe.h"

namespace runner::platform {

// The process id.
int currentProcessId();

// The kernel thread id of the calling thread; the main thread's equals the
// process id. Async-signal-safe.
SHARDING_IN_SIGNAL_HANDLER int currentThreadId();

// Copies the name the system keeps for the calling thread (at most 15
// bytes) into `out` and returns its length; 0 when it can't be read.
// Allocates nothing.
std::size_t currentThreadName(char* out, std::size_t capacity);

// The program's file name without its directory, as it was started.
std::string_view programName();

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_THREAD_IDENTITY_H_
