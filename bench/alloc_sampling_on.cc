// Starts the allocation sampler at its default interval before main, for
// alloc_hooks_bench_sampling: the counting allocation functions then pay
// for the sampler as they do in a run that writes an allocation profile.
// switchAllocSampling turns the picking of allocations off and on again,
// for the benchmarks that compare the two in one run.

#include "runner/recorders/alloc_counters.h"
#include "runner/recorders/alloc_sampler.h"

namespace {

const bool started = [] {
  runner::platform::startAllocSampling();
  return true;
}();

}  // namespace

void switchAllocSampling(bool on) {
  runner::platform::alloc_internal::setSampleGap(on ? runner::platform::allocSampleInterval() : 0);
}
