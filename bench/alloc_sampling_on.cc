// Starts the allocation sampler at its default interval before main, for
// alloc_hooks_bench_sampling: the counting allocation functions then pay
// for the sampler as they do in a run that writes an allocation profile.

#include "runner/recorders/alloc_sampler.h"

namespace {

const bool started = [] {
  runner::platform::startAllocSampling();
  return true;
}();

}  // namespace
