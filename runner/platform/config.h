#ifndef RUNNER_PLATFORM_CONFIG_H_
#define RUNNER_PLATFORM_CONFIG_H_

// The runner's platform layer exists for Linux on x86-64 only.
#if !defined(__linux__) || !defined(__x86_64__)
#error "runner/platform supports Linux on x86-64 only"
#endif

namespace runner::platform {

// How many times slower than the plain build a sanitizer build runs, as
// the test timeouts are scaled: for bounds on the run's own work.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kBuildSlowdown = 5;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kBuildSlowdown = 2;
#else
inline constexpr int kBuildSlowdown = 1;
#endif

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_CONFIG_H_
