#ifndef RUNNER_PROFILE_OUTPUT_NAME_H_
#define RUNNER_PROFILE_OUTPUT_NAME_H_

// Where a profile or trace file goes when an output directory is given.

#include <string>
#include <string_view>

namespace runner::profile {

// `name` unchanged when `outputDir` or `name` is empty or `name` is
// absolute; otherwise outputDir + "/" + name, joined as text with nothing
// tidied, so "out/" and "cpu.prof" give "out//cpu.prof" and "../cpu.prof"
// gives "out/../cpu.prof". The action log does not go through this.
std::string resolveOutputName(std::string_view outputDir, std::string_view name);

}  // namespace runner::profile

#endif  // RUNNER_PROFILE_OUTPUT_NAME_H_
