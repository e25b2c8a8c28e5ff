#ifndef RUNNER_PLATFORM_THREAD_IDENTITY_H_
#define RUNNER_PLATFORM_THREAD_IDENTITY_H_

// Who the calling thread and process are, by the numbers and the name the
// system shows in tools (ps, top, /proc). Thread names are in
// thread_name.h.

#include <string_view>

#include "runner/platform/config.h"

namespace runner::platform {

// The process id.
int currentProcessId();

// The kernel thread id of the calling thread; the main thread's equals the
// process id.
int currentThreadId();

// The program's file name without its directory, as it was started.
std::string_view programName();

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_THREAD_IDENTITY_H_
