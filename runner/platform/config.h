#ifndef RUNNER_PLATFORM_CONFIG_H_
#define RUNNER_PLATFORM_CONFIG_H_

// The runner's platform layer exists for Linux on x86-64 only.
#if !defined(__linux__) || !defined(__x86_64__)
#error "runner/platform supports Linux on x86-64 only"
#endif

#endif  // RUNNER_PLATFORM_CONFIG_H_
