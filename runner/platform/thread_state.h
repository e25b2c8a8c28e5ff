#ifndef RUNNER_PLATFORM_THREAD_STATE_H_
#define RUNNER_PLATFORM_THREAD_STATE_H_

// What the kernel says about the threads of this process, for code that
// must wait until another thread is blocked, such as a test or fixture
// that stages a contended lock.

#include "runner/platform/config.h"

namespace runner::platform {

// The kernel thread id of the calling thread.
int callingThreadId();

// Whether thread `threadId` of this process sleeps in the kernel: blocked
// on a lock, a condition or a read. False once it has exited.
bool threadIsSleeping(int threadId);

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_THREAD_STATE_H_
