#ifndef RUNNER_RECORDERS_ALLOC_COUNTERS_H_
#define RUNNER_RECORDERS_ALLOC_COUNTERS_H_

// Process-wide counters of heap allocations and allocated bytes, fed by
// the counting allocation functions.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runner/platform/config.h"

namespace runner::platform {

// The process's heap allocations since it started: how many, and how many
// bytes were asked for. Frees are not subtracted.
struct AllocTotals {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

// Exact cumulative totals over every thread, the exited ones included. A
// thread's allocation is in the result once the allocating call has
// returned on that thread and the two threads have synchronised (a join, a
// lock, a condition). Allocates nothing and never blocks an allocating
// thread; safe to call from any thread. Without the counting allocation
// functions (runner_alloc_hooks) linked in, the totals stay 0.
AllocTotals allocTotals();

// Enlists the calling thread's counters now rather than at its first
// counted allocation, so a timed window that starts on a new thread does
// not pay for the enlisting.
void enlistAllocCounting();

// For the global allocation functions only: counts one allocation of
// `bytes` bytes on the calling thread, and takes back such a count when the
// allocation it was made for failed. recordAllocation returns true when the
// allocation sampler (runner/recorders/alloc_sampler.h) picked this
// allocation; the caller then reports the block it hands out with
// recordSampledAllocation.
[[nodiscard]] inline bool recordAllocation(std::size_t bytes) noexcept;
void unrecordAllocation(std::size_t bytes) noexcept;

namespace alloc_internal {

enum class ThreadState : int { kFresh = 0, kEnlisted = 1, kExited = 2 };

// One thread's counters. Only the owning thread writes them, so an update
// is a plain load, add and store, without a locked instruction; readers
// load them as atomics under the registry lock. The list links belong to
// the registry lock as well.
//
// The sampler's countdown shares the counting's one branch: an allocation
// takes the slow path when the thread's byte total reaches `nextSampleAt`.
// That is 0 for a fresh or exited thread (so the slow path enlists it or
// counts it elsewhere), the byte total at which the next sample falls while
// sampling runs, and the largest value otherwise, which no total reaches.
// The owning thread moves it in the slow path; the thread that starts or
// changes sampling moves everyone's, under the registry lock.
struct ThreadCounts {
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> nextSampleAt{0};
  // The state of the thread's random byte gaps; owner only.
  std::uint64_t random = 0;
  ThreadState state = ThreadState::kFresh;
  ThreadCounts* prev = nullptr;
  ThreadCounts* next = nullptr;
};

// Constant-initialised, so reaching it is one %fs-relative access with no
// lazy-initialisation wrapper in the allocation path.
extern constinit thread_local ThreadCounts threadCounts __attribute__((tls_model("initial-exec")));

// The rare paths: a thread's first allocation, allocations made while the
// thread is being torn down after its counters were folded away, and the
// allocation at which a sample falls. Returns whether to sample it.
bool recordSlow(std::size_t bytes) noexcept;

// Sets the mean gap between samples, in bytes, for every thread: 0 stops
// sampling, 1 samples every allocation. Each enlisted thread draws a fresh
// gap; since the gaps are exponentially distributed, a fresh draw leaves
// the odds of every later allocation unchanged.
void setSampleGap(std::uint64_t meanBytes) noexcept;

}  // namespace alloc_internal

inline bool recordAllocation(std::size_t bytes) noexcept {
  alloc_internal::ThreadCounts& counts = alloc_internal::threadCounts;
  const std::uint64_t total = counts.bytes.load(std::memory_order_relaxed) + bytes;
  if (total >= counts.nextSampleAt.load(std::memory_order_relaxed)) [[unlikely]] {
    return alloc_internal::recordSlow(bytes);
  }
  counts.count.store(counts.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  counts.bytes.store(total, std::memory_order_relaxed);
  return false;
}

}  // namespace runner::platform

#endif  // RUNNER_RECORDERS_ALLOC_COUNTERS_H_
