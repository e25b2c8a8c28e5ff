#ifndef RUNNER_PLATFORM_THREAD_EXIT_H_
#define RUNNER_PLATFORM_THREAD_EXIT_H_

// A call made as a thread ends, for what the thread keeps outside itself:
// a buffer that another thread reads, say, which goes back to a pool. It
// comes after the thread's thread_local destructors, so what they do still
// finds the resource in place.

#include <string>

#include "runner/platform/config.h"

namespace runner::platform {

// One kind of call at thread exit.
class ThreadExitCall {
 public:
  constexpr ThreadExitCall() = default;
  ThreadExitCall(const ThreadExitCall&) = delete;
  ThreadExitCall& operator=(const ThreadExitCall&) = delete;

  // Makes the call `atExit` known; later calls of make do nothing. False
  // with *error set when the system has no room for another.
  bool make(void (*atExit)(void* value), std::string* error);
  // Has `atExit(value)` called when the calling thread ends (by returning
  // or by pthread_exit; the process's end calls nothing); null cancels it.
  // Allocates nothing for the process's first 32 kinds (the system keeps
  // those in the thread itself). REQUIRES: made.
  void setForThisThread(void* value) const;

 private:
  bool made_ = false;
  unsigned key_ = 0;
};

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_THREAD_EXIT_H_
