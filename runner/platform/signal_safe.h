#ifndef RUNNER_PLATFORM_SIGNAL_SAFE_H_
#define RUNNER_PLATFORM_SIGNAL_SAFE_H_

// Marks code that runs in a signal handler installed past ThreadSanitizer's
// signal interception (the all-thread dump's, the CPU sampler's). Such a
// handler may interrupt the sanitizer's own runtime and must not call back
// into it; code with this mark is not instrumented. Everything it calls
// needs the mark as well, and std::atomic members are avoided there in
// favour of builtins that always expand inline.
#define SHARDING_IN_SIGNAL_HANDLER __attribute__((no_sanitize("thread")))

#endif  // RUNNER_PLATFORM_SIGNAL_SAFE_H_
