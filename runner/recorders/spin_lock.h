#ifndef RUNNER_RECORDERS_SPIN_LOCK_H_
#define RUNNER_RECORDERS_SPIN_LOCK_H_

// A lock for the recorders, which run inside the pthread lock functions
// and so can't take a pthread lock themselves.

#include <atomic>

#include "runner/platform/config.h"

namespace runner::platform {

// Spins, then yields; for critical sections of a few hundred instructions.
// Constant-initialised, so usable before static constructors run.
class SpinLock {
 public:
  constexpr SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void lock() noexcept;
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

}  // namespace runner::platform

#endif  // RUNNER_RECORDERS_SPIN_LOCK_H_
