#include "runner/platform/processor_limit.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace runner::platform {
namespace {

// Machines with more processors than a cpu_set_t holds (1024) make
// sched_getaffinity fail with EINVAL when the mask is too small, so the mask
// grows until the kernel's fits.
int countAffinityProcessors() {
  constexpr int kMaxProcessors = 1 << 22;
  for (int size = 1024; size <= kMaxProcessors; size *= 2) {
    cpu_set_t* mask = CPU_ALLOC(static_cast<unsigned>(size));
    if (mask == nullptr) return 1;
    const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<unsigned>(size));
    CPU_ZERO_S(bytes, mask);
    if (sched_getaffinity(0, bytes, mask) == 0) {
      const int count = CPU_COUNT_S(bytes, mask);
      CPU_FREE(mask);
      return count > 0 ? count : 1;
    }
    const int error = errno;
    CPU_FREE(mask);
    if (error != EINVAL) break;
  }
  return 1;
}

// 0 until the first setProcessorLimit(): the start-up count stands in.
std::atomic<std::int64_t> limit{0};

// Counts at start-up rather than on first use, so a mask changed while the
// run is under way cannot alter the figure.
[[maybe_unused]] const int kCountedAtStartUp = availableProcessors();

}  // namespace

int availableProcessors() {
  static const int count = countAffinityProcessors();
  return count;
}

void setProcessorLimit(std::int64_t count) {
  if (count < 1) return;
  limit.store(count, std::memory_order_relaxed);
}

std::int64_t processorLimit() {
  const std::int64_t current = limit.load(std::memory_order_relaxed);
  return current > 0 ? current : availableProcessors();
}

}  // namespace runner::platform
