#ifndef RUNNER_PLATFORM_THREAD_LIST_H_
#define RUNNER_PLATFORM_THREAD_LIST_H_

// The kernel ids of the process's threads, as /proc/self/task lists them,
// read without allocating, for the crash path and the samplers.

#include <cstddef>

#include "runner/platform/config.h"

namespace runner::platform {

// Reads the thread ids from `fd`, a descriptor of /proc/self/task at the
// start of its listing, into `ids`. Returns how many threads there are,
// which may exceed `capacity`. Async-signal-safe: getdents64 into a fixed
// array, as opendir would allocate.
std::size_t listThreadsIn(int fd, int* ids, std::size_t capacity);

// The same through a descriptor of its own, opened and closed here; 0 when
// none can be opened. Async-signal-safe.
std::size_t listThreads(int* ids, std::size_t capacity);

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_THREAD_LIST_H_
