#ifndef RUNNER_PLATFORM_PROCESSOR_LIMIT_H_
#define RUNNER_PLATFORM_PROCESSOR_LIMIT_H_

// The processors in the process's affinity mask at start, and the
// process-wide limit on how many the runner keeps busy at once.

#include <cstdint>

#include "runner/platform/config.h"

namespace runner::platform {

// The number of logical processors in the process's CPU affinity mask, at
// least 1. Counted once, when the process starts, and kept: a later change of
// the mask (by this process or from outside) does not show here, so every
// part of the run sees the same start-up figure.
int availableProcessors();

// The process-wide limit on processors in use at once. It bounds how many
// processors the runner's own worker threads may keep busy side by side (the
// benchmark phase sizes its parallel work by it); it does not pin threads or
// change the affinity mask, so code outside the runner is not bound by it.
// Each repetition of the plain-check phase and each benchmark measurement sets
// it before starting. A count below 1 leaves the limit unchanged.
// Thread-safe.
void setProcessorLimit(std::int64_t count);

// The current limit; availableProcessors() until the first
// setProcessorLimit(). Thread-safe.
std::int64_t processorLimit();

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_PROCESSOR_LIMIT_H_
