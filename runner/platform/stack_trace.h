#ifndef RUNNER_PLATFORM_STACK_DUMP_H_
#define RUNNER_PLATFORM_STACK_DUMP_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "runner/platform/config.h"

namespace runner::platform {

// Up to this many frames are kept per stack.
inline constexpr std::size_t kMaxFrames = 128;
static_assert(kMaxFrames % 64 == 0);

// The program counters of one thread's stack, innermost first.
struct StackTrace {
  void* pcs[kMaxFrames];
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
// it unwinds without allocating or locking.
void captureStack(StackTrace* trace, std::size_t skip = 0);

// A header line naming the thread the trace was captured in and its state
// ([running] when formatted on that thread), then two lines per frame,
// innermost first: the demangled function name ("?" when unknown), then a
// tab and file:line plus the pc's offset into the function where debug
// information has them, else the module and the pc's offset into it.
// Functions inlined into a frame come first as frames of their own, with
// file:line only. A cut stack ends with "...additional frames elided...".
// For example
//
//   thread 4242 "sharding_runner" [running]:
//   sharding::printShard(...)
//   	/src/storage/sharding/sharding_test.cc:12
//   sharding::Example_Shard_r133()
//   	/src/storage/sharding/sharding_test.cc:31 +0x1f
//   __libc_start_call_main
//   	/lib/x86_64-linux-gnu/libc.so.6(+0x271ca)
//
// Allocates; not for signal handlers.
std::string formatStack(const StackTrace& trace);

// Writes the stacks of every thread of the process to `fd`: the calling
// thread's first, its header marked [running, dumping stacks], then the
// others with their scheduler state ([sleeping], [running]), one blank line
// between threads. Each thread is signalled, captures its own stack in the
// handler and goes on; the caller then symbolises. Works while other
// threads are blocked in system calls or busy in loops, and does not wait
// on locks they may hold. A thread that does not answer within a second,
// or that blocks the signal, is listed with a note saying so. A system call
// interrupted by the signal restarts where the kernel allows; calls that
// never restart (sleeps, pause, waits with timeouts) return early with
// EINTR. Dumps from several threads take turns.
void dumpAllThreadStacks(int fd);

// Installs handlers for fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) that write to standard error a first line beginning "panic: "
// ("panic: runtime error: signal SIGSEGV: segmentation violation"), a line
// with the fault's details, and the stacks of all threads, the faulting one
// first and marked [crashed], and end the process with status 2. The
// calling thread gets an alternate signal stack, so that a stack overflow
// is reported too. The first call also starts a thread that sleeps until a
// crash and then writes the stacks (it never shows in dumps), and prepares
// symbolisation. Also installed in sanitizer builds, where the runner's
// crash report and status win over the sanitizer's own report for these
// signals; the errors a sanitizer finds by itself are reported as usual.
void installCrashHandlers();

// Gives the calling thread an alternate signal stack for the crash handlers,
// so that a stack overflow on it is reported as well. A thread's alternate
// stack is its own; threads that run code under test call this once. The
// stack is released when the thread ends.
void prepareThreadForCrashes();

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_STACK_DUMP_H_
