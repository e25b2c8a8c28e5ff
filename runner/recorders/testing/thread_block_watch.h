#ifndef RUNNER_RECORDERS_TESTING_THREAD_BLOCK_WATCH_H_
#define RUNNER_RECORDERS_TESTING_THREAD_BLOCK_WATCH_H_

// For tests and fixtures that must wait until another thread is blocked,
// such as one that stages a contended lock. Test-only: production code
// never waits on another thread's scheduler state.

#include <atomic>
#include <mutex>

#include "runner/platform/config.h"
#include "runner/platform/thread_identity.h"

namespace runner::platform {

// Lets one thread wait until another has blocked: the other calls
// announce() just before it blocks, and waitUntilBlocked() returns once it
// sleeps in the kernel.
class BlockWatch {
 public:
  void announce() { threadId_.store(currentThreadId()); }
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

#endif  // RUNNER_RECORDERS_TESTING_THREAD_BLOCK_WATCH_H_
