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

// Set while the calling thread is inside libdw for the symboliser. Both
// are constinit, so that every file reaches them directly, with no
// initialisation function in between: the crash handler reads them.
extern constinit thread_local bool symbolising;

// Where a fault on the calling thread goes while it symbolises
// (escapeSymbolizerFault, called by the crash handler); null elsewhere.
extern constinit thread_local sigjmp_buf* faultRecovery;

// Marks the calling thread as symbolising, with `recovery` as its recovery
// point, for the object's lifetime, and restores both on every way out, an
// exception included: a point left behind would send a later fault into a
// frame that is gone.
class FaultRecoveryPoint {
 public:
  explicit FaultRecoveryPoint(sigjmp_buf* recovery) noexcept
      : wasSymbolising_(symbolising), previous_(faultRecovery) {
    symbolising = true;
    faultRecovery = recovery;
  }
  ~FaultRecoveryPoint() {
    faultRecovery = previous_;
    symbolising = wasSymbolising_;
  }
  FaultRecoveryPoint(const FaultRecoveryPoint&) = delete;
  FaultRecoveryPoint& operator=(const FaultRecoveryPoint&) = delete;

 private:
  bool wasSymbolising_;
  sigjmp_buf* previous_;
};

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
