#include "runner/recorders/testing/thread_block_watch.h"

#include <thread>

#include "runner/platform/thread_state.h"

namespace runner::platform {

// Nothing between announce() and the wait sleeps, so the first sleep seen
// is the wait.
void BlockWatch::waitUntilBlocked() const {
  while (threadId_.load() == 0 || !threadIsSleeping(threadId_.load())) std::this_thread::yield();
}

void contendOnce(void (*contend)(std::mutex* mutex, BlockWatch* watch)) {
  std::mutex mutex;
  BlockWatch watch;
  mutex.lock();
  std::thread thread(contend, &mutex, &watch);
  watch.waitUntilBlocked();
  mutex.unlock();
  thread.join();
}

}  // namespace runner::platform
