#include "runner/recorders/spin_lock.h"

#include <sched.h>

namespace runner::platform {

void SpinLock::lock() noexcept {
  for (int spins = 0; held_.exchange(true, std::memory_order_acquire); ++spins) {
    // The holder may be descheduled; after a short spin, let it run.
    if (spins < 100) {
      __builtin_ia32_pause();
    } else {
      ::sched_yield();
    }
  }
}

}  // namespace runner::platform
