#ifndef RUNNER_DEBUGGING_INTERNAL_CRASH_REPORTER_H_
#define RUNNER_DEBUGGING_INTERNAL_CRASH_REPORTER_H_

// The crash reporter's thread, which the crash handlers hand a crash to and
// other code borrows for its large stack, and what the fatal-signal handler
// does first and last around a report.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "runner/debugging/stack_trace.h"

namespace runner::platform::stack_internal {

// The exit status of a run that crashed.
inline constexpr int kCrashStatus = 2;

// Starts the reporter thread once; later calls give the first's answer.
// `report` is what it runs when a crash is handed to it: the report, which
// ends the process. False with *error set when the thread can't be started.
bool startCrashReporter(void (*report)(), std::string* error);

// Whether the reporter can report for the thread `self`: it runs in this
// process (not in a forked child) and is another thread.
bool reporterServes(int self);

// Whether `threadId` is the reporter's.
bool isReporterThread(int threadId);

// Hands the crash to the reporter and waits for it to end the process.
// After kCrashReportNanos it ends the process itself: it writes the stacks
// of `first`, the crashed thread's (`firstState` in its header), and of
// every other thread as program counters with their modules, then a line
// saying that the report did not finish. Once the report is whole
// (noteCrashReportWhole) what is left (the crash observers) gets a short
// bound of its own, past which the process ends without a word.
// Async-signal-safe.
[[noreturn]] void reportOnReporterThread(const StackTrace& first, std::string_view firstState);

// Called by the reporter when the report it was handed is whole on
// standard error. Async-signal-safe.
void noteCrashReportWhole();

// Runs work(context) on the crash reporter's thread and returns when it has
// run: that thread's stack has room for the symboliser whatever the stack
// limit left the calling thread (a main thread under `ulimit -s 64`).
// False, with nothing run, where there is no reporter (the crash handlers
// are not installed, it could not start, a forked child), on the reporter
// itself, or while it reports a crash. `work` must not throw. One caller
// at a time; the others wait.
bool runOnReporterThread(void (*work)(void*), void* context);

// runOnReporterThread, waiting for the work until `deadline`
// (monotonicNanos) at the most: kStillRunning when it has not finished by
// then, or had not begun for want of the reporter's turn. Lending stays
// shut after that: for work on the way to the end of the process.
enum class LentWork { kNotLent, kDone, kStillRunning };
inline constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();
LentWork lendToReporterUntil(void (*work)(void*), void* context, std::int64_t deadline);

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

}  // namespace runner::platform::stack_internal

#endif  // RUNNER_DEBUGGING_INTERNAL_CRASH_REPORTER_H_
