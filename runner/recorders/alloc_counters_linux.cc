#include "runner/recorders/alloc_counters.h"

#include <pthread.h>

#include <cmath>
#include <exception>
#include <limits>
#include <mutex>

#include "runner/recorders/sample_random.h"

namespace runner::platform {
namespace alloc_internal {

constinit thread_local ThreadCounts threadCounts;

namespace {

// The registry: every enlisted thread's counters in one list, and the
// totals folded in from threads that have exited. std::mutex is constant-
// initialised, so it works for allocations made before static constructors
// run. Nothing done under it allocates through operator new, so an
// allocation can never find it held by its own thread.
constinit std::mutex registryLock;
ThreadCounts* enlisted = nullptr;
std::atomic<std::uint64_t> exitedCount{0};
std::atomic<std::uint64_t> exitedBytes{0};

// The mean gap between samples in bytes; 0 while nothing is sampled.
std::atomic<std::uint64_t> sampleGapMean{0};

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// A byte gap drawn from the exponential distribution with the given mean:
// the gaps of a Poisson process over the bytes allocated, so that an
// allocation of s bytes is sampled with probability 1 - exp(-s/mean)
// whatever came before it.
std::uint64_t drawGap(std::uint64_t* randomState, std::uint64_t mean) {
  if (mean <= 1) return 0;
  // Uniform in (0, 1]: 53 random bits, plus one so that log never sees 0.
  const double uniform = static_cast<double>((nextSampleRandom(randomState) >> 11) + 1) * 0x1.0p-53;
  const double gap = -std::log(uniform) * static_cast<double>(mean);
  constexpr double kLongest = 0x1.0p62;
  return gap >= kLongest ? std::uint64_t{1} << 62 : static_cast<std::uint64_t>(gap);
}

// Places the next sample of `counts` a fresh gap ahead of its byte total.
// `randomState` belongs to the calling thread: its own counts' state, or one
// of the caller's when it arms another thread.
void armSampling(ThreadCounts* counts, std::uint64_t mean, std::uint64_t* randomState) {
  const std::uint64_t next =
      mean == 0 ? kNever
                : counts->bytes.load(std::memory_order_relaxed) + drawGap(randomState, mean);
  counts->nextSampleAt.store(next, std::memory_order_relaxed);
}

// The key exists only for its destructor, which runs at thread exit while
// the thread's counters are still in place.
pthread_key_t exitKey;
bool exitKeyMade = false;

void foldAtExit(void* value) {
  auto* counts = static_cast<ThreadCounts*>(value);
  std::lock_guard<std::mutex> lock(registryLock);
  exitedCount.fetch_add(counts->count.load(std::memory_order_relaxed), std::memory_order_relaxed);
  exitedBytes.fetch_add(counts->bytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
  if (counts->prev != nullptr) counts->prev->next = counts->next;
  if (counts->next != nullptr) counts->next->prev = counts->prev;
  if (enlisted == counts) enlisted = counts->next;
  counts->prev = counts->next = nullptr;
  // Allocations made later in the teardown go straight to the exited totals.
  counts->state = ThreadState::kExited;
  counts->nextSampleAt.store(0, std::memory_order_relaxed);
}

void enlist(ThreadCounts* counts) {
  std::lock_guard<std::mutex> lock(registryLock);
  if (!exitKeyMade) {
    // Without the key a thread's counts would be lost at its exit; there is
    // no way to report that from inside an allocation, so it is fatal.
    if (pthread_key_create(&exitKey, foldAtExit) != 0) std::terminate();
    exitKeyMade = true;
  }
  // The value is set before the thread joins the list; pthread_setspecific
  // may calloc, which is malloc's business and not counted.
  if (pthread_setspecific(exitKey, counts) != 0) std::terminate();
  counts->next = enlisted;
  if (enlisted != nullptr) enlisted->prev = counts;
  enlisted = counts;
  counts->state = ThreadState::kEnlisted;
  // Only ever called for the calling thread's own counts.
  armSampling(counts, sampleGapMean.load(std::memory_order_relaxed), &counts->random);
}

}  // namespace

bool recordSlow(std::size_t bytes) noexcept {
  ThreadCounts& counts = threadCounts;
  switch (counts.state) {
    case ThreadState::kFresh:
      enlist(&counts);
      return recordAllocation(bytes);
    case ThreadState::kExited:
      // Teardown allocations are counted but never sampled.
      exitedCount.fetch_add(1, std::memory_order_relaxed);
      exitedBytes.fetch_add(bytes, std::memory_order_relaxed);
      return false;
    case ThreadState::kEnlisted:
      break;
  }
  // A sample falls in this allocation.
  const std::uint64_t total = counts.bytes.load(std::memory_order_relaxed) + bytes;
  counts.count.store(counts.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  counts.bytes.store(total, std::memory_order_relaxed);
  const std::uint64_t mean = sampleGapMean.load(std::memory_order_relaxed);
  armSampling(&counts, mean, &counts.random);
  // Sampling may have stopped since this thread's sample point was set.
  return mean != 0;
}

void setSampleGap(std::uint64_t meanBytes) noexcept {
  std::lock_guard<std::mutex> lock(registryLock);
  sampleGapMean.store(meanBytes, std::memory_order_relaxed);
  std::uint64_t randomState = 0;
  for (ThreadCounts* counts = enlisted; counts != nullptr; counts = counts->next) {
    armSampling(counts, meanBytes, &randomState);
  }
}

}  // namespace alloc_internal

void unrecordAllocation(std::size_t bytes) noexcept {
  using namespace alloc_internal;
  ThreadCounts& counts = threadCounts;
  // recordAllocation has enlisted the thread, unless it has already exited.
  if (counts.state == ThreadState::kEnlisted) {
    counts.count.store(counts.count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    counts.bytes.store(counts.bytes.load(std::memory_order_relaxed) - bytes,
                       std::memory_order_relaxed);
    return;
  }
  exitedCount.fetch_sub(1, std::memory_order_relaxed);
  exitedBytes.fetch_sub(bytes, std::memory_order_relaxed);
}

AllocTotals allocTotals() {
  using namespace alloc_internal;
  std::lock_guard<std::mutex> lock(registryLock);
  AllocTotals totals{exitedCount.load(std::memory_order_relaxed),
                     exitedBytes.load(std::memory_order_relaxed)};
  for (const ThreadCounts* counts = enlisted; counts != nullptr; counts = counts->next) {
    totals.count += counts->count.load(std::memory_order_relaxed);
    totals.bytes += counts->bytes.load(std::memory_order_relaxed);
  }
  return totals;
}

void enlistAllocCounting() {
  using namespace alloc_internal;
  if (threadCounts.state == ThreadState::kFresh) enlist(&threadCounts);
}

}  // namespace runner::platform
