// Linked with the counting allocation functions (runner_alloc_hooks). The
// sampler cannot be stopped once started, and ctest runs every case in a
// process of its own, so each case starts it as it needs.

#include "runner/recorders/alloc_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "runner/debugging/symbolizer.h"
#include "runner/recorders/testing/alloc_test_support.h"

namespace runner::platform {
namespace {

// Each allocates `count` blocks of one form and size and keeps them in
// `blocks`; the names are what the sampled stacks must show.
__attribute__((noinline)) void allocateWithNew(std::vector<void*>* blocks, int count) {
  for (int i = 0; i < count; ++i) blocks->push_back(escape(new std::int64_t(i)));
}
__attribute__((noinline)) void allocateArrays(std::vector<void*>* blocks, int count) {
  for (int i = 0; i < count; ++i) blocks->push_back(escape(new char[37]));
}
__attribute__((noinline)) void allocateNothrow(std::vector<void*>* blocks, int count) {
  for (int i = 0; i < count; ++i) blocks->push_back(escape(new (std::nothrow) char[53]));
}
__attribute__((noinline)) void allocateAligned(std::vector<void*>* blocks, int count) {
  for (int i = 0; i < count; ++i) blocks->push_back(escape(new Aligned64));
}
__attribute__((noinline)) void allocateAlignedNothrow(std::vector<void*>* blocks, int count) {
  for (int i = 0; i < count; ++i) blocks->push_back(escape(new (std::nothrow) Aligned64[3]));
}
__attribute__((noinline)) void allocateZeroBytes(std::vector<void*>* blocks, int count) {
  for (int i = 0; i < count; ++i) blocks->push_back(escape(::operator new(0)));
}

struct FormCase {
  const char* function;
  void (*allocate)(std::vector<void*>*, int);
  std::uint64_t size;
};

const FormCase kForms[] = {
    {"allocateWithNew", allocateWithNew, sizeof(std::int64_t)},
    {"allocateArrays", allocateArrays, 37},
    {"allocateNothrow", allocateNothrow, 53},
    {"allocateAligned", allocateAligned, 64},
    {"allocateAlignedNothrow", allocateAlignedNothrow, 192},
    {"allocateZeroBytes", allocateZeroBytes, 0},
};

// The function the innermost frame of `stack` is in.
std::string innermostFunction(const std::vector<std::uintptr_t>& stack) {
  if (stack.empty()) return "";
  const PcQuery query{stack[0], false};
  return symbolizePcs({&query, 1})[0].lines.back().function;
}

// The records whose innermost frame is in `function`, summed.
SampledAllocations recordsIn(const std::string& function, std::uint64_t size) {
  SampledAllocations sum;
  for (const SampledAllocations& record : sampledAllocations()) {
    if (record.size != size) continue;
    if (innermostFunction(record.stack).find(function) == std::string::npos) continue;
    sum.allocations += record.allocations;
    sum.frees += record.frees;
    sum.stack = record.stack;
  }
  return sum;
}

void freeAll(std::vector<void*>* blocks, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    ::operator delete(blocks->back());
    blocks->pop_back();
  }
}

TEST(AllocSamplerTest, IntervalOneRecordsEveryFormAtItsCaller) {
  setAllocSampleInterval(1);
  startAllocSampling();
  for (const FormCase& form : kForms) {
    SCOPED_TRACE(form.function);
    std::vector<void*> blocks;
    blocks.reserve(16);  // so that the vector's own growth stays out of it
    form.allocate(&blocks, 7);
    freeAll(&blocks, 3);
    const SampledAllocations record = recordsIn(form.function, form.size);
    EXPECT_EQ(record.allocations, 7u);
    EXPECT_EQ(record.frees, 3u);
    freeAll(&blocks, blocks.size());
    EXPECT_EQ(recordsIn(form.function, form.size).frees, 7u);
  }
}

TEST(AllocSamplerTest, NothingIsRecordedBeforeSamplingStarts) {
  setAllocSampleInterval(1);
  std::vector<void*> blocks;
  blocks.reserve(16);
  allocateWithNew(&blocks, 5);
  EXPECT_EQ(recordsIn("allocateWithNew", sizeof(std::int64_t)).allocations, 0u);
  freeAll(&blocks, blocks.size());
  EXPECT_TRUE(sampledAllocations().empty());
}

// Each records `block` as sampled, as the allocation functions would, from
// a site of its own. The barrier after the call keeps it from being a tail
// call, which would leave this frame out of the stack.
__attribute__((noinline)) void recordAtFirstSite(void* block, std::size_t size) {
  recordSampledAllocation(block, size, CodeRange{});
  asm volatile("" : : : "memory");
}
__attribute__((noinline)) void recordAtSecondSite(void* block, std::size_t size) {
  recordSampledAllocation(block, size, CodeRange{});
  asm volatile("" : : : "memory");
}

// A block handed out again at the same address without passing operator
// delete (freed through free or realloc, say) ends the old block's record,
// whichever site the new one comes from; and the live blocks' filter counts
// it once.
TEST(AllocSamplerTest, SameAddressAgainEndsTheOldBlock) {
  using RecordAt = void (*)(void*, std::size_t);
  struct ReuseCase {
    const char* name;
    RecordAt second;
    std::size_t size;
  };
  const ReuseCase cases[] = {
      {"the same site again", recordAtFirstSite, 41},
      {"another site", recordAtSecondSite, 43},
  };
  alignas(16) static char storage[2][64];
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const ReuseCase& c = cases[i];
    SCOPED_TRACE(c.name);
    void* block = storage[i];
    const std::atomic<std::uint32_t>& filter =
        alloc_internal::liveFilter[alloc_internal::filterSlot(block)];
    const std::uint32_t filterBefore = filter.load();
    // Called from one place, so that the same site gives the same stack:
    // through volatile pointers, which keep the optimiser from unrolling.
    RecordAt volatile order[] = {recordAtFirstSite, c.second};
    for (RecordAt volatile& record : order) record(block, c.size);
    const SampledAllocations first = recordsIn("recordAtFirstSite", c.size);
    const SampledAllocations second = recordsIn("recordAtSecondSite", c.size);
    EXPECT_EQ(first.allocations + second.allocations, 2u);
    EXPECT_EQ(first.frees + second.frees, 1u);
    EXPECT_EQ(filter.load(), filterBefore + 1);
    alloc_internal::forgetIfSampled(block);
    EXPECT_EQ(recordsIn("recordAtFirstSite", c.size).frees +
                  recordsIn("recordAtSecondSite", c.size).frees,
              2u);
    EXPECT_EQ(filter.load(), filterBefore);
  }
}

// Blocks freed on another thread than their own, and enough of them live
// at once that the tables grow and delete in the middle of probe runs.
TEST(AllocSamplerTest, FreesOnAnotherThreadAreFound) {
  setAllocSampleInterval(1);
  startAllocSampling();
  constexpr int kBlocks = 50000;
  std::vector<void*> blocks;
  blocks.reserve(kBlocks);
  std::thread allocator([&blocks] { allocateWithNew(&blocks, kBlocks); });
  allocator.join();
  // Every other one first, so that deletions land inside probe runs.
  std::thread freer([&blocks] {
    for (std::size_t i = 0; i < blocks.size(); i += 2) ::operator delete(blocks[i]);
  });
  freer.join();
  EXPECT_EQ(recordsIn("allocateWithNew", sizeof(std::int64_t)).frees, kBlocks / 2u);
  for (std::size_t i = 1; i < blocks.size(); i += 2) ::operator delete(blocks[i]);
  const SampledAllocations record = recordsIn("allocateWithNew", sizeof(std::int64_t));
  EXPECT_EQ(record.allocations, std::uint64_t{kBlocks});
  EXPECT_EQ(record.frees, std::uint64_t{kBlocks});
}

// At interval N an allocation of s bytes is sampled with probability
// 1 - exp(-s/N), so the count scaled up by its inverse estimates the real
// one. The bounds are over ten standard deviations wide.
TEST(AllocSamplerTest, SampledCountEstimatesTheRealOne) {
  constexpr std::uint64_t kInterval = 4096;
  constexpr int kBlocks = 200000;
  constexpr std::uint64_t kSize = 256;
  setAllocSampleInterval(kInterval);
  startAllocSampling();
  std::vector<void*> blocks;
  blocks.reserve(1);
  for (int i = 0; i < kBlocks; ++i) {
    allocateArrays(&blocks, 0);  // keeps the name in the binary
    void* p = escape(::operator new(kSize));
    ::operator delete(p);
  }
  std::uint64_t sampled = 0;
  for (const SampledAllocations& record : sampledAllocations()) {
    if (record.size == kSize) sampled += record.allocations;
  }
  const double probability =
      1 - std::exp(-static_cast<double>(kSize) / static_cast<double>(kInterval));
  const double estimate = static_cast<double>(sampled) / probability;
  EXPECT_GT(estimate, kBlocks * 0.9);
  EXPECT_LT(estimate, kBlocks * 1.1);
}

}  // namespace
}  // namespace runner::platform
