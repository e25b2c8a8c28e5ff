#ifndef RUNNER_PLATFORM_STACK_DUMP_H_
#define RUNNER_PLATFORM_STACK_DUMP_H_

#include <cstddef>
#include <string>

#include "runner/platform/config.h"

namespace runner::platform {

// Up to this many frames are kept per stack.
inline constexpr std::size_t kMaxFrames = 128;

// The program counters of one thread's stack, innermost first.
struct StackTrace {
  void* pcs[kMaxFrames];
  std::size_t depth = 0;
};

// Captures the calling thread's stack, leaving out the `skip` innermost
// frames (this function's own frame is never included). Async-signal-safe:
// it unwinds without allocating or locking.
void captureStack(StackTrace* trace, std::size_t skip = 0);

// One line pair per frame: the demangled function name, then a tab and
// file:line where debug information has it, else the module and offset.
// Allocates; not for signal handlers.
std::string formatStack(const StackTrace& trace);

// Writes the stacks of every thread of the process to `fd`: each thread is
// signalled, captures its own stack in the handler and goes on; the caller
// then symbolises. Works while other threads are blocked in system calls or
// busy in loops, and does not wait on locks they may hold. The calling
// thread's stack is included, marked as the one that asked.
void dumpAllThreadStacks(int fd);

// Installs handlers for fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) that write the signal's name and the stacks of all threads to
// standard error and end the process with status 2.
void installCrashHandlers();

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_STACK_DUMP_H_
