// Linked with the interposed pthread functions (runner_wait_hooks), which
// ThreadSanitizer builds leave out.

#include "runner/profile/wait_profile.h"

#include <pthread.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "runner/platform/thread_identity.h"
#include "runner/profile/written_profile.h"
#include "runner/recorders/running_labels.h"
#include "runner/recorders/testing/thread_block_watch.h"

namespace runner::profile {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stored by the contending thread and compared by the test with the sample's thread_id label,
// hence atomic.
std::atomic<int> contenderId{0};

// Kept out of line so that the stack has a real frame of this name for the test to find. The id is
// stored and the watch told before lock(), because once blocked the thread can do neither.
__attribute__((noinline)) void contendForTheLock(std::mutex* mutex, platform::BlockWatch* watch) {
  ::pthread_setname_np(::pthread_self(), "contender");
  contenderId = platform::currentThreadId();
  watch->announce();
  mutex->lock();
  mutex->unlock();
}

struct WaitProfileCase {
  const char* name;
  bool (*write)(int fd, std::string* error);
};

// The names also become part of the file names, so the two profiles of one test never share a
// file.
const WaitProfileCase kProfiles[] = {
    {"block", writeBlockProfile},
    {"mutex", writeMutexProfile},
};

// A failed ASSERT returns from this function only; the calling test goes on to its own checks.
void checkShape(const DecodedProfile& profile) {
  ASSERT_THAT(profile.problems(), IsEmpty()) << profile.text;
  EXPECT_THAT(profile.sampleTypeNames(), ElementsAre("contentions/count", "delay/nanoseconds"));
  EXPECT_EQ(profile.str(profile.periodType.type), "contentions");
  EXPECT_EQ(profile.str(profile.periodType.unit), "count");
  EXPECT_EQ(profile.str(profile.defaultSampleType), "delay");
}

TEST(WaitProfileTest, ContendedMutexShowsTheContendingFunction) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer builds do not interpose";
#endif
  // At 1 every event is recorded, so the single contention must appear, with a count of exactly 1.
  setBlockProfileRate(1);
  setMutexProfileFraction(1);
  platform::setRunningLabel("Example_Contend");
  platform::contendOnce(contendForTheLock);
  // Cleared before the profiles are written, so the label found below must have been captured with
  // the event.
  platform::setRunningLabel({});
  for (const WaitProfileCase& c : kProfiles) {
    SCOPED_TRACE(c.name);
    const DecodedProfile profile = writeAndDecode(c.write, c.name);
    checkShape(profile);
    // std::mutex::lock and the C++ library's wrapper are inlined into it.
    const std::vector<std::int64_t> values = valuesIn(profile, "contendForTheLock", 3);
    // There is one sum per sample type even when no sample matches; a missing sample shows as 0 in
    // values[0]. The count of 1 also ensures that the loop below finds a sample to check.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], 1);
    EXPECT_GT(values[1], 0);
    for (const DecodedProfile::Sample& sample : profile.samples) {
      if (sampleIn(profile, sample, "contendForTheLock", 3)) {
        EXPECT_EQ(profile.label(sample, "thread"), "contender");
        EXPECT_EQ(profile.numberLabel(sample, "thread_id"), contenderId.load());
        EXPECT_EQ(profile.label(sample, "running"), "Example_Contend");
      }
    }
  }
}

// Rate and fraction 0 record nothing, yet the profiles are written.
TEST(WaitProfileTest, RateZeroWritesProfilesWithoutEvents) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer builds do not interpose, so nothing is recorded at any rate";
#endif
  setBlockProfileRate(0);
  setMutexProfileFraction(0);
  // The contention still takes place, so an empty profile shows the zero settings at work and not
  // the lack of an event.
  platform::contendOnce(contendForTheLock);
  for (const WaitProfileCase& c : kProfiles) {
    SCOPED_TRACE(c.name);
    const DecodedProfile profile = writeAndDecode(c.write, c.name);
    checkShape(profile);
    EXPECT_THAT(profile.samples, IsEmpty());
  }
}

}  // namespace
}  // namespace runner::profile
