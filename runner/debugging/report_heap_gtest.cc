/*
 * Drives malloc, realloc, calloc, the aligned variants and free on a thread that has been switched
 * to report mode, and checks contents, alignment, zeroing and block reuse. Each table entry is a
 * small function that makes the switch itself, since what is allocated before it comes from the C
 * library's heap and what follows from the report heap. A failed check ends the child with status
 * 1, which the parent sees as a failed expectation.
 */
#include "runner/debugging/internal/report_heap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace runner::platform::stack_internal {
namespace {

// A report has no way back, so each case runs in a child of its own, which
// says what went wrong on standard error and ends with status 0 when
// nothing did.
#define CHECK_IN_CHILD(condition)                     \
  do {                                                \
    if (!(condition)) {                               \
      std::fputs("failed: " #condition "\n", stderr); \
      std::_Exit(1);                                  \
    }                                                 \
  } while (false)

bool alignedTo(const void* block, std::uintptr_t alignment) {
  return reinterpret_cast<std::uintptr_t>(block) % alignment == 0;
}

// Fills `size` bytes with a pattern that depends on `seed`, and checks one.
void fill(void* block, std::size_t size, unsigned char seed) {
  auto* bytes = static_cast<unsigned char*>(block);
  // The cast wraps the pattern at 256: with seed 7, byte 249 is 0.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed + i);
}
bool holds(const void* block, std::size_t size, unsigned char seed) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != static_cast<unsigned char>(seed + i)) return false;
  }
  return true;
}

class ReportHeapDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator stays in charge there";
#endif
    // This style runs the test binary anew for each child instead of only forking, so the heap's
    // process-wide state starts fresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(ReportHeapDeathTest, AllocationsDuringAReportBehaveAsTheCLibrarysDo) {
  struct Case {
    const char* name;
    void (*check)();
  };
  const Case cases[] = {
      {"a block of the C library's heap grown during the report keeps its bytes",
       [] {
         void* before = std::malloc(100);
         fill(before, 100, 7);
         beginCrashReportOnThisThread();
         void* grown = std::realloc(before, 5000);
         // The address must change: a report thread copies a C library block and leaves the old
         // one in place.
         CHECK_IN_CHILD(grown != nullptr && grown != before);
         CHECK_IN_CHILD(holds(grown, 100, 7));
         std::free(grown);
       }},
      {"a report block grows and shrinks with its bytes",
       [] {
         beginCrashReportOnThisThread();
         void* block = std::malloc(24);
         fill(block, 24, 3);
         // 3 MiB is above the largest size class of 1 MiB, so the block moves from a 32-byte class
         // block to a mapping of its own.
         void* grown = std::realloc(block, 3 << 20);
         CHECK_IN_CHILD(grown != nullptr && holds(grown, 24, 3));
         fill(grown, 3 << 20, 5);
         void* shrunk = std::realloc(grown, 40);
         CHECK_IN_CHILD(shrunk != nullptr && holds(shrunk, 40, 5));
         std::free(shrunk);
       }},
      {"calloc zeroes a reused block",
       [] {
         beginCrashReportOnThisThread();
         // 64 bytes is exactly one size class, so the calloc of 8 times 8 below takes this same
         // dirty block off the free list.
         void* block = std::malloc(64);
         std::memset(block, 0xff, 64);
         // The bytes must be there when it is freed.
         asm volatile("" : : "r"(block) : "memory");
         std::free(block);
         auto* zeroed = static_cast<unsigned char*>(std::calloc(8, 8));
         CHECK_IN_CHILD(zeroed != nullptr);
         for (int i = 0; i < 64; ++i) CHECK_IN_CHILD(zeroed[i] == 0);
         // The product doesn't fit in size_t; volatile keeps the compiler from working with the
         // constant.
         volatile std::size_t tooMany = SIZE_MAX / 2;
         CHECK_IN_CHILD(std::calloc(tooMany, 4) == nullptr);
       }},
      {"aligned requests are aligned",
       [] {
         beginCrashReportOnThisThread();
         void* page = nullptr;
         CHECK_IN_CHILD(::posix_memalign(&page, 4096, 10) == 0 && alignedTo(page, 4096));
         fill(page, 10, 1);
         void* line = std::aligned_alloc(64, 128);
         CHECK_IN_CHILD(line != nullptr && alignedTo(line, 64));
         // Mappings are only sure to be page-aligned, so 65536 needs the block placed further
         // inside its mapping, and free must find the start again.
         void* big = ::memalign(1 << 16, 100);
         CHECK_IN_CHILD(big != nullptr && alignedTo(big, 1 << 16));
         void* ignored = nullptr;
         // 24 is a multiple of the pointer size but not a power of two.
         CHECK_IN_CHILD(::posix_memalign(&ignored, 24, 10) != 0);
         for (int size = 1; size < 5000; size += 37) {
           CHECK_IN_CHILD(alignedTo(std::malloc(static_cast<std::size_t>(size)), 16));
         }
         std::free(page);
         std::free(line);
         std::free(big);
       }},
      {"a report block freed on another thread goes back to the report heap",
       [] {
         beginCrashReportOnThisThread();
         void* block = std::malloc(300);
         fill(block, 300, 9);
         std::thread other([block] {
           CHECK_IN_CHILD(!writesCrashReport());
           CHECK_IN_CHILD(holds(block, 300, 9));
           // Free goes by the block's address, not by the calling thread's mark.
           std::free(block);
           // This thread still allocates from the C library's heap.
           void* own = std::malloc(300);
           CHECK_IN_CHILD(own != nullptr);
           std::free(own);
         });
         other.join();
         // The join makes sure the free has happened; the class's free list is last in, first out,
         // so the same block returns.
         CHECK_IN_CHILD(std::malloc(300) == block);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pattern demands empty standard error, so any printed message fails the case even with
    // status 0.
    EXPECT_EXIT(
        {
          c.check();
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
  }
}

}  // namespace
}  // namespace runner::platform::stack_internal
