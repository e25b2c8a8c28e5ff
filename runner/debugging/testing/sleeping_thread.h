#ifndef RUNNER_DEBUGGING_TESTING_SLEEPING_THREAD_H_
#define RUNNER_DEBUGGING_TESTING_SLEEPING_THREAD_H_

// For the tests of dumps and crash reports, which stage threads asleep in
// the kernel before they take a report of them. Test-only.

#include <thread>

#include "runner/platform/thread_state.h"

namespace runner::platform {

// Waits until the thread is asleep in the kernel.
inline void waitUntilSleeping(int tid) {
  while (!threadIsSleeping(tid)) std::this_thread::yield();
}

}  // namespace runner::platform

#endif  // RUNNER_DEBUGGING_TESTING_SLEEPING_THREAD_H_
