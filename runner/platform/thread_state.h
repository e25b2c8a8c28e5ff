#ifndef RUNNER_PLATFORM_THREAD_STATE_H_
#define RUNNER_PLATFORM_THREAD_STATE_H_

// What the kernel says about the threads of this process, for code that
// must wait until another thread is blocked, such as a test or fixture
// that stages a contended lock.

#include <atomic>
#include <mutex>

#include "runner/platform/config.h"

namespace runner::platform {

// The kernel thread id of the calling thread.
int callingThreadId();

// Whether thread `threadId` of this process sleeps in the kernel: blocked
// on a lock, a condition or a read. False once it has exited.
bool threadIsSleeping(int threadId);

// Lets one thread wait until another has blocked: the other calls
// announce() just before it blocks, and waitUntilBlocked() returns once it
// sleeps in the kernel.
class BlockWatch {
 public:
  void announce() { threadId_.store(callingThreadId()); }
  void waitUntilBlocked() const;

 private:
  std::atomic<int> threadId_{0};
};

// Stages one contended lock: holds a fresh mutex while `contend` runs on a
// thread of its own, and lets go once that thread is blocked. `contend`
// calls watch->announce(), then locks the mutex. Returns when that thread
// has ended.
void contendOnce(void (*contend)(std::mutex* mutex, BlockWatch* watch));

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_THREAD_STATE_H_
