#ifndef RUNNER_CRASH_PANIC_EXIT_H_
#define RUNNER_CRASH_PANIC_EXIT_H_

// How a panic that nothing recovered ends the process: the wrap-up, the
// crash report on standard error and status 2.

#include <string_view>

#include "runner/crash/panic.h"

namespace runner {

// The wrap-up that a panic ending the run passes through on its way out.
void setPanicWrapUp(void (*wrapUp)());

// Ends the process for a panic that nothing recovered: runs the wrap-up set
// above, then standard error gets "panic: TEXT" (with " [recovered]" and a
// second line "\tpanic: TEXT" when the runner recovered it once and raised
// it again) and the stack where it was raised; the status is 2.
[[noreturn]] void endWithPanic(const Panic& panic);

// The same report without the wrap-up, for a panic that escapes a thread of
// its own (a benchmark task): such a crash ends the process from there.
[[noreturn]] void crashWithPanic(const Panic& panic);

// Installs `complete`, which every crash report calls once it is written,
// before the process ends: a panic's (here) and a fatal signal's (on the
// crash reporter's thread). A recorder whose file is written when it stops
// writes what it recorded there, unless the wrap-up did. It must bound its
// own waits: the crashed code may hold any lock. A panic's report calls
// `beforeReport` first, on the panicking thread, which symbolises the
// report itself: a sampler stops there, so the report is not in its
// profile. It must not wait on what the crashed code may hold.
void setCrashReportHooks(void (*beforeReport)(), void (*complete)());

// Routes exceptions that escape everything (a panic leaving a thread other
// than the main one, or any other exception) into a crash report with
// status 2.
void installTerminateHandler();

}  // namespace runner

#endif  // RUNNER_CRASH_PANIC_EXIT_H_
