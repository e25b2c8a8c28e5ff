#ifndef RUNNER_E2E_E2E_PATHS_H_
#define RUNNER_E2E_E2E_PATHS_H_

// Paths of the built programs, passed in by the build.
#ifndef SHARDING_RUNNER_PATH
#error "SHARDING_RUNNER_PATH must name the built runner"
#endif

namespace runner::e2e {
inline constexpr const char* kRunnerPath = SHARDING_RUNNER_PATH;
}  // namespace runner::e2e

#endif  // RUNNER_E2E_E2E_PATHS_H_
