#ifndef RUNNER_DEBUGGING_STACK_TRACE_H_
#define RUNNER_DEBUGGING_STACK_TRACE_H_

// Capturing the program counters of the calling thread's stack, safely
// from a signal handler too. Turning them into names is the symboliser's
// job (symbolizer.h), printing them the stack format's (stack_format.h).

#include <cstddef>
#include <cstdint>

#include "runner/platform/config.h"

namespace runner::platform {

// Up to this many frames are kept per stack.
inline constexpr std::size_t kMaxFrames = 128;
static_assert(kMaxFrames % 64 == 0);

// The program counters of one thread's stack, innermost first. Every member
// has its initial value, so that the static tables of traces (the sampler's
// ring, the dump's slots) are constant-initialized: left in zeroed memory
// rather than written over at start-up, which would fault in every page of
// them in a run that never uses them.
struct StackTrace {
  void* pcs[kMaxFrames] = {};
  std::size_t depth = 0;
  // Set when the stack had more frames than kMaxFrames.
  bool truncated = false;
  // The kernel thread id of the thread the stack was captured in.
  int threadId = 0;
  // Bit i is set when pcs[i] is the address of an instruction itself (the
  // one a signal interrupted) rather than a return address. Return
  // addresses point after the call, so line lookups use pc-1 for them.
  // Plain words, not std::bitset, because signal handlers write them.
  std::uint64_t exactPcBits[kMaxFrames / 64] = {};

  bool exactPc(std::size_t i) const { return (exactPcBits[i / 64] >> (i % 64)) & 1; }
};

// Captures the calling thread's stack, leaving out the `skip` innermost
// frames (this function's own frame is never included). Async-signal-safe:
// it unwinds without allocating, and the lock libunwind takes while it
// steps is held with signals blocked, so no handler can find it taken by
// the thread it interrupted. Like every walk here, it runs inside a
// RecorderScope (recorder_scope.h), so the recorders never see its waits.
void captureStack(StackTrace* trace, std::size_t skip = 0);

// Like captureStack, but through libunwind's per-thread trace cache: once a
// thread has walked a call path, walking it again takes a few hundred
// nanoseconds rather than many microseconds (the plain walk masks signals
// around every step). For the recorders that run inside allocation and
// lock functions. Not async-signal-safe: a handler running it on a thread
// interrupted inside it would find that thread's cache half-updated.
// Every pc is a return address, and `threadId` is left 0, which saves the
// system call. ThreadSanitizer builds take the plain walk.
void captureStackFast(StackTrace* trace, std::size_t skip = 0);

// Machine code addresses, from `begin` up to but not including `end`.
struct CodeRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

// Drops the innermost frames of `trace` whose pcs lie in `code`, so that
// a recorder running inside hooked functions (operator new, the pthread
// lock functions) starts the stack at the code that called them. For the
// traces of captureStackFast, which hold return addresses only.
void dropInnermostFramesIn(StackTrace* trace, CodeRange code);

}  // namespace runner::platform

#endif  // RUNNER_DEBUGGING_STACK_TRACE_H_
