// The crash reporter's heap (internal/report_heap.h): size classes of
// powers of two, each with a free list, carved from chunks mapped on
// demand; a large block or an over-aligned one gets a mapping of its own.
// Only the threads that work for a report allocate here, under a lock of
// the heap's own. Every mapping is listed, so that free and realloc can
// tell a report block from one of the C library's heap without reading
// memory around the pointer.

#include "runner/debugging/internal/report_heap.h"

#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The sanitizers replace the allocation functions themselves; clang says
// so through __has_feature, GCC through these macros.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SHARDING_REPORT_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define SHARDING_REPORT_HEAP 0
#endif
#endif
#ifndef SHARDING_REPORT_HEAP
#define SHARDING_REPORT_HEAP 1
#endif

namespace runner::platform::stack_internal {
namespace {

constinit thread_local bool reporting = false;

}  // namespace

bool writesCrashReport() { return reporting; }

}  // namespace runner::platform::stack_internal

#if !SHARDING_REPORT_HEAP

void runner::platform::stack_internal::beginCrashReportOnThisThread() { reporting = true; }

#else

// The C library's allocator under its other names, which it exports for
// allocators that stand in front of it.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace runner::platform::stack_internal {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kAlignment = 16;

// In front of every block, so that free knows its class or its mapping.
struct Header {
  std::uint32_t kind;       // the size class, or kOwnMapping
  std::uint32_t leadPages;  // own mapping: pages from its start to the header's page
  std::uint64_t size;       // the class's block size, or the own mapping's length
};
static_assert(sizeof(Header) == kAlignment);
constexpr std::uint32_t kOwnMapping = 0xffffffff;

// Classes of 16 bytes to 1 MiB; larger blocks are mapped one by one.
constexpr std::uint32_t kClassCount = 17;
constexpr std::size_t classSize(std::uint32_t kind) { return kAlignment << kind; }
constexpr std::size_t kLargestClass = classSize(kClassCount - 1);
// Room for several of the largest blocks per chunk.
constexpr std::size_t kChunkSize = std::size_t{8} << 20;

struct FreeBlock {
  FreeBlock* next;
};
FreeBlock* freeLists[kClassCount];
char* chunkNext = nullptr;
char* chunkEnd = nullptr;

// Every mapping of the heap; an entry whose mapping is gone is emptied, not
// reused. Read by every thread's free once a report has begun.
constexpr std::size_t kMaxMappings = 4096;
struct Mapping {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
};
Mapping mappings[kMaxMappings];
std::atomic<std::size_t> mappingCount{0};
std::atomic<bool> begun{false};

std::size_t roundUp(std::size_t value, std::size_t to) { return (value + to - 1) / to * to; }

bool isReportBlock(const void* block) {
  if (!begun.load(std::memory_order_relaxed) || block == nullptr) return false;
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  const std::size_t count = mappingCount.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < count; ++i) {
    if (address >= mappings[i].begin.load(std::memory_order_relaxed) &&
        address < mappings[i].end.load(std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

char* mapListed(std::size_t length) {
  const std::size_t slot = mappingCount.load(std::memory_order_relaxed);
  if (slot == kMaxMappings) return nullptr;
  void* memory =
      ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(memory);
  mappings[slot].begin.store(begin, std::memory_order_relaxed);
  mappings[slot].end.store(begin + length, std::memory_order_relaxed);
  mappingCount.store(slot + 1, std::memory_order_release);
  return static_cast<char*>(memory);
}

void unmapListed(char* begin, std::size_t length) {
  const auto address = reinterpret_cast<std::uintptr_t>(begin);
  const std::size_t count = mappingCount.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < count; ++i) {
    if (mappings[i].begin.load(std::memory_order_relaxed) != address) continue;
    mappings[i].end.store(0, std::memory_order_relaxed);
    mappings[i].begin.store(0, std::memory_order_relaxed);
    break;
  }
  ::munmap(begin, length);
}

Header* headerOf(void* block) { return static_cast<Header*>(block) - 1; }

void* allocateInClass(std::size_t size) {
  std::uint32_t kind = 0;
  while (classSize(kind) < size) ++kind;
  void* block;
  if (FreeBlock* reused = freeLists[kind]) {
    freeLists[kind] = reused->next;
    block = reused;
  } else {
    const std::size_t need = sizeof(Header) + classSize(kind);
    if (static_cast<std::size_t>(chunkEnd - chunkNext) < need) {
      // What is left of the old chunk stays unused.
      char* chunk = mapListed(kChunkSize);
      if (chunk == nullptr) return nullptr;
      chunkNext = chunk;
      chunkEnd = chunk + kChunkSize;
    }
    block = chunkNext + sizeof(Header);
    chunkNext += need;
  }
  *headerOf(block) = Header{kind, 0, classSize(kind)};
  return block;
}

void* allocateOwnMapping(std::size_t size, std::size_t alignment) {
  if (size > (std::size_t{1} << 46) || alignment > (std::size_t{1} << 30)) return nullptr;
  const std::size_t length = roundUp(sizeof(Header) + size + alignment, kPage);
  char* mapping = mapListed(length);
  if (mapping == nullptr) return nullptr;
  const auto first = reinterpret_cast<std::uintptr_t>(mapping) + sizeof(Header);
  void* block = reinterpret_cast<void*>(roundUp(first, alignment));
  const auto headerPage = reinterpret_cast<std::uintptr_t>(headerOf(block)) / kPage * kPage;
  const auto leadPages =
      static_cast<std::uint32_t>((headerPage - reinterpret_cast<std::uintptr_t>(mapping)) / kPage);
  *headerOf(block) = Header{kOwnMapping, leadPages, length};
  return block;
}

void* reportAllocate(std::size_t size, std::size_t alignment) {
  if (alignment <= kAlignment && size <= kLargestClass) return allocateInClass(size);
  return allocateOwnMapping(size, alignment < kAlignment ? kAlignment : alignment);
}

char* ownMappingOf(Header* header) {
  const auto headerPage = reinterpret_cast<std::uintptr_t>(header) / kPage * kPage;
  return reinterpret_cast<char*>(headerPage - std::uintptr_t{header->leadPages} * kPage);
}

std::size_t usableSize(void* block) {
  Header* header = headerOf(block);
  if (header->kind != kOwnMapping) return header->size;
  return static_cast<std::size_t>(ownMappingOf(header) + header->size - static_cast<char*>(block));
}

void reportFree(void* block) {
  Header* header = headerOf(block);
  if (header->kind == kOwnMapping) {
    unmapListed(ownMappingOf(header), header->size);
    return;
  }
  auto* freed = static_cast<FreeBlock*>(block);
  freed->next = freeLists[header->kind];
  freeLists[header->kind] = freed;
}

// A block of the C library's heap is copied and left in place: freeing or
// growing it would take the lock of the arena it lives in. Its usable size
// comes from its chunk header, without a lock.
void* reportRealloc(void* block, std::size_t size) {
  if (block == nullptr) return reportAllocate(size, 0);
  const bool ours = isReportBlock(block);
  if (size == 0) {
    if (ours) reportFree(block);
    return nullptr;
  }
  const std::size_t old = ours ? usableSize(block) : ::malloc_usable_size(block);
  if (ours && size <= old) return block;
  void* grown = reportAllocate(size, 0);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, old < size ? old : size);
  if (ours) reportFree(block);
  return grown;
}

// The heap's lock. The reporter may start a thread that works for the
// report (the loader of libdw), and a block can be freed on another thread
// than the one that made it; no holder ever waits on anything else while it
// holds the lock, so a spin serves.
std::atomic_flag heapLock = ATOMIC_FLAG_INIT;

class HeapLockHolder {
 public:
  HeapLockHolder() {
    while (heapLock.test_and_set(std::memory_order_acquire)) ::sched_yield();
  }
  ~HeapLockHolder() { heapLock.clear(std::memory_order_release); }
  HeapLockHolder(const HeapLockHolder&) = delete;
  HeapLockHolder& operator=(const HeapLockHolder&) = delete;
};

// What the allocation functions do once a report has begun.
[[gnu::noinline, gnu::cold]] void* allocateDuringReport(std::size_t size, std::size_t alignment) {
  const HeapLockHolder lock;
  void* block = reportAllocate(size, alignment);
  if (block == nullptr) errno = ENOMEM;
  return block;
}

[[gnu::noinline, gnu::cold]] void* zeroedDuringReport(std::size_t count, std::size_t size) {
  std::size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = allocateDuringReport(total, 0);
  if (block != nullptr) std::memset(block, 0, total);
  return block;
}

[[gnu::noinline, gnu::cold]] void freeDuringReport(void* block) {
  if (isReportBlock(block)) {
    const HeapLockHolder lock;
    reportFree(block);
    return;
  }
  // A block of the C library's heap, freed by a thread that works for the
  // report, stays: see reportRealloc.
  if (reporting) return;
  __libc_free(block);
}

[[gnu::noinline, gnu::cold]] void* reallocDuringReport(void* block, std::size_t size) {
  if (!reporting && !isReportBlock(block)) return __libc_realloc(block, size);
  const HeapLockHolder lock;
  void* grown = reportRealloc(block, size);
  if (grown == nullptr && size != 0) errno = ENOMEM;
  return grown;
}

bool isPowerOfTwo(std::size_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

void beginCrashReportOnThisThread() {
  begun.store(true, std::memory_order_relaxed);
  reporting = true;
}

}  // namespace runner::platform::stack_internal

namespace report_heap = runner::platform::stack_internal;

// The allocation functions of the process. Outside a report each is the
// C library's behind one predictable branch; what they do during one is
// out of line. The C library declares them with reserved parameter names.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

void* malloc(std::size_t size) {
  if (report_heap::reporting) [[unlikely]]
    return report_heap::allocateDuringReport(size, 0);
  return __libc_malloc(size);
}

void free(void* block) {
  if (report_heap::begun.load(std::memory_order_relaxed)) [[unlikely]]
    return report_heap::freeDuringReport(block);
  __libc_free(block);
}

void* calloc(std::size_t count, std::size_t size) {
  if (report_heap::reporting) [[unlikely]]
    return report_heap::zeroedDuringReport(count, size);
  return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
  if (report_heap::begun.load(std::memory_order_relaxed)) [[unlikely]]
    return report_heap::reallocDuringReport(block, size);
  return __libc_realloc(block, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  if (report_heap::reporting) [[unlikely]]
    return report_heap::allocateDuringReport(size, alignment);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  if (!report_heap::isPowerOfTwo(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
  void* allocated = memalign(alignment, size);
  if (allocated == nullptr) return ENOMEM;
  *block = allocated;
  return 0;
}

// NOLINTEND(readability-inconsistent-declaration-parameter-name)
}  // extern "C"

#endif  // SHARDING_REPORT_HEAP
