#ifndef RUNNER_PLATFORM_SIGNAL_STACK_H_
#define RUNNER_PLATFORM_SIGNAL_STACK_H_

// Alternate signal stacks: the room a thread's crash and dump handlers run
// in, so that a thread that overflowed its own stack still reports. Threads
// get theirs from startThread (thread_start.h) or prepareThreadForCrashes
// (runner/debugging/crash_handlers.h); nothing else maps one.

#include <cstddef>
#include <string>

#include "runner/platform/config.h"

namespace runner::platform {

// The size of every alternate signal stack. The handlers that run on it
// only unwind their own thread's stack and write from fixed buffers; all
// symbolising happens on the crash reporter's or the dumping thread's own
// stack.
std::size_t signalStackSize();

// One mapped alternate signal stack, with an inaccessible lowest page so
// that overrunning it faults instead of overwriting what lies below.
class SignalStack {
 public:
  SignalStack() = default;
  // Uninstalls it from the calling thread when installed there, and unmaps
  // it.
  ~SignalStack();
  SignalStack(SignalStack&& other) noexcept;
  SignalStack& operator=(SignalStack&& other) = delete;
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

  // Maps the stack. False with *error set to the system's message when the
  // memory can't be had.
  bool map(std::string* error);

  // Makes it the calling thread's alternate signal stack. False with
  // *error set when the system refuses.
  // REQUIRES: mapped; called at most once, on the thread that keeps it
  // until this object is destroyed.
  bool installOnThisThread(std::string* error);

 private:
  void* memory_ = nullptr;
  bool installed_ = false;
};

// True when the calling thread already has an alternate signal stack.
bool threadHasSignalStack();

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_SIGNAL_STACK_H_
