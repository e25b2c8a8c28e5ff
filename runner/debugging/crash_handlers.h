#ifndef RUNNER_DEBUGGING_CRASH_HANDLERS_H_
#define RUNNER_DEBUGGING_CRASH_HANDLERS_H_

// Handlers for the fatal signals (a segmentation fault, an abort and the
// like) that end the process with a crash report of every thread's stack.

#include <string>

#include "runner/platform/config.h"

namespace runner::platform {

// Installs handlers for fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) that write to standard error a first line beginning "panic: "
// ("panic: runtime error: signal SIGSEGV: segmentation violation"), a line
// with the fault's details, and the stacks of all threads, the faulting one
// first and marked [crashed], and end the process with status 2. SIGQUIT
// gives the same report with the first line "SIGQUIT: quit" and the
// receiving thread marked [received SIGQUIT]. The calling thread gets an
// alternate signal stack, so that a stack overflow is reported too. The
// first call also starts a thread that sleeps until a crash and then
// writes the stacks (it never shows in dumps; it is ready when this
// returns; meanwhile it names frames for threads whose own stack is too
// small for the symboliser, see stack_format.h), and holds back what a report needs: a descriptor
// to list the threads with and some address space. Symbolising is prepared only when a report needs
// it. Also installed in sanitizer builds, where the runner's crash report and status win over the
// sanitizer's own report for these signals; the errors a sanitizer finds by itself are reported as
// usual. False with *error set when a handler can't be installed or the reporter can't be started
// (crashes are then reported with raw program counters and modules).
bool installCrashHandlers(std::string* error);

// Gives the calling thread an alternate signal stack for the crash handlers,
// so that a stack overflow on it is reported as well. A thread's alternate
// stack is its own; threads that run code under test call this once. The
// stack is released when the thread ends.
void prepareThreadForCrashes();

}  // namespace runner::platform

#endif  // RUNNER_DEBUGGING_CRASH_HANDLERS_H_
