#include "runner/profile/output_name.h"

namespace runner::profile {

std::string resolveOutputName(std::string_view outputDir, std::string_view name) {
  if (outputDir.empty() || name.empty() || name.front() == '/') return std::string(name);
  // Not path-joined: a person who typed out/ and ../cpu.prof sees exactly
  // that in the messages, and the kernel resolves the rest.
  std::string path(outputDir);
  path += '/';
  path += name;
  return path;
}

}  // namespace runner::profile
