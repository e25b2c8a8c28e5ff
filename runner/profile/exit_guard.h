#ifndef RUNNER_PROFILE_EXIT_GUARD_H_
#define RUNNER_PROFILE_EXIT_GUARD_H_

// The exit guard turns an exit with status 0 during the run into a failure,
// so that code which ends the process early cannot pass for a passing run.
// It also holds the runner's one exit operation, which consults it.

namespace runner::profile {

// Arms the guard. The first arming also installs a catch at process exit:
// a std::exit(0) while the guard is armed, which can't unwind, ends instead
// as a crash through the panic path (wrap-up, then "panic: " report with
// the stack of the exit's caller, status 2).
void armExitGuard();
void disarmExitGuard();
bool exitGuardArmed();

// Ends the process with `status`. Asked for status 0 while the guard is
// armed, it raises a panic instead, which unwinds like any other. A
// non-zero status exits at once, armed or not.
[[noreturn]] void exitRun(int status);

// The message of both of the guard's failures.
inline constexpr const char* kUnexpectedExitMessage =
    "unexpected call to exit with status 0 during the run";

}  // namespace runner::profile

#endif  // RUNNER_PROFILE_EXIT_GUARD_H_
