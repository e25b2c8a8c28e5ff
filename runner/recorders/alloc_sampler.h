#ifndef RUNNER_RECORDERS_ALLOC_SAMPLER_H_
#define RUNNER_RECORDERS_ALLOC_SAMPLER_H_

// Sampling of heap allocations for the allocation profile. Once started,
// the counting allocation functions (runner_alloc_hooks) pick allocations
// at random, on average one per `interval` bytes allocated, and record the
// stack of each picked one together with its requested size; frees of
// picked blocks are recorded too, so that what is still in use is known.
// Records are kept per call site and size, in memory mapped for the
// purpose: the sampler never allocates through operator new itself, so it
// never re-enters itself.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runner/debugging/stack_trace.h"
#include "runner/platform/config.h"
#include "runner/recorders/sample_origin.h"

namespace runner::platform {

// On average one sampled allocation per this many bytes, unless changed.
inline constexpr std::uint64_t kDefaultAllocSampleInterval = 524288;

// Sets the mean number of bytes between sampled allocations; 1 samples
// every allocation, 0 is taken as 1. Applies to later allocations of every
// thread; before sampling starts it is only remembered. Any thread.
void setAllocSampleInterval(std::uint64_t bytes);
std::uint64_t allocSampleInterval();

// Starts sampling at the interval in force; it then runs until the process
// ends. Before this no allocation is picked; frees are looked at all the
// same (see recordFree), at the cost they have once sampling runs.
void startAllocSampling();

// The sampled allocations of one call site, origin and requested
// size.
struct SampledAllocations {
  // Return addresses, innermost first; the first is in the function that
  // called the allocation function.
  std::vector<std::uintptr_t> stack;
  bool truncated = false;
  // The allocating thread, and what ran when it allocated.
  SampleOriginText origin;
  std::uint64_t size = 0;
  // Sampled blocks, and how many of them have been freed since.
  std::uint64_t allocations = 0;
  std::uint64_t frees = 0;
};

// A copy of every record so far, in no particular order. Allocates through
// operator new, so it is not for the allocation functions themselves.
std::vector<SampledAllocations> sampledAllocations();

// For the global allocation functions only. Records `block`, `size` bytes
// for which recordAllocation said to sample, with the stack of the calling
// thread, leaving out the innermost frames whose pcs lie in
// `allocatorCode`, the allocation functions' own code.
void recordSampledAllocation(void* block, std::size_t size, CodeRange allocatorCode) noexcept;

// For the global allocation functions only: call before freeing a block
// that one of them handed out. A multiply, a load and a branch, whether
// sampling runs or not: the probe of a filter that rarely finds anything
// to do.
inline void recordFree(void* block) noexcept;

namespace alloc_internal {

// How many live sampled blocks hash to each slot. A free whose slot holds
// 0 is of no sampled block and needs no lock; with few sampled blocks
// alive, nearly every free is one of those. Small, so that the probe stays
// in cache, and all 0 until sampling starts, so the probe stands in for a
// flag saying whether it has. Written under the sampler's lock, read
// without it: a block reaches the thread that frees it only after
// recordSampledAllocation returned.
inline constexpr std::size_t kFilterSlotBits = 12;
inline constexpr std::size_t kFilterSlots = std::size_t{1} << kFilterSlotBits;
extern constinit std::atomic<std::uint32_t> liveFilter[kFilterSlots];

// The top bits of the address's low half times an odd constant: every
// address bit from 4 (blocks are 16-byte aligned) to 31 moves the slot, in
// one multiply that also copies the register. Blocks 4 GiB apart share a
// slot, which costs one of them a look at the table, never a lost free.
inline std::size_t filterSlot(const void* block) {
  const auto low = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block));
  return (low * 0x9e3779b1u) >> (32 - kFilterSlotBits);
}

// The rest of recordFree, for a block whose slot is not empty.
void forgetIfSampled(void* block) noexcept;

}  // namespace alloc_internal

inline void recordFree(void* block) noexcept {
  using namespace alloc_internal;
  if (liveFilter[filterSlot(block)].load(std::memory_order_relaxed) != 0) [[unlikely]] {
    forgetIfSampled(block);
  }
}

}  // namespace runner::platform

#endif  // RUNNER_RECORDERS_ALLOC_SAMPLER_H_
