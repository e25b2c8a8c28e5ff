#ifndef RUNNER_DEBUGGING_INTERNAL_STACK_INTERNAL_H_
#define RUNNER_DEBUGGING_INTERNAL_STACK_INTERNAL_H_

// Pieces shared by the stack capture, the stack format, the all-thread
// dump, the crash handlers, the CPU sampler and the mappings reader. Not
// for use outside runner/platform.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runner/debugging/stack_trace.h"
#include "runner/platform/signal_safe.h"

namespace runner::platform::stack_internal {

// Captures the calling thread's stack from inside a signal handler. The
// frames start at the instruction the signal interrupted; the handler's own
// frames and the kernel's signal trampoline are left out. Async-signal-safe.
SHARDING_IN_SIGNAL_HANDLER void captureInSignalHandler(StackTrace* trace);

// The frames of formatStack, without the header line, named on a thread
// with room for the symboliser (symbolize_with_room.h).
std::string formatFrames(const StackTrace& trace);

// One thread's section of a report: `header`, then the trace's frames.
// When they can't be named (no memory left, say),
// the program counters go out with their modules instead.
void writeStackSection(int fd, const std::string& header, const StackTrace& trace);

// The header line for a thread: thread ID "NAME" [STATE]: and a line feed,
// the name as the thread has it now.
std::string threadHeader(int threadId, std::string_view state);

// The all-thread dump, starting with `first`, a stack already captured,
// and `firstState` in its header. The other threads are signalled for
// theirs; the calling thread, when it is not first's, is left out, as it
// only dumps on another's behalf.
void dumpThreads(int fd, const StackTrace& first, std::string_view firstState,
                 int leadThreadId = 0);

// Runs work(context) on the crash reporter's thread and returns when it has
// run: that thread's stack has room for the symboliser whatever the stack
// limit left the calling thread (a main thread under `ulimit -s 64`).
// False, with nothing run, where there is no reporter (the crash handlers
// are not installed, it could not start, a forked child), on the reporter
// itself, or while it reports a crash. `work` must not throw. One caller
// at a time; the others wait.
bool runOnReporterThread(void (*work)(void*), void* context);

// Leaves the thread out of all later dumps; one thread at a time.
void hideFromDumps(int threadId);

// A signal handler as installHandlerPastSanitizers takes it; `info` is the
// kernel's siginfo_t.
using RawSignalHandler = void (*)(int signal, void* info, void* context);

// Installs `handler` for `signal` with an empty mask and SA_SIGINFO plus
// `flags` (SA_RESTART, ...), so that the handler runs at once even in a
// thread that never enters a sanitizer's runtime: under ThreadSanitizer
// with the kernel's rt_sigaction directly, through a trampoline of ours
// that unwinders can step through; elsewhere through the C library. Either
// way captureInSignalHandler recognises the signal frame. Such a handler
// must have the SHARDING_IN_SIGNAL_HANDLER mark. Returns 0, or the errno
// of the failure.
int installHandlerPastSanitizers(int signal, RawSignalHandler handler, unsigned long flags);

// Records `address` as one the kernel returns to from a signal handler, so
// that captureInSignalHandler can tell the signal frame by its pc alone.
// Async-signal-safe; a few addresses at most.
void noteSignalReturn(std::uintptr_t address);

// Records the return address the kernel holds for `signal`'s handler; call
// it after installing a handler through the C library.
void noteSignalReturnOf(int signal);

// The program counters of `trace` in hex, one per line, each followed by
// the file that holds it and its offset there ("\t0x7f12... /lib/libc.so.6
// (+0x271ca)"), for when there is no way to symbolise. Needs one free
// descriptor, for /proc/self/maps; without one the pcs come alone.
// Async-signal-safe, allocates nothing.
void writeRawStack(int fd, const StackTrace& trace);

// The lines of writeRawStack as text. Allocates; not for signal handlers.
std::string rawStackText(const StackTrace& trace);

// Called first by the fatal-signal handler: when the signal hit the
// calling thread inside the symboliser, jumps back into the symboliser,
// which then fails as it does when it runs out of memory (the report goes
// on with raw program counters). Returns when the thread was not
// symbolising.
void escapeSymbolizerFault();

// Holds address space back for crash reports, and gives it back when one
// begins (see report_memory_linux.cc). Release is async-signal-safe and
// happens once; later reports go without.
void reserveReportMemory();
void releaseReportMemory();

// Opens, ahead of any dump, what the dump needs even in a process that has
// run out of descriptors. Called when the crash handlers are installed.
void prepareDumps();

}  // namespace runner::platform::stack_internal

#endif  // RUNNER_DEBUGGING_INTERNAL_STACK_INTERNAL_H_
