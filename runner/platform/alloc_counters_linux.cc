#include "runner/platform/alloc_counters.h"

#include <pthread.h>

#include <exception>
#include <mutex>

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
}

}  // namespace

void recordSlow(std::size_t bytes) noexcept {
  ThreadCounts& counts = threadCounts;
  if (counts.state == ThreadState::kFresh) {
    enlist(&counts);
    recordAllocation(bytes);
    return;
  }
  exitedCount.fetch_add(1, std::memory_order_relaxed);
  exitedBytes.fetch_add(bytes, std::memory_order_relaxed);
}

}  // namespace alloc_internal

void unrecordAllocation(std::size_t bytes) noexcept {
  using namespace alloc_internal;
  ThreadCounts& counts = threadCounts;
  // recordAllocation has enlisted the thread, unless it has already exited.
  if (counts.state == ThreadState::kEnlisted) {
    counts.count.store(counts.count.load(std::memory_order_relaxed) - 1,
                       std::memory_order_relaxed);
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
