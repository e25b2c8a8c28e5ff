/*
 * Keeps a flag and the owning thread's id, which together decide whether a writer goes on or
 * sleeps for good; nothing here clears the flag again.
 */
#include "runner/text/output_reservation.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "runner/platform/fd_io.h"

namespace runner {
namespace {

std::atomic<bool> outputReserved{false};
std::atomic<pthread_t> outputOwner{};

}  // namespace

void reserveOutputForCrash() {
  platform::keepBrokenPipesFromKilling();
  outputOwner.store(pthread_self(), std::memory_order_relaxed);
  // Stored last, with release: a thread that loads true with acquire also sees the owner stored
  // above.
  outputReserved.store(true, std::memory_order_release);
}

void waitUnlessOutputIsOurs() {
  if (!outputReserved.load(std::memory_order_acquire)) return;
  if (pthread_equal(outputOwner.load(std::memory_order_relaxed), pthread_self())) return;
  // pause() returns once a signal handler has run, so the loop puts the thread back to sleep.
  for (;;) ::pause();
}

}  // namespace runner
