// Linked with the counting allocation functions (runner_alloc_hooks).
// Sampling cannot be stopped once started, and ctest runs every case in a
// process of its own.

#include "runner/profile/alloc_profile.h"

#include <pthread.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "runner/platform/thread_identity.h"
#include "runner/profile/written_profile.h"
#include "runner/recorders/running_labels.h"

namespace runner::profile {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::size_t kObjectSize = 48;

// Kept out of line so that its name stays a frame of its own in the sampled stacks, which the
// cases search for by that name.
__attribute__((noinline)) void allocateKnownObjects(std::vector<char*>* objects, int count) {
  for (int i = 0; i < count; ++i) {
    char* object = new char[kObjectSize];
    // Lets the pointer escape as far as the compiler can tell; otherwise it may drop a new whose
    // memory is never used, and the counts would fall short.
    asm volatile("" : : "g"(object) : "memory");
    objects->push_back(object);
  }
}

void freeSome(std::vector<char*>* objects, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    delete[] objects->back();
    objects->pop_back();
  }
}

TEST(AllocProfileTest, EveryAllocationAtIntervalOneWithTheAllocatingFunction) {
  // At interval 1 samplingScale() returns 1, so the values below are exact counts rather than
  // estimates. It is set before the start because it applies only to later allocations.
  setAllocSamplingInterval(1);
  startAllocProfile();
  std::vector<char*> objects;
  objects.reserve(32);  // the vector's own growth stays out of it
  int allocatorId = 0;
  std::thread allocator([&] {
    ::pthread_setname_np(::pthread_self(), "allocator");
    allocatorId = platform::currentThreadId();
    platform::setRunningLabel("Example_Allocate");
    allocateKnownObjects(&objects, 17);
    // The label is cleared again before the profile is written, so finding it in a sample shows
    // that it was taken at the allocation.
    platform::setRunningLabel({});
  });
  allocator.join();
  // Freed on another thread than the one that allocated; the frees still count against the
  // allocating stack, leaving 17 - 12 = 5 in use.
  freeSome(&objects, 12);
  const DecodedProfile profile = writeAndDecode(writeAllocProfile, "allocs");
  // Only after the profile is written, or these five would be missing from the in-use values.
  freeSome(&objects, objects.size());
  ASSERT_THAT(profile.problems(), IsEmpty()) << profile.text;
  EXPECT_THAT(profile.sampleTypeNames(), ElementsAre("alloc_objects/count", "alloc_space/bytes",
                                                     "inuse_objects/count", "inuse_space/bytes"));
  EXPECT_EQ(profile.str(profile.periodType.type), "space");
  EXPECT_EQ(profile.str(profile.periodType.unit), "bytes");
  EXPECT_EQ(profile.period, 1);
  EXPECT_EQ(profile.str(profile.defaultSampleType), "alloc_space");
  EXPECT_EQ(profile.str(profile.dropFrames), kAllocatorPlumbing);
  // In bytes, 17 * 48 = 816 allocated and 5 * 48 = 240 in use.
  EXPECT_THAT(valuesIn(profile, "allocateKnownObjects"),
              ElementsAre(17, 17 * kObjectSize, 5, 5 * kObjectSize));
  for (const DecodedProfile::Sample& sample : profile.samples) {
    if (sampleIn(profile, sample, "allocateKnownObjects")) {
      EXPECT_EQ(profile.label(sample, "thread"), "allocator");
      EXPECT_EQ(profile.numberLabel(sample, "thread_id"), allocatorId);
      EXPECT_EQ(profile.label(sample, "running"), "Example_Allocate");
    }
  }
}

// The frames readers hide, as pprof reads drop_frames: whole names, in
// RE2's syntax.
TEST(AllocProfileTest, DropFramesMatchTheAllocatorPlumbingOnly) {
  const RE2 plumbing(kAllocatorPlumbing);
  ASSERT_TRUE(plumbing.ok()) << plumbing.error();
  for (const char* name : {"operator new(unsigned long)", "operator new[](unsigned long)",
                           "operator delete(void*, unsigned long)", "malloc",
                           "std::__new_allocator<int>::allocate(unsigned long, void const*)",
                           "std::allocator<char>::allocate(unsigned long)",
                           "std::allocator_traits<std::allocator<int>>::allocate(unsigned long)"}) {
    EXPECT_TRUE(RE2::FullMatch(name, plumbing)) << name;
  }
  // Near misses: a whole-name match keeps my_malloc_wrapper() although it contains malloc, and the
  // container functions stay visible since only the allocator layers are listed.
  for (const char* name :
       {"runner::allocateKnownObjects(std::vector<char*>*, int)",
        "std::vector<int>::push_back(int&&)", "std::_Vector_base<int>::_M_allocate(unsigned long)",
        "my_malloc_wrapper()", "main"}) {
    EXPECT_FALSE(RE2::FullMatch(name, plumbing)) << name;
  }
}

// Above interval 1 a part of the allocations is sampled, and each stands
// for the many it was picked from: the totals estimate the real ones. Here
// about 4400 of 20000 are sampled; the bounds are over seven standard
// deviations wide.
TEST(AllocProfileTest, ValuesAreScaledUpForTheSampling) {
  constexpr std::int64_t kInterval = 16384;
  // A 4096-byte allocation is picked with probability 1 - exp(-4096/16384), about 0.221, and so
  // counts for about 4.52 allocations.
  setAllocSamplingInterval(kInterval);
  startAllocProfile();
  constexpr int kObjects = 20000;
  constexpr std::int64_t kSize = 4096;
  std::vector<char*> objects;
  objects.reserve(kObjects);
  for (int i = 0; i < kObjects; ++i) {
    objects.push_back(new char[kSize]);
    asm volatile("" : : "g"(objects.back()) : "memory");
  }
  for (int i = 0; i < kObjects / 2; ++i) {
    delete[] objects.back();
    objects.pop_back();
  }
  const DecodedProfile profile = writeAndDecode(writeAllocProfile, "allocs");
  for (char* object : objects) delete[] object;
  ASSERT_THAT(profile.problems(), IsEmpty()) << profile.text;
  EXPECT_EQ(profile.period, kInterval);
  // Summed over all samples, in the order of the sample types: index 1 is alloc_space, index 3
  // inuse_space.
  std::vector<std::int64_t> total(4);
  for (const DecodedProfile::Sample& sample : profile.samples) {
    ASSERT_EQ(sample.values.size(), total.size());
    for (std::size_t i = 0; i < total.size(); ++i) total[i] += sample.values[i];
  }
  // Everything else the test allocates is small beside this.
  EXPECT_GT(total[1], kObjects * kSize * 0.9);
  EXPECT_LT(total[1], kObjects * kSize * 1.1);
  // Half the objects were freed, so about 10000 * 4096 bytes remain. Fewer samples make the
  // estimate noisier, hence the wider margin.
  EXPECT_GT(total[3], kObjects / 2 * kSize * 0.88);
  EXPECT_LT(total[3], kObjects / 2 * kSize * 1.12);
}

// The allocations happen with no startAllocProfile() before them, so they must leave no sample,
// while the profile still has to decode without problems.
TEST(AllocProfileTest, WithoutSamplingTheProfileHasNoSamples) {
  std::vector<char*> objects;
  allocateKnownObjects(&objects, 3);
  const DecodedProfile profile = writeAndDecode(writeAllocProfile, "allocs");
  freeSome(&objects, objects.size());
  ASSERT_THAT(profile.problems(), IsEmpty()) << profile.text;
  EXPECT_THAT(profile.samples, IsEmpty());
}

}  // namespace
}  // namespace runner::profile
