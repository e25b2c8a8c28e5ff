#ifndef BENCH_ALLOCATION_COUNTER_H_
#define BENCH_ALLOCATION_COUNTER_H_

// A count of this process's heap allocations for the layout benchmarks,
// kept by replacement allocation functions of their own.

#include <cstdint>

namespace sharding {

// Heap allocations this process has made through operator new so far.
// Counted by the replacement allocation functions in allocation_counter.cc,
// so only a program that links that file may call this.
std::uint64_t allocationCount();

}  // namespace sharding

#endif  // BENCH_ALLOCATION_COUNTER_H_
