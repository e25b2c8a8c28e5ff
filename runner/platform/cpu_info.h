#ifndef RUNNER_PLATFORM_CPU_INFO_H_
#define RUNNER_PLATFORM_CPU_INFO_H_

// What the benchmark header says about the machine: the operating system,
// the architecture and the processor's brand string.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "runner/platform/config.h"

namespace runner::platform {

// The names of the build target's operating system and architecture, as
// reports print them. config.h stops the build for any other target.
inline constexpr std::string_view kTargetOsName = "linux";
inline constexpr std::string_view kTargetArchName = "amd64";

// The processor's brand string from CPUID, for example "AMD EPYC 7B13
// 64-Core Processor"; empty when the processor has no brand leaves. Read on
// the first call and kept for the life of the process; safe to call from
// any thread.
std::string_view processorName();

// The brand string as processorName() derives it from raw CPUID output:
// `highestExtendedLeaf` is EAX of leaf 0x80000000, `registers` holds EAX,
// EBX, ECX and EDX of leaves 0x80000002 to 0x80000004 in that order (unused
// when the brand leaves are missing). Leading spaces go, the text ends at
// its first NUL byte, trailing spaces stay.
std::string brandStringFromLeaves(std::uint32_t highestExtendedLeaf,
                                  const std::array<std::uint32_t, 12>& registers);

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_CPU_INFO_H_
