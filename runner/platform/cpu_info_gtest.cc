/*
 * Checks how raw CPUID register contents become a processor name. A table of texts is packed by
 * registersHolding and passed through brandStringFromLeaves, so trimming, cutting and the leaf
 * check run on made-up processors. A second test spells out the register words by hand, which pins
 * the byte order without relying on that packing. The last test asks the real processor and
 * asserts only what holds on every machine.
 */
#include "runner/platform/cpu_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace runner::platform {
namespace {

// The twelve registers that hold `text`, padded with NUL bytes to 48.
std::array<std::uint32_t, 12> registersHolding(std::string_view text) {
  char bytes[48] = {};
  std::memcpy(bytes, text.data(), std::min<std::size_t>(text.size(), sizeof bytes));
  std::array<std::uint32_t, 12> registers{};
  for (std::size_t i = 0; i < registers.size(); ++i) {
    for (std::size_t b = 0; b < 4; ++b) {
      // The cast through unsigned char keeps a byte above 0x7f from sign-extending over its
      // neighbours in the word.
      registers[i] |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 * i + b]))
                      << (8 * b);
    }
  }
  return registers;
}

struct BrandCase {
  const char* name;
  std::uint32_t highestExtendedLeaf;
  std::string text;  // the 48 bytes, NUL-padded
  std::string want;
};

// The explicit length 5 keeps the bytes behind the embedded NUL, which a plain literal would lose.
// 0x80000004 is the smallest highest leaf that yields a name; 0x80000003 is one short and gives an
// empty one.
const BrandCase kBrandCases[] = {
    {"plain", 0x80000008, "Fake CPU @ 1.00GHz", "Fake CPU @ 1.00GHz"},
    {"leading spaces go", 0x80000004, "      Intel(R) Xeon(R)", "Intel(R) Xeon(R)"},
    {"trailing spaces stay", 0x80000004, "AMD EPYC   ", "AMD EPYC   "},
    {"cut at the first NUL", 0x80000004, std::string("ab\0cd", 5), "ab"},
    {"all spaces", 0x80000004, std::string(48, ' '), ""},
    {"all NUL", 0x80000004, "", ""},
    {"spaces then NUL", 0x80000004, "   ", ""},
    {"no NUL at all keeps 48 bytes", 0x80000004, std::string(48, 'x'), std::string(48, 'x')},
    {"brand leaves missing", 0x80000003, "Fake CPU", ""},
    {"no extended leaves", 0x00000000, "Fake CPU", ""},
};

TEST(BrandStringTest, Table) {
  for (const BrandCase& c : kBrandCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(brandStringFromLeaves(c.highestExtendedLeaf, registersHolding(c.text)), c.want);
  }
}

TEST(BrandStringTest, RegistersInOrderLowestByteFirst) {
  // EAX, EBX, ECX, EDX of the first leaf, then the next leaves.
  std::array<std::uint32_t, 12> registers{};
  registers[0] = 0x64636261;  // "abcd"
  registers[1] = 0x68676665;  // "efgh"
  registers[2] = 0x00006a69;  // "ij" and the end
  EXPECT_EQ(brandStringFromLeaves(0x80000004, registers), "abcdefghij");
  registers[2] = 0x6c6b6a69;  // "ijkl"
  registers[3] = 0x20202020;  // four spaces
  registers[4] = 0x00000021;  // the second leaf's EAX: "!"
  EXPECT_EQ(brandStringFromLeaves(0x80000004, registers), "abcdefghijkl    !");
}

TEST(ProcessorNameTest, ReadOnceAndKept) {
  const std::string_view first = processorName();
  // Equal data pointers show that both calls view one stored string, not two equal copies.
  EXPECT_EQ(processorName().data(), first.data());
  EXPECT_EQ(first.find('\0'), std::string_view::npos);
  if (!first.empty()) {
    EXPECT_NE(first.front(), ' ');
  }
}

}  // namespace
}  // namespace runner::platform
