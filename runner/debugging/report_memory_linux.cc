// Address space held back for crash reports. A report symbolises, which
// maps debug information and allocates; under a tight address-space limit
// (ulimit -v) the run itself may have used up everything by the time it
// crashes. A reservation taken at start-up and given back when a report
// begins leaves the report room of its own. It is only address space:
// PROT_NONE and MAP_NORESERVE, so it costs no memory and no commit charge,
// and it is taken only when such a limit is set.

#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>
#include <cstddef>

#include "runner/debugging/internal/crash_reporter.h"

namespace runner::platform::stack_internal {
namespace {

// Enough for libdw to map and index the runner and the C and C++
// libraries. A quarter of the limit at most, so that the run itself keeps
// most of it; smaller reservations are tried when even that does not fit.
constexpr std::size_t kLargestReserve = std::size_t{16} << 20;
constexpr std::size_t kSmallestReserve = std::size_t{1} << 20;

std::atomic<void*> reserve{nullptr};
std::size_t reserveSize = 0;

}  // namespace

void reserveReportMemory() {
  if (reserve.load(std::memory_order_acquire) != nullptr) return;
  // Without a limit on address space there is nothing to hold back.
  rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  std::size_t largest = static_cast<std::size_t>(limit.rlim_cur / 4);
  if (largest > kLargestReserve) largest = kLargestReserve;
  for (std::size_t size = largest; size >= kSmallestReserve; size /= 2) {
    void* memory =
        ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) continue;
    reserveSize = size;
    reserve.store(memory, std::memory_order_release);
    return;
  }
}

void releaseReportMemory() {
  void* memory = reserve.exchange(nullptr, std::memory_order_acq_rel);
  if (memory != nullptr) ::munmap(memory, reserveSize);
}

}  // namespace runner::platform::stack_internal
