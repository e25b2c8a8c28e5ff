#ifndef RUNNER_PLATFORM_THREAD_NAME_H_
#define RUNNER_PLATFORM_THREAD_NAME_H_

// The names that threads of this process carry, as the kernel keeps them
// (at most 15 bytes, set with pthread_setname_np or inherited from the
// thread that started them).

#include <string>

#include "runner/platform/config.h"

namespace runner::platform {

// The name the thread with kernel id `threadId` has now; empty once it has
// exited. Allocates; not for signal handlers.
std::string threadName(int threadId);

// Names the calling thread; names longer than 15 bytes are cut.
void setCurrentThreadName(const std::string& name);

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_THREAD_NAME_H_
