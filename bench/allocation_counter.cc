#include "bench/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace sharding {
namespace {

// Relaxed: the count is read on the thread that ran the loop, after it.
std::atomic<std::uint64_t> allocations{0};

}  // namespace

std::uint64_t allocationCount() { return allocations.load(std::memory_order_relaxed); }

}  // namespace sharding

// libstdc++'s array and nothrow forms call this one, so it counts every
// allocation of ordinary alignment; over-aligned ones are not counted, and
// nothing benchmarked here makes any.
void* operator new(std::size_t size) {
  sharding::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
