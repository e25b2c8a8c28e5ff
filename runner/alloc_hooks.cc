// The replaceable global allocation functions, every form of them, counting
// each allocation and the size asked for into the process's allocation
// counters (runner/platform/alloc_counters.h). Only the runner's executables
// link this file; the sharding library never does, so its users keep their
// own allocator untouched.
//
// Counting costs two thread-local adds and one predictable branch per
// allocation; there is no locked instruction and no shared cache line.
// Frees are not counted, so every delete form goes straight to free().

#include <cstddef>
#include <cstdlib>
#include <new>

#include "runner/platform/alloc_counters.h"

namespace {

// malloc(0) may return a null pointer, but operator new must return a
// unique pointer for a zero-size request.
inline std::size_t nonZero(std::size_t size) { return size == 0 ? 1 : size; }

// The standard's loop: on failure, call the new-handler and try again; with
// no handler installed, throw.
template <typename Allocate>
void* allocateOrThrow(std::size_t size, Allocate allocate) {
  for (;;) {
    if (void* p = allocate(size)) {
      runner::platform::recordAllocation(size);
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

inline void* plainAllocate(std::size_t size) { return std::malloc(nonZero(size)); }

inline auto alignedAllocator(std::align_val_t alignment) {
  return [alignment](std::size_t size) {
    // glibc's aligned_alloc takes any size for a power-of-two alignment,
    // which std::align_val_t always is.
    return std::aligned_alloc(static_cast<std::size_t>(alignment), nonZero(size));
  };
}

}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size, plainAllocate); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, plainAllocate); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, plainAllocate);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, plainAllocate);
}

void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateOrThrow(size, alignedAllocator(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateOrThrow(size, alignedAllocator(alignment));
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, alignedAllocator(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return allocateOrNull(size, alignedAllocator(alignment));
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
