/*
 * Starts real threads through startThread and checks what they find on themselves, what a failed
 * start reports, and that a detached thread still runs. The bodies write their findings into
 * locals of the test by reference, so each test joins the thread, or waits for its flag, before
 * those locals go away.
 */
#include "runner/platform/thread_start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace runner::platform {
namespace {

using ::testing::StartsWith;

struct Seen {
  std::string name;
  std::size_t stackBytes = 0;
  bool hasSignalStack = false;
};

// Has to run on the thread under test, as its queries all concern the caller. If the attributes
// can't be read, stackBytes stays 0 and the size check fails.
Seen look() {
  Seen seen;
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  seen.name = name;
  pthread_attr_t attributes;
  if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
    ::pthread_attr_getstacksize(&attributes, &seen.stackBytes);
    ::pthread_attr_destroy(&attributes);
  }
  stack_t current = {};
  // With a null new stack, sigaltstack only reports the current one; SS_DISABLE means that none is
  // installed.
  seen.hasSignalStack =
      ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
  return seen;
}

TEST(StartThreadTest, TheThreadHasItsNameStackAndSignalStackBeforeItsBodyRuns) {
  struct Case {
    const char* name;
    std::size_t stackBytes;
    const char* expectedName;
  };
  // The last name has 26 characters, of which the first 15 remain.
  const Case cases[] = {
      {"small", kSmallStack, "small"},
      {"symbolizing", kSymbolizingStack, "symbolizing"},
      {"a-name-longer-than-fifteen", kCodeUnderTestStack, "a-name-longer-t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    RunnerThread thread;
    std::string error;
    ASSERT_TRUE(startThread(
        {c.name, "the test thread", c.stackBytes}, [&] { seen = look(); }, &thread, &error))
        << error;
    ASSERT_TRUE(thread.joinable());
    // Also orders the body's write to seen before the reads below.
    thread.join();
    EXPECT_FALSE(thread.joinable());
    EXPECT_EQ(seen.name, c.expectedName);
    // Whatever the stack limit of the process says.
    EXPECT_GE(seen.stackBytes, c.stackBytes);
    EXPECT_TRUE(seen.hasSignalStack);
  }
}

// The threads that startThread starts are told from the others, the main
// thread among them.
TEST(StartThreadTest, TheRunnersOwnThreadsAreKnownAsSuch) {
  EXPECT_FALSE(onRunnersOwnThread());
  // Starts as the wrong answer, so the check passes only if the thread really stored false.
  bool onOther = true;
  std::thread other([&] { onOther = onRunnersOwnThread(); });
  other.join();
  EXPECT_FALSE(onOther);
  bool own = false;
  RunnerThread thread;
  std::string error;
  ASSERT_TRUE(startThread(
      {"started", "the test thread", kSmallStack}, [&] { own = onRunnersOwnThread(); }, &thread,
      &error))
      << error;
  thread.join();
  EXPECT_TRUE(own);
}

TEST(StartThreadTest, AFailureSaysWhichThreadAndWhy) {
  RunnerThread thread;
  std::string error;
  bool ran = false;
  // More stack than the address space holds.
  EXPECT_FALSE(startThread(
      {"huge", "the huge thread", std::size_t{1} << 60}, [&] { ran = true; }, &thread, &error));
  EXPECT_THAT(error, StartsWith("cannot start the huge thread: "));
  // Something must follow the prefix; the system's wording is left open.
  EXPECT_GT(error.size(), std::string("cannot start the huge thread: ").size());
  EXPECT_FALSE(thread.joinable());
  EXPECT_FALSE(ran);
}

TEST(StartThreadTest, ADetachedThreadRunsOn) {
  RunnerThread thread;
  std::string error;
  // Atomic because nothing joins this thread: the loop at the end is what waits for it, and it
  // keeps this frame alive until the write.
  std::atomic<bool> ran{false};
  ASSERT_TRUE(startThread(
      {"detached", "the detached thread", kSmallStack}, [&] { ran = true; }, &thread, &error));
  thread.detach();
  EXPECT_FALSE(thread.joinable());
  while (!ran) std::this_thread::yield();
}

}  // namespace
}  // namespace runner::platform
