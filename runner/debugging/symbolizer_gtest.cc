#include "runner/debugging/keep_frame.h"
#include "runner/debugging/symbolizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runner/debugging/executable_mappings.h"
#include "runner/debugging/stack_trace.h"

namespace runner::platform {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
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

// The program deleted, or replaced by another file of its name (a rebuild),
// while it runs: its frames are still named from the file it was started
// from, and its mapping is named without the kernel's " (deleted)". A copy
// of this program runs this test with the change to make in the
// environment, makes it to itself and checks what it sees.
constexpr char kOwnBinaryChange[] = "SYMBOLIZER_TEST_OWN_BINARY_CHANGE";

void checkSymbolsAfterChangingOwnBinary(const std::string& change) {
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string path = self;
  ASSERT_EQ(::unlink(path.c_str()), 0);
  if (change == "replace") {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "rebuilt\n", 8), 8);
    ::close(fd);
  }

  const std::uintptr_t pc = callThroughInlinedHelper();
  const PcQuery query{pc, false};
  const SymbolizedPc result = symbolizePcs({&query, 1})[0];
  EXPECT_EQ(result.modulePath, path);
  EXPECT_THAT(result.moduleBuildId, ::testing::MatchesRegex("[0-9a-f]+"));
  ASSERT_THAT(result.lines, SizeIs(2));
  EXPECT_THAT(result.lines[0].function, HasSubstr("inlinedHelper"));
  EXPECT_EQ(result.lines[0].line, helperCallLine);
  EXPECT_THAT(result.lines[1].function,
              StartsWith("runner::platform::(anonymous namespace)::callThroughInlinedHelper("));

  bool listed = false;
  for (const ExecutableMapping& mapping : readExecutableMappings()) {
    EXPECT_THAT(mapping.path, Not(EndsWith(kDeletedFileMark)));
    if (mapping.start <= pc && pc < mapping.limit) {
      listed = true;
      EXPECT_EQ(mapping.path, path);
      EXPECT_TRUE(mapping.deleted);
      EXPECT_EQ(mapping.buildId, result.moduleBuildId);
    }
  }
  EXPECT_TRUE(listed);
}

TEST(SymbolizerTest, FramesOfADeletedOrReplacedProgramKeepTheirNames) {
  if (const char* change = std::getenv(kOwnBinaryChange)) {
    checkSymbolsAfterChangingOwnBinary(change);
    return;
  }
  char directory[] = "/tmp/symbolizer_gtest.XXXXXX";
  ASSERT_NE(::mkdtemp(directory), nullptr);
  const std::string copy = std::string(directory) + "/copy_of_symbolizer_gtest";
  for (const char* change : {"delete", "replace"}) {
    SCOPED_TRACE(change);
    {
      std::ifstream from("/proc/self/exe", std::ios::binary);
      std::ofstream to(copy, std::ios::binary | std::ios::trunc);
      to << from.rdbuf();
    }
    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    const std::string command = std::string(kOwnBinaryChange) + "=" + change + " " + copy +
                                " --gtest_filter=SymbolizerTest."
                                "FramesOfADeletedOrReplacedProgramKeepTheirNames 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;) {
      output.append(buffer, n);
    }
    const int status = ::pclose(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_THAT(output, HasSubstr("[  PASSED  ] 1 test")) << output;
    ::unlink(copy.c_str());
  }
  ::rmdir(directory);
}

// call_once runs its callable from a static invoker (a lambda's _FUN) with
// the whole chain down to the callable inlined into it; that function's
// DWARF sits inside the abstract call_once, out of dwarf_getscopes' sight.
TEST(SymbolizerTest, CallOnceStaticInvokerKeepsTheWholeInlineChain) {
  std::once_flag once;
  StackTrace trace;
  int captureLine = 0;
  std::call_once(once, [&] {
    captureLine = __LINE__ + 1;
    captureStack(&trace);
    SHARDING_KEEP_FRAME();
  });
  std::vector<PcQuery> queries;
  for (std::size_t i = 0; i < trace.depth; ++i) {
    queries.push_back({reinterpret_cast<std::uintptr_t>(trace.pcs[i]), trace.exactPc(i)});
  }
  const std::vector<SymbolizedPc> got = symbolizePcs(queries);
  // The frame that pthread_once called: an invoker with everything down
  // to the callable inlined into it (which function holds the code depends
  // on the build).
  const auto frame = std::find_if(got.begin(), got.end(), [&](const SymbolizedPc& pc) {
    return !pc.lines.empty() && pc.lines[0].file.ends_with("/symbolizer_gtest.cc") &&
           pc.lines[0].line == captureLine;
  });
  ASSERT_NE(frame, got.end());
  const std::vector<SourceLine>& lines = frame->lines;
  // The callable, std::__invoke and kin, and call_once's own lambdas: six
  // levels with libstdc++ 12.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_THAT(lines[0].function, HasSubstr("operator()"));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const SourceLine& line) {
    return line.function.starts_with("std::__invoke");
  }));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i].file, Not(EndsWith("/symbolizer_gtest.cc"))) << i;
  }
  EXPECT_THAT(lines.back().file, EndsWith("/mutex"));
}

// Debian's libc6-dbg ships libc's debug information compressed, and it is
// read for the units the lookups ask for. A thread's stack ends in two units
// of libc; a later lookup in another unit of the same file must find its
// source all the same.
TEST(SymbolizerTest, CompressedDebugFileAnswersLaterLookupsInOtherUnits) {
  const PcQuery entry{reinterpret_cast<std::uintptr_t>(&::getenv), true};
  const SymbolizedPc probe = symbolizePcs({&entry, 1})[0];
  if (probe.moduleBuildId.size() < 4 ||
      ::access(("/usr/lib/debug/.build-id/" + probe.moduleBuildId.substr(0, 2) + "/" +
                probe.moduleBuildId.substr(2) + ".debug")
                   .c_str(),
               R_OK) != 0) {
    GTEST_SKIP() << "no separate debug information for " << probe.modulePath;
  }
  // A fresh program would have the file opened by this first lookup; this
  // one may have opened it already, and a thread's stack is in other units.
  StackTrace trace;
  std::thread([&] { captureStack(&trace); }).join();
  std::vector<PcQuery> queries;
  for (std::size_t i = 0; i < trace.depth; ++i) {
    queries.push_back({reinterpret_cast<std::uintptr_t>(trace.pcs[i]), trace.exactPc(i)});
  }
  const std::vector<SymbolizedPc> stack = symbolizePcs(queries);
  EXPECT_TRUE(std::any_of(stack.begin(), stack.end(), [](const SymbolizedPc& pc) {
    return pc.lines.back().function == "start_thread" &&
           pc.lines.back().file.ends_with("pthread_create.c") && pc.lines.back().line > 0;
  }));
  const struct {
    std::uintptr_t pc;
    const char* file;
  } later[] = {
      {reinterpret_cast<std::uintptr_t>(&::getenv), "getenv.c"},
      {reinterpret_cast<std::uintptr_t>(static_cast<div_t (*)(int, int)>(&::div)), "div.c"}};
  for (const auto& each : later) {
    const PcQuery query{each.pc, true};
    const SymbolizedPc got = symbolizePcs({&query, 1})[0];
    EXPECT_EQ(got.modulePath, probe.modulePath);
    EXPECT_THAT(got.lines.back().file, EndsWith(each.file));
    EXPECT_GT(got.lines.back().line, 0);
  }
}

}  // namespace
}  // namespace runner::platform
