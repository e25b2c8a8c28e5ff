#ifndef RUNNER_DEBUGGING_INTERNAL_SIGNAL_RETURNS_H_
#define RUNNER_DEBUGGING_INTERNAL_SIGNAL_RETURNS_H_

// Where the kernel returns to from a signal handler, which is how a
// capture tells the signal frame by its pc alone.

#include <cstdint>

namespace runner::platform::stack_internal {

// Records `address` as one the kernel returns to from a signal handler, so
// that captureInSignalHandler can tell the signal frame by its pc alone.
// Async-signal-safe; a few addresses at most.
void noteSignalReturn(std::uintptr_t address);

// Records the return address the kernel holds for `signal`'s handler; call
// it after installing a handler through the C library.
void noteSignalReturnOf(int signal);

}  // namespace runner::platform::stack_internal

#endif  // RUNNER_DEBUGGING_INTERNAL_SIGNAL_RETURNS_H_
