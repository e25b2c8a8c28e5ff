#include "runner/platform/cpu_info.h"

#include <cpuid.h>

#include <algorithm>

namespace runner::platform {
namespace {

constexpr std::uint32_t kHighestExtendedLeaf = 0x80000000;
constexpr std::uint32_t kFirstBrandLeaf = 0x80000002;
constexpr std::uint32_t kLastBrandLeaf = 0x80000004;

std::string readProcessorName() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Every x86-64 processor answers leaf 0x80000000; the brand leaves exist
  // only when it reports them.
  __cpuid(kHighestExtendedLeaf, eax, ebx, ecx, edx);
  const std::uint32_t highest = eax;
  std::array<std::uint32_t, 12> registers{};
  if (highest >= kLastBrandLeaf) {
    for (std::uint32_t leaf = kFirstBrandLeaf; leaf <= kLastBrandLeaf; ++leaf) {
      __cpuid(leaf, eax, ebx, ecx, edx);
      const std::size_t at = 4 * (leaf - kFirstBrandLeaf);
      registers[at] = eax;
      registers[at + 1] = ebx;
      registers[at + 2] = ecx;
      registers[at + 3] = edx;
    }
  }
  return brandStringFromLeaves(highest, registers);
}

}  // namespace

std::string brandStringFromLeaves(std::uint32_t highestExtendedLeaf,
                                  const std::array<std::uint32_t, 12>& registers) {
  if (highestExtendedLeaf < kLastBrandLeaf) return {};
  std::string bytes;
  bytes.reserve(4 * registers.size());
  for (std::uint32_t word : registers) {
    // Each register holds four characters, lowest byte first.
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<char>((word >> shift) & 0xff));
    }
  }
  std::string_view text = bytes;
  text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
  text = text.substr(0, text.find('\0'));
  return std::string(text);
}

std::string_view processorName() {
  // A function-local static: initialised once, thread-safely, on first use.
  static const std::string name = readProcessorName();
  return name;
}

}  // namespace runner::platform
