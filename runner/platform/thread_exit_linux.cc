/*
 * Wraps a pthread key whose destructor is the exit call: make creates the key, and
 * setForThisThread stores the calling thread's value under it.
 */
#include "runner/platform/thread_exit.h"

#include <pthread.h>

#include "runner/platform/fd_io.h"

namespace runner::platform {

static_assert(sizeof(pthread_key_t) == sizeof(unsigned));

bool ThreadExitCall::make(void (*atExit)(void* value), std::string* error) {
  if (made_) return true;
  pthread_key_t key;
  if (const int failure = ::pthread_key_create(&key, atExit); failure != 0) {
    *error = errnoText(failure);
    return false;
  }
  key_ = key;
  // Set only after success, so a failed make can be tried again.
  made_ = true;
  return true;
}

void ThreadExitCall::setForThisThread(void* value) const {
  ::pthread_setspecific(static_cast<pthread_key_t>(key_), value);
}

}  // namespace runner::platform
