#ifndef RUNNER_DEBUGGING_INTERNAL_THREAD_DUMPS_H_
#define RUNNER_DEBUGGING_INTERNAL_THREAD_DUMPS_H_

// The all-thread dump as the crash handlers drive it: the dump itself, the
// thread left out of it, and what it opens ahead of time.

#include <string_view>

#include "runner/debugging/stack_trace.h"

namespace runner::platform::stack_internal {

// The all-thread dump, starting with `first`, a stack already captured,
// and `firstState` in its header. The other threads are signalled for
// theirs; the calling thread, when it is not first's, is left out, as it
// only dumps on another's behalf.
void dumpThreads(int fd, const StackTrace& first, std::string_view firstState,
                 int leadThreadId = 0);

// For a report that did not finish in time: `first` and the stacks of
// every other thread, as program counters with their modules. A dump under
// way gives the stacks it holds and has not written yet; without one, the
// threads are asked for theirs here. Async-signal-safe, allocates nothing.
void writeRawDump(int fd, const StackTrace& first, std::string_view firstState);

// Leaves the thread out of all later dumps; one thread at a time.
void hideFromDumps(int threadId);

// Opens, ahead of any dump, what the dump needs even in a process that has
// run out of descriptors. Called when the crash handlers are installed.
void prepareDumps();

}  // namespace runner::platform::stack_internal

#endif  // RUNNER_DEBUGGING_INTERNAL_THREAD_DUMPS_H_
