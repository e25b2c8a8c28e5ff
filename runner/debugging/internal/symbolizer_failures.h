#ifndef RUNNER_DEBUGGING_INTERNAL_SYMBOLIZER_FAILURES_H_
#define RUNNER_DEBUGGING_INTERNAL_SYMBOLIZER_FAILURES_H_

// How the symboliser survives libdw running out of memory. libdw has no way
// to report it: it calls error(), which prints its own line and exits with
// status 1 (a status that means a failed check) in the middle of a crash
// report, or, where it does not check an allocation, follows a null
// pointer. Either way the symbolising fails with std::bad_alloc instead, so
// that the report goes on with raw program counters; libdw's state is not
// to be trusted afterwards, so every later call fails the same way.

#include <setjmp.h>

namespace runner::platform::symbolizer_internal {

// Set while the calling thread is inside libdw for the symboliser.
extern thread_local bool symbolising;

// Where a fatal signal on the calling thread goes while it symbolises
// (escapeSymbolizerFault, called by the crash handler); null elsewhere.
extern thread_local sigjmp_buf* faultRecovery;

// Whether libdw has failed for good, and the mark that it has.
bool libdwBroken();
void markLibdwBroken();

// Makes error() call the hook first: while the calling thread symbolises
// it throws std::bad_alloc (libdw is compiled with unwind tables, as
// everything on x86-64 is); elsewhere it prints the program's name, as
// error() does without one.
void installLibraryErrorHook();

}  // namespace runner::platform::symbolizer_internal

#endif  // RUNNER_DEBUGGING_INTERNAL_SYMBOLIZER_FAILURES_H_
