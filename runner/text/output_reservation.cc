#include "runner/text/output_reservation.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace runner {
namespace {

std::atomic<bool> outputReserved{false};
std::atomic<pthread_t> outputOwner{};

}  // namespace

void reserveOutputForCrash() {
  outputOwner.store(pthread_self(), std::memory_order_relaxed);
  outputReserved.store(true, std::memory_order_release);
}

void waitUnlessOutputIsOurs() {
  if (!outputReserved.load(std::memory_order_acquire)) return;
  if (pthread_equal(outputOwner.load(std::memory_order_relaxed), pthread_self())) return;
  for (;;) ::pause();
}

}  // namespace runner
