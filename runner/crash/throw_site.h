#ifndef RUNNER_CRASH_THROW_SITE_H_
#define RUNNER_CRASH_THROW_SITE_H_

// Where the exceptions of each thread were thrown. The runner's executables
// link a hook on the C++ runtime's throw (throw_hook.cc) that records the
// thrower's stack here, so that a crash report can show an exception where
// it was thrown rather than where the runner caught it. Only throwing costs
// anything: one stack capture per throw.

#include <cstddef>
#include <exception>

#include "runner/debugging/stack_trace.h"

namespace runner {

// Records the calling thread's stack for the exception object `thrown` (the
// object the runtime is about to throw), leaving out the caller's `skip`
// innermost frames. Each thread keeps its last few throws. Allocates
// nothing from the heap, so a std::bad_alloc is recorded like any other;
// not for signal handlers (a throw from one is no C++ anyway).
void recordThrowSite(const void* thrown, std::size_t skip);

// The stack recorded on this thread where `exception` was thrown; false when
// there is none: no hook linked, thrown on another thread and carried here,
// or pushed out of the record by later throws.
bool findThrowSite(const std::exception_ptr& exception, platform::StackTrace* stack);

}  // namespace runner

#endif  // RUNNER_CRASH_THROW_SITE_H_
