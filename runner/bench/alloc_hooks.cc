// The replaceable global allocation functions, every form of them, counting
// each allocation and the size asked for into the process's allocation
// counters (runner/platform/alloc_counters.h). Only the runner's executables
// link this file; the sharding library never does, so its users keep their
// own allocator untouched.
//
// Counting costs two thread-local adds and one predictable branch per
// allocation; there is no locked instruction and no shared cache line. The
// count is taken before malloc, so nothing has to live across the call, and
// the rare failure takes it back. Frees are not counted, so every delete
// form goes straight to free().

#include <cstddef>
#include <cstdlib>
#include <new>

#include "runner/platform/alloc_counters.h"

namespace {

using runner::platform::recordAllocation;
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

// The standard's loop: on failure, call the new-handler and try again; with
// no handler installed, throw. Counts the allocation once it succeeds.
template <typename Allocate>
void* allocateOrThrow(std::size_t size, Allocate allocate) {
  for (;;) {
    if (void* p = allocate(size)) {
      recordAllocation(size);
      return p;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

template <typename Allocate>
void* allocateOrNull(std::size_t size, Allocate allocate) noexcept {
  try {
    return allocateOrThrow(size, allocate);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// After the fast path's malloc failed: its count is taken back and the
// standard's loop takes over. Out of line, to keep the fast path short.
[[gnu::noinline, gnu::cold]] void* retryOrThrow(std::size_t size) {
  unrecordAllocation(size);
  return allocateOrThrow(size, mallocNonZero);
}

[[gnu::noinline, gnu::cold]] void* retryOrNull(std::size_t size) noexcept {
  unrecordAllocation(size);
  return allocateOrNull(size, mallocNonZero);
}

inline void* allocateFast(std::size_t size) {
  recordAllocation(size);
  if (void* p = std::malloc(size)) [[likely]] return p;
  return retryOrThrow(size);
}

inline void* allocateFastOrNull(std::size_t size) noexcept {
  recordAllocation(size);
  if (void* p = std::malloc(size)) [[likely]] return p;
  return retryOrNull(size);
}

}  // namespace

void* operator new(std::size_t size) { return allocateFast(size); }
void* operator new[](std::size_t size) { return allocateFast(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocateFastOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateFastOrNull(size);
}

// Over-aligned requests are rare; they take the plain loop.
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateOrThrow(size, AlignedAllocator{static_cast<std::size_t>(alignment)});
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateOrThrow(size, AlignedAllocator{static_cast<std::size_t>(alignment)});
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, AlignedAllocator{static_cast<std::size_t>(alignment)});
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return allocateOrNull(size, AlignedAllocator{static_cast<std::size_t>(alignment)});
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
