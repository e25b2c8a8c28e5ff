#include "runner/platform/stdout_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace runner::platform {
namespace {

[[noreturn]] void failOnRead(int error) {
  std::fprintf(stderr, "read failed: %d\n", error);
  std::abort();
}

std::string pattern(std::size_t bytes, char seed) {
  std::string text(bytes, ' ');
  for (std::size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>(seed + i % 23);
  return text;
}

// Each round holds exactly what was written during it, whatever the rounds
// before it wrote: small ones that reuse the pages, one that grows through
// many pre-fault steps and past the size kept between rounds, and small ones
// again after it.
TEST(StdoutCaptureTest, EachRoundHoldsOnlyItsOwnText) {
  const std::size_t sizes[] = {0, 300, 1, 5000, std::size_t{9} << 20, 300, 70000, 0, 2};
  StdoutCapture capture;
  char seed = 'a';
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string text = pattern(size, seed++);
    std::string error;
    ASSERT_TRUE(capture.start(failOnRead, &error)) << error;
    EXPECT_TRUE(capture.active());
    // Through stdio and through the descriptor, in order.
    const std::size_t half = size / 2;
    std::fwrite(text.data(), 1, half, stdout);
    std::fflush(stdout);
    ASSERT_EQ(::write(1, text.data() + half, size - half), static_cast<ssize_t>(size - half));
    const std::string_view got = capture.finish();
    EXPECT_FALSE(capture.active());
    ASSERT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text);
  }
}

// Output of another thread of the captured code goes into the round too.
TEST(StdoutCaptureTest, OtherThreadsOutputIsCaptured) {
  StdoutCapture capture;
  for (int round = 0; round < 3; ++round) {
    std::string error;
    ASSERT_TRUE(capture.start(failOnRead, &error)) << error;
    std::thread writer([round] { std::printf("from a thread %d\n", round); });
    writer.join();
    EXPECT_EQ(capture.finish(), "from a thread " + std::to_string(round) + "\n");
  }
}

// Standard output is the original descriptor again between rounds and
// after the capture ends.
TEST(StdoutCaptureTest, StandardOutputIsRestored) {
  struct stat before {};
  ASSERT_EQ(::fstat(1, &before), 0);
  {
    StdoutCapture capture;
    std::string error;
    ASSERT_TRUE(capture.start(failOnRead, &error)) << error;
    struct stat during {};
    ASSERT_EQ(::fstat(1, &during), 0);
    EXPECT_FALSE(during.st_ino == before.st_ino && during.st_dev == before.st_dev);
    capture.finish();
    struct stat between {};
    ASSERT_EQ(::fstat(1, &between), 0);
    EXPECT_EQ(between.st_ino, before.st_ino);
    // Ending with a round still open finishes it first.
    ASSERT_TRUE(capture.start(failOnRead, &error)) << error;
  }
  struct stat after {};
  ASSERT_EQ(::fstat(1, &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_dev, before.st_dev);
}

}  // namespace
}  // namespace runner::platform
