#ifndef RUNNER_PROFILE_ALLOC_PROFILE_H_
#define RUNNER_PROFILE_ALLOC_PROFILE_H_

// The allocation profile ("allocs"): what the allocation sampler
// (runner/recorders/alloc_sampler.h) picked, written as a pprof profile with
// the sample types alloc_objects/count, alloc_space/bytes,
// inuse_objects/count and inuse_space/bytes, each value scaled up for the
// sampling so that the totals estimate the real ones. Readers open it on
// alloc_space and leave the allocator's plumbing out of the stacks.

#include <cstdint>
#include <string>

namespace runner::profile {

// The profile's drop_frames: the allocation functions and the standard
// allocators' layers above them, as their short names read, so that a
// stack ends in the code that asked for the memory.
inline constexpr const char* kAllocatorPlumbing =
    "operator new.*|operator delete.*|malloc|calloc|realloc|aligned_alloc|posix_memalign|"
    "std::__new_allocator<.*|__gnu_cxx::new_allocator<.*|std::allocator<.*>::allocate.*|"
    "std::allocator_traits<.*>::allocate.*";

// On average one sampled allocation per `bytes` bytes; applied when above
// 0, else the interval stays as it is (524288 bytes unless set). Applies to
// later allocations.
void setAllocSamplingInterval(std::int64_t bytes);

// Starts sampling every thread's allocations, for a profile written later.
// Until it is called the allocation functions cost what they cost without
// a profiler. Sampling then runs until the process ends.
void startAllocProfile();

// Writes the allocation profile to `fd`; false with the error text. With
// no sampling started it is a valid profile without samples.
bool writeAllocProfile(int fd, std::string* error);

}  // namespace runner::profile

#endif  // RUNNER_PROFILE_ALLOC_PROFILE_H_
