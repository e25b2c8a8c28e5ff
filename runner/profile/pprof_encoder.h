#ifndef RUNNER_PROFILE_PPROF_ENCODER_H_
#define RUNNER_PROFILE_PPROF_ENCODER_H_

// Turns a profile description, the process's mappings and what the
// symboliser says about each frame into the bytes of a Profile message,
// uncompressed. Kept apart from the writer so that tests can give it
// mappings and symbols of their own.

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "runner/debugging/executable_mappings.h"
#include "runner/profile/pprof_writer.h"

namespace runner::profile {

// One function at a frame and where in it the frame is.
struct FrameLine {
  std::string function;  // demangled
  std::string file;      // empty when unknown
  int line = 0;          // 0 when unknown
};

// Per frame, the functions at it, innermost inlined first and the function
// holding the code last; empty when nothing is known.
using FrameSymbolizer =
    std::function<std::vector<std::vector<FrameLine>>(std::span<const Frame> frames)>;

// The Profile message. Locations are the distinct lookup addresses of the
// samples' frames (return addresses less one); each lies in the mapping
// that covers it. A null `symbolize` leaves locations as bare addresses and
// the mappings' has_* flags unset, for a reader to symbolise.
std::string encodePprof(const ProfileData& profile,
                        std::span<const platform::ExecutableMapping> mappings,
                        const FrameSymbolizer& symbolize);

}  // namespace runner::profile

#endif  // RUNNER_PROFILE_PPROF_ENCODER_H_
