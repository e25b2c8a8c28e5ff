#ifndef RUNNER_PROFILE_CPU_SPIN_H_
#define RUNNER_PROFILE_CPU_SPIN_H_

// For tests of the CPU profile: work measured in the calling thread's own
// CPU time, so that the profile has a known amount to sample however
// loaded the machine is. Header-only, for fixture runners that link no
// test library.

#include <time.h>

#include <cstdint>

namespace runner::profile {

inline std::int64_t threadCpuNanos() {
  timespec now;
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Burns `nanos` of the calling thread's CPU time. Kept out of line so that
// the samples taken while it runs name it.
__attribute__((noinline)) inline void spinOnThreadCpu(std::int64_t nanos) {
  const std::int64_t start = threadCpuNanos();
  volatile std::uint64_t sink = 0;
  while (threadCpuNanos() - start < nanos) {
    for (int i = 0; i < 10'000; ++i) sink = sink + static_cast<std::uint64_t>(i);
  }
}

}  // namespace runner::profile

#endif  // RUNNER_PROFILE_CPU_SPIN_H_
