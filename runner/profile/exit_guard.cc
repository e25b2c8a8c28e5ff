#include "runner/profile/exit_guard.h"

#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "runner/crash/panic.h"
#include "runner/crash/panic_exit.h"

namespace runner::profile {

namespace {

// A lock-free flag serves as the guard's lock: the exit handler may run on
// any thread, in any state, and must not wait.
std::atomic<bool> guardArmed{false};
std::once_flag exitCatchInstalled;

// Runs inside exit(), on the thread that called it, so the stack captured
// here still holds the caller of exit. Nothing can unwind out of exit(), so
// the panic is not thrown: it goes the way an unrecovered panic goes.
void onProcessExit(int status, void*) {
  if (status != 0 || !exitGuardArmed()) return;
  endWithPanic(Panic(kUnexpectedExitMessage));
}

}  // namespace

void armExitGuard() {
  // Registered late, after the statics the run uses were built: exit runs
  // its handlers in reverse order, so this one comes before their
  // destructors.
  std::call_once(exitCatchInstalled, [] { ::on_exit(onProcessExit, nullptr); });
  guardArmed.store(true);
}

void disarmExitGuard() { guardArmed.store(false); }

bool exitGuardArmed() { return guardArmed.load(); }

void exitRun(int status) {
  if (status == 0 && exitGuardArmed()) panic(kUnexpectedExitMessage);
  std::exit(status);
}

}  // namespace runner::profile
