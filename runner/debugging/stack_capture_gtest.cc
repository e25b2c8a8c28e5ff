/*
 * Tests capturing and formatting on real stacks, built by a chain of noinline helpers whose names
 * and order are known in advance. The chain runs outer, middle, leaf, and the leaf calls
 * captureStack, so the expected frames are the same chain innermost first. The other tests cover
 * the recorder mark, a stack deeper than the trace can hold, and a trace filled in by hand.
 */
#include "runner/debugging/stack_trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

#include "runner/debugging/keep_frame.h"
#include "runner/debugging/recorder_scope.h"
#include "runner/debugging/stack_format.h"
#include "runner/platform/thread_identity.h"

namespace runner::platform {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Set by captureInLeaf as it runs, so read it only after a capture.
int captureLine = 0;

__attribute__((noinline)) void captureInLeaf(StackTrace* trace, std::size_t skip) {
  // The capture call must stay on the very next line, or the file and line expectation fails.
  captureLine = __LINE__ + 1;
  captureStack(trace, skip);
  // Work after the call keeps it from becoming a tail call, which would drop this function from
  // the stack. The other helpers end the same way.
  SHARDING_KEEP_FRAME();
}

__attribute__((noinline)) void captureViaMiddle(StackTrace* trace, std::size_t skip) {
  captureInLeaf(trace, skip);
  SHARDING_KEEP_FRAME();
}

__attribute__((noinline)) void captureViaOuter(StackTrace* trace, std::size_t skip) {
  captureViaMiddle(trace, skip);
  SHARDING_KEEP_FRAME();
}

// The function line of the first frame: the line after the header.
std::string firstFunction(const std::string& formatted) {
  // From "thread 7 ...:\nf()\n\tpos\n" this yields "f()". Without any newline, npos + 1 wraps to 0
  // and the text is taken from its beginning.
  const std::size_t start = formatted.find('\n') + 1;
  return formatted.substr(start, formatted.find('\n', start) - start);
}

TEST(FormatStackTest, NamesTheCapturingFunctionWithFileAndLine) {
  StackTrace trace;
  captureViaOuter(&trace, 0);
  const std::string text = formatStack(trace);
  EXPECT_THAT(text, StartsWith("thread " + std::to_string(currentThreadId()) + " \""));
  EXPECT_THAT(firstFunction(text),
              StartsWith("runner::platform::(anonymous namespace)::captureInLeaf("));
  EXPECT_THAT(text, HasSubstr("runner::platform::(anonymous namespace)::captureInLeaf("
                              "runner::platform::StackTrace*, unsigned long)\n\t"));
  // The pc is a return address, after the call, but lookups use pc-1, so the line is the call's
  // own. The offset appears because this entry holds the code.
  EXPECT_THAT(text, ContainsRegex("/stack_capture_gtest\\.cc:" + std::to_string(captureLine) +
                                  " \\+0x[0-9a-f]+\n"));
  EXPECT_THAT(text, HasSubstr("captureViaMiddle("));
  EXPECT_THAT(text, HasSubstr("captureViaOuter("));
  // The names are demangled.
  EXPECT_THAT(text, Not(HasSubstr("_ZN")));
  EXPECT_EQ(trace.threadId, currentThreadId());
}

TEST(FormatStackTest, SameThreadIsRunning) {
  StackTrace trace;
  captureViaOuter(&trace, 0);
  EXPECT_THAT(formatStack(trace), ContainsRegex("^thread [0-9]+ \"[^\"]*\" \\[running\\]:\n"));
}

TEST(CaptureStackTest, SkipLeavesOutInnermostFrames) {
  struct Case {
    std::size_t skip;
    const char* first;
  };
  // captureStack never records its own frame, so skip 0 starts at the leaf and each further skip
  // moves one caller outwards.
  const Case cases[] = {
      {0, "runner::platform::(anonymous namespace)::captureInLeaf("},
      {1, "runner::platform::(anonymous namespace)::captureViaMiddle("},
      {2, "runner::platform::(anonymous namespace)::captureViaOuter("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skip);
    StackTrace trace;
    captureViaOuter(&trace, c.skip);
    EXPECT_THAT(firstFunction(formatStack(trace)), StartsWith(c.first));
  }
}

// Every walk runs inside a RecorderScope of its own; like a scope nested
// in another, it must leave the mark as it found it, or a recorder that
// walks would be entered again before it is done.
TEST(CaptureStackTest, WalksAndInnerScopesLeaveTheRecorderMarkAsFound) {
  StackTrace trace;
  for (const bool outerScope : {false, true}) {
    SCOPED_TRACE(outerScope ? "inside a scope" : "outside any scope");
    {
      // The optional makes the outer scope conditional while still ending it at this block's
      // brace, before the last check.
      std::optional<RecorderScope> outer;
      if (outerScope) outer.emplace();
      { const RecorderScope inner; }
      EXPECT_EQ(insideRecorder, outerScope);
      captureStack(&trace);
      EXPECT_EQ(insideRecorder, outerScope);
      captureStackFast(&trace);
      EXPECT_EQ(insideRecorder, outerScope);
    }
    // With the outer scope gone, the mark must be clear in both rounds, which also gives the
    // second round a clean start.
    EXPECT_FALSE(insideRecorder);
  }
}

__attribute__((noinline)) void recurseAndCapture(int depth, StackTrace* trace) {
  if (depth == 0) {
    captureStack(trace);
  } else {
    // A depth of N leaves N + 1 frames of this function on the stack.
    recurseAndCapture(depth - 1, trace);
  }
  SHARDING_KEEP_FRAME();
}

TEST(CaptureStackTest, DeepStackIsCutAndSaysSo) {
  StackTrace trace;
  // With kMaxFrames at 128 the depth is 138, giving 139 recursive frames, so the trace overflows
  // whatever called the test.
  recurseAndCapture(static_cast<int>(kMaxFrames) + 10, &trace);
  EXPECT_EQ(trace.depth, kMaxFrames);
  EXPECT_TRUE(trace.truncated);
  EXPECT_THAT(formatStack(trace), HasSubstr("...additional frames elided...\n"));
}

TEST(FormatStackTest, UnknownAddressesStillFormat) {
  StackTrace trace;
  trace.threadId = currentThreadId();
  trace.depth = 2;
  // No module is expected at 0x10, so the position falls to its last form, the bare pc. The null
  // entry after it only has to get through formatting.
  trace.pcs[0] = reinterpret_cast<void*>(0x10);
  trace.pcs[1] = nullptr;
  const std::string text = formatStack(trace);
  EXPECT_THAT(text, HasSubstr("?\n\t0x10 (no module)\n"));
}

}  // namespace
}  // namespace runner::platform
