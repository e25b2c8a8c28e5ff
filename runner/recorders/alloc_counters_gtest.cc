// Linked with the counting allocation functions (runner_alloc_hooks).

#include "runner/recorders/alloc_counters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "runner/recorders/testing/alloc_test_support.h"

namespace runner::platform {
namespace {

// The function is a bare pointer, so calling it adds no allocation of its own to the measurement.
// The count and bytes are the expected growth of the totals, not absolute values.
struct AllocCase {
  const char* name;
  void (*allocate)();
  std::uint64_t count;
  std::uint64_t bytes;
};

// Sizes are those asked for, not what malloc sets aside: three Aligned64 of 64 bytes make 192. The
// string case has two allocations, the string object and its 100 characters with the terminator,
// hence sizeof plus 101.
const AllocCase kAllocCases[] = {
    {"new", [] { delete escape(new std::int64_t(1)); }, 1, 8},
    {"new[]", [] { delete[] escape(new char[10]); }, 1, 10},
    {"nothrow new", [] { delete escape(new (std::nothrow) std::int32_t(1)); }, 1, 4},
    {"nothrow new[]", [] { delete[] escape(new (std::nothrow) char[7]); }, 1, 7},
    {"aligned new", [] { delete escape(new Aligned64); }, 1, 64},
    {"aligned new[]", [] { delete[] escape(new Aligned64[3]); }, 1, 192},
    {"aligned nothrow new", [] { delete escape(new (std::nothrow) Aligned64); }, 1, 64},
    {"aligned nothrow new[]", [] { delete[] escape(new (std::nothrow) Aligned64[2]); }, 1, 128},
    {"operator new of zero bytes", [] { ::operator delete(escape(::operator new(0))); }, 1, 0},
    {"sized delete", [] { ::operator delete (escape(::operator new(24)), std::size_t{24}); }, 1,
     24},
    {"aligned sized delete",
     [] {
       // 100 is no multiple of 256, so this shows that the size is not rounded up to the
       // alignment.
       void* p = escape(::operator new (100, std::align_val_t{256}));
       ::operator delete (p, std::size_t{100}, std::align_val_t{256});
     },
     1, 100},
    {"aligned nothrow operator new[]",
     [] {
       void* p = escape(::operator new[](5, std::align_val_t{128}, std::nothrow));
       ::operator delete[](p, std::align_val_t{128}, std::nothrow);
     },
     1, 5},
    {"string", [] { escape(std::make_unique<std::string>(100, 'x').get()); }, 2,
     sizeof(std::string) + 101},
    {"vector of three views",
     [] {
       // The reserve is one allocation of three views, each a pointer and a length: 3 * 16 = 48
       // bytes on a 64-bit platform.
       std::vector<std::string_view> v;
       v.reserve(3);
       escape(&v);
     },
     1, 48},
    {"frees are not counted", [] {}, 0, 0},
    {"malloc is not operator new", [] { std::free(escape(std::malloc(100))); }, 0, 0},
};

TEST(AllocCountersTest, EveryFormCountsItsRequestedSize) {
  for (const AllocCase& c : kAllocCases) {
    SCOPED_TRACE(c.name);
    // Taken after SCOPED_TRACE, whose own allocations must stay out of the difference. The totals
    // are process-wide, so another thread allocating in between would upset the exact comparison.
    const AllocTotals before = allocTotals();
    c.allocate();
    const AllocTotals after = allocTotals();
    EXPECT_EQ(after.count - before.count, c.count);
    EXPECT_EQ(after.bytes - before.bytes, c.bytes);
  }
}

TEST(AllocCountersTest, ThrowingNewCountsNothingWhenItFails) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator reports a huge request instead of failing it";
#endif
  const AllocTotals before = allocTotals();
  // No address space holds 2^62 bytes, so malloc fails. Each form counts the request first and
  // takes it back on failure, before the retry loop throws or, for nothrow, yields null.
  EXPECT_THROW(escape(::operator new (std::size_t{1} << 62)), std::bad_alloc);
  EXPECT_EQ(escape(::operator new (std::size_t{1} << 62, std::nothrow)), nullptr);
  const AllocTotals after = allocTotals();
  // The exception object itself is allocated by the runtime, not by new.
  EXPECT_EQ(after.count - before.count, 0u);
  EXPECT_EQ(after.bytes - before.bytes, 0u);
}

// Many threads allocating at once lose no update, and the counts of threads
// that have exited stay in the totals. A reader running alongside sees
// totals that only grow.
TEST(AllocCountersTest, ExactUnderConcurrency) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 20000;
  constexpr std::size_t kSize = 24;
  // Holds the workers back until the baseline is taken, so that all their counted allocations fall
  // after it.
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  std::vector<std::thread> workers;
  // Each std::thread allocates its start state here, before the baseline.
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&go] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) ::operator delete(escape(::operator new(kSize)));
    });
  }
  // A plain bool is enough: only the reader writes it, and the test looks at it after joining the
  // reader.
  bool monotonic = true;
  std::thread reader([&done, &monotonic] {
    AllocTotals last = allocTotals();
    while (!done.load()) {
      const AllocTotals now = allocTotals();
      if (now.count < last.count || now.bytes < last.bytes) monotonic = false;
      last = now;
    }
  });
  // The reader has to be started by now too, since creating its thread allocates.
  const AllocTotals before = allocTotals();
  go.store(true);
  // A join returns after the thread's exit destructor has folded its counters into the exited
  // totals, so the figures below come from threads that are gone. The reader still running adds
  // nothing, as allocTotals does not allocate.
  for (std::thread& w : workers) w.join();
  const AllocTotals after = allocTotals();
  done.store(true);
  reader.join();

  // 8 * 20000 = 160000 allocations, and at 24 bytes each 3840000 bytes.
  EXPECT_EQ(after.count - before.count, std::uint64_t{kThreads} * kPerThread);
  EXPECT_EQ(after.bytes - before.bytes, std::uint64_t{kThreads} * kPerThread * kSize);
  EXPECT_TRUE(monotonic);
}

TEST(AllocCountersTest, EnlistingTwiceIsHarmless) {
  // A new thread starts out fresh, so the first call really enlists it and the second finds
  // nothing to do. Linking the same counters in twice would make the list point to itself, and
  // allocTotals would never reach its end.
  std::thread t([] {
    enlistAllocCounting();
    enlistAllocCounting();
    const AllocTotals before = allocTotals();
    delete escape(new std::int64_t(1));
    const AllocTotals after = allocTotals();
    EXPECT_EQ(after.count - before.count, 1u);
  });
  t.join();
}

}  // namespace
}  // namespace runner::platform
