// The replaceable global allocation functions, every form of them, counting
// each allocation and the size asked for into the process's allocation
// counters (runner/recorders/alloc_counters.h). Only the runner's executables
// link this file; the sharding library never does, so its users keep their
// own allocator untouched.
//
// Counting costs two thread-local adds and one predictable branch per
// allocation; there is no locked instruction and no shared cache line. The
// count is taken before malloc, so nothing has to live across the call, and
// the rare failure takes it back. The allocation sampler
// (runner/recorders/alloc_sampler.h) rides on the same branch, which is
// taken when a sample falls in this allocation. Frees are not counted;
// every delete form checks one flag, for the sampler, and frees.

#include <cstddef>
#include <cstdlib>
#include <new>

#include "runner/recorders/alloc_counters.h"
#include "runner/recorders/alloc_sampler.h"

namespace {

using runner::platform::recordAllocation;
using runner::platform::recordFree;
using runner::platform::recordSampledAllocation;
using runner::platform::unrecordAllocation;

// malloc(0) may return a null pointer, but operator new must return a
// unique pointer for a zero-size request. glibc's does not, so the fast
// path passes 0 through and only the retry path needs this.
inline std::size_t nonZero(std::size_t size) { return size == 0 ? 1 : size; }

void* mallocNonZero(std::size_t size) { return std::malloc(nonZero(size)); }

struct AlignedAllocator {
  std::size_t alignment;
  // posix_memalign rather than aligned_alloc: C11's aligned_alloc wants the
  // size to be a multiple of the alignment, which operator new does not
  // promise. posix_memalign wants a multiple of sizeof(void*); an alignment
  // below that is met by that one anyway.
  void* operator()(std::size_t size) const {
    void* p = nullptr;
    const std::size_t at = alignment < sizeof(void*) ? sizeof(void*) : alignment;
    return posix_memalign(&p, at, nonZero(size)) == 0 ? p : nullptr;
  }
};

// Every function here that can be on the stack when a sample is recorded
// lives in this section, whose bounds the linker provides; the sampler
// drops the frames inside it, so that a sampled stack starts at the caller
// of operator new however the compiler inlined or tail-called these.
// (CMake builds this file without hot/cold splitting, which would move
// parts of them elsewhere.)
#define SHARDING_ALLOC_HOOK __attribute__((section("sharding_alloc_hooks")))
extern "C" const char __start_sharding_alloc_hooks[];
extern "C" const char __stop_sharding_alloc_hooks[];

inline void recordSample(void* p, std::size_t size) noexcept {
  recordSampledAllocation(p, size,
                          {reinterpret_cast<std::uintptr_t>(__start_sharding_alloc_hooks),
                           reinterpret_cast<std::uintptr_t>(__stop_sharding_alloc_hooks)});
}

// The standard's loop: on failure, call the new-handler and try again; with
// no handler installed, throw. Counts the allocation once it succeeds.
template <typename Allocate>
[[gnu::always_inline]] inline void* allocateOrThrow(std::size_t size, Allocate allocate) {
  for (;;) {
    if (void* p = allocate(size)) {
      if (recordAllocation(size)) [[unlikely]]
        recordSample(p, size);
      return p;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

template <typename Allocate>
[[gnu::always_inline]] inline void* allocateOrNull(std::size_t size, Allocate allocate) noexcept {
  try {
    return allocateOrThrow(size, allocate);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// After the fast path's malloc failed: its count is taken back and the
// standard's loop takes over. Out of line, to keep the fast path short.
SHARDING_ALLOC_HOOK [[gnu::noinline, gnu::cold]] void* retryOrThrow(std::size_t size) {
  unrecordAllocation(size);
  return allocateOrThrow(size, mallocNonZero);
}

SHARDING_ALLOC_HOOK [[gnu::noinline, gnu::cold]] void* retryOrNull(std::size_t size) noexcept {
  unrecordAllocation(size);
  return allocateOrNull(size, mallocNonZero);
}

// When the sample falls: the counting branch is the only one the fast path
// pays for.
SHARDING_ALLOC_HOOK [[gnu::noinline, gnu::cold]] void* allocateSampled(std::size_t size) {
  void* p = std::malloc(size);
  if (p == nullptr) return retryOrThrow(size);
  recordSample(p, size);
  return p;
}

SHARDING_ALLOC_HOOK [[gnu::noinline, gnu::cold]] void* allocateSampledOrNull(
    std::size_t size) noexcept {
  void* p = std::malloc(size);
  if (p == nullptr) return retryOrNull(size);
  recordSample(p, size);
  return p;
}

[[gnu::always_inline]] inline void* allocateFast(std::size_t size) {
  if (recordAllocation(size)) [[unlikely]]
    return allocateSampled(size);
  if (void* p = std::malloc(size)) [[likely]]
    return p;
  return retryOrThrow(size);
}

[[gnu::always_inline]] inline void* allocateFastOrNull(std::size_t size) noexcept {
  if (recordAllocation(size)) [[unlikely]]
    return allocateSampledOrNull(size);
  if (void* p = std::malloc(size)) [[likely]]
    return p;
  return retryOrNull(size);
}

[[gnu::always_inline]] inline void release(void* p) noexcept {
  recordFree(p);
  std::free(p);
}

}  // namespace

SHARDING_ALLOC_HOOK void* operator new(std::size_t size) { return allocateFast(size); }
SHARDING_ALLOC_HOOK void* operator new[](std::size_t size) { return allocateFast(size); }

SHARDING_ALLOC_HOOK void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocateFastOrNull(size);
}
SHARDING_ALLOC_HOOK void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateFastOrNull(size);
}

// Over-aligned requests are rare; they take the plain loop.
SHARDING_ALLOC_HOOK void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateOrThrow(size, AlignedAllocator{static_cast<std::size_t>(alignment)});
}
SHARDING_ALLOC_HOOK void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateOrThrow(size, AlignedAllocator{static_cast<std::size_t>(alignment)});
}

SHARDING_ALLOC_HOOK void* operator new(std::size_t size, std::align_val_t alignment,
                                       const std::nothrow_t&) noexcept {
  return allocateOrNull(size, AlignedAllocator{static_cast<std::size_t>(alignment)});
}
SHARDING_ALLOC_HOOK void* operator new[](std::size_t size, std::align_val_t alignment,
                                         const std::nothrow_t&) noexcept {
  return allocateOrNull(size, AlignedAllocator{static_cast<std::size_t>(alignment)});
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
