#ifndef RUNNER_DEBUGGING_SIGNAL_CAPTURE_H_
#define RUNNER_DEBUGGING_SIGNAL_CAPTURE_H_

// Handlers that capture the interrupted thread's stack: installed so that
// they run at once even under ThreadSanitizer, and the capture itself. For
// the all-thread dump, the crash handlers and the CPU sampler.

#include "runner/debugging/stack_trace.h"
#include "runner/platform/config.h"
#include "runner/platform/signal_safe.h"

namespace runner::platform {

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

// Captures the calling thread's stack from inside a signal handler. The
// frames start at the instruction the signal interrupted; the handler's own
// frames and the kernel's signal trampoline are left out. Async-signal-safe.
SHARDING_IN_SIGNAL_HANDLER void captureInSignalHandler(StackTrace* trace);

}  // namespace runner::platform

#endif  // RUNNER_DEBUGGING_SIGNAL_CAPTURE_H_
