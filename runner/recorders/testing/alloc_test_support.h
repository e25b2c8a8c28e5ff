#ifndef RUNNER_RECORDERS_TESTING_ALLOC_TEST_SUPPORT_H_
#define RUNNER_RECORDERS_TESTING_ALLOC_TEST_SUPPORT_H_

// For the tests of the allocation counters and the allocation sampler:
// what they allocate must really reach the allocation functions, in every
// form, the over-aligned ones included.

namespace runner::platform {

// Keeps the optimiser from eliding an allocation whose result is unused.
template <typename T>
T* escape(T* p) {
  asm volatile("" : : "g"(p) : "memory");
  return p;
}

// Beyond the default new alignment, so `new` takes the aligned forms.
struct alignas(64) Aligned64 {
  char bytes[64];
};

}  // namespace runner::platform

#endif  // RUNNER_RECORDERS_TESTING_ALLOC_TEST_SUPPORT_H_
