#ifndef RUNNER_DEBUGGING_THREAD_DUMP_H_
#define RUNNER_DEBUGGING_THREAD_DUMP_H_

// The stacks of every thread of the process, written out while they run.

#include "runner/platform/config.h"

namespace runner::platform {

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

// The same, for a dump on another thread's behalf (a time limit that ran
// out): the stack of `leadThreadId`, the thread whose work the dump is
// about, comes first, the other threads' follow, and the calling thread's
// own comes last, marked [running, dumping stacks]. When `leadThreadId` is
// 0 or no longer there, the order is that of dumpAllThreadStacks(fd).
void dumpAllThreadStacks(int fd, int leadThreadId);

}  // namespace runner::platform

#endif  // RUNNER_DEBUGGING_THREAD_DUMP_H_
