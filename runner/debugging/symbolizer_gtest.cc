#include "runner/debugging/keep_frame.h"
#include "runner/debugging/symbolizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace runner::platform {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::StartsWith;

__attribute__((noinline)) std::uintptr_t returnAddress() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  SHARDING_KEEP_FRAME();
  return pc;
}

int helperCallLine = 0;
int callerCallLine = 0;

inline __attribute__((always_inline)) std::uintptr_t inlinedHelper() {
  helperCallLine = __LINE__ + 1;
  const std::uintptr_t pc = returnAddress();
  SHARDING_KEEP_FRAME();
  return pc;
}

__attribute__((noinline)) std::uintptr_t callThroughInlinedHelper() {
  callerCallLine = __LINE__ + 1;
  const std::uintptr_t pc = inlinedHelper();
  SHARDING_KEEP_FRAME();
  return pc;
}

__attribute__((noinline)) int plainFunction(int x) {
  SHARDING_KEEP_FRAME();
  return x + 1;
}

TEST(SymbolizerTest, ReturnAddressGivesTheInlinedChainInnermostFirst) {
  const std::uintptr_t pc = callThroughInlinedHelper();
  const PcQuery query{pc, false};
  const std::vector<SymbolizedPc> got = symbolizePcs({&query, 1});
  ASSERT_THAT(got, SizeIs(1));
  const SymbolizedPc& result = got[0];
  EXPECT_EQ(result.pc, pc);
  ASSERT_THAT(result.lines, SizeIs(2));
  EXPECT_THAT(result.lines[0].function, HasSubstr("inlinedHelper"));
  EXPECT_THAT(result.lines[0].file, EndsWith("/symbolizer_gtest.cc"));
  EXPECT_EQ(result.lines[0].line, helperCallLine);
  EXPECT_THAT(result.lines[1].function,
              StartsWith("runner::platform::(anonymous namespace)::callThroughInlinedHelper("));
  EXPECT_THAT(result.lines[1].file, EndsWith("/symbolizer_gtest.cc"));
  EXPECT_EQ(result.lines[1].line, callerCallLine);
  EXPECT_TRUE(result.hasSymbolOffset);
  EXPECT_GT(result.symbolOffset, 0u);
}

TEST(SymbolizerTest, ModuleHoldsThePc) {
  const std::uintptr_t pc = callThroughInlinedHelper();
  const PcQuery query{pc, false};
  const SymbolizedPc result = symbolizePcs({&query, 1})[0];
  EXPECT_THAT(result.modulePath, EndsWith("/symbolizer_gtest"));
  EXPECT_LE(result.moduleStart, pc);
  EXPECT_LT(pc, result.moduleEnd);
  EXPECT_EQ(result.moduleOffset, pc - result.moduleStart);
  EXPECT_FALSE(result.inSanitizerRuntime);
  // GCC on Debian links a build id into every binary.
  EXPECT_THAT(result.moduleBuildId, ::testing::MatchesRegex("[0-9a-f]+"));
}

TEST(SymbolizerTest, ExactPcIsLookedUpItself) {
  // A function's first instruction: as an exact pc it is that function at
  // offset 0; as a return address its lookup falls one byte earlier, into
  // whatever code comes before it.
  const auto entry = reinterpret_cast<std::uintptr_t>(&plainFunction);
  const PcQuery queries[] = {{entry, true}, {entry, false}};
  const std::vector<SymbolizedPc> got = symbolizePcs(queries);
  ASSERT_THAT(got, SizeIs(2));
  ASSERT_THAT(got[0].lines, SizeIs(1));
  EXPECT_EQ(got[0].lines[0].function,
            "runner::platform::(anonymous namespace)::plainFunction(int)");
  EXPECT_TRUE(got[0].hasSymbolOffset);
  EXPECT_EQ(got[0].symbolOffset, 0u);
  EXPECT_NE(got[1].lines.back().function, got[0].lines[0].function);
  EXPECT_EQ(plainFunction(1), 2);
}

TEST(SymbolizerTest, UnknownPcIsAQuestionMarkWithoutModule) {
  const PcQuery queries[] = {{0x10, true}, {0, false}};
  const std::vector<SymbolizedPc> got = symbolizePcs(queries);
  ASSERT_THAT(got, SizeIs(2));
  for (const SymbolizedPc& result : got) {
    ASSERT_THAT(result.lines, SizeIs(1));
    EXPECT_EQ(result.lines[0].function, "?");
    EXPECT_EQ(result.lines[0].file, "");
    EXPECT_EQ(result.modulePath, "");
    EXPECT_FALSE(result.hasSymbolOffset);
  }
  EXPECT_EQ(got[0].pc, 0x10u);
}

}  // namespace
}  // namespace runner::platform
