#include "runner/profile/pprof_writer.h"

#include "runner/platform/executable_mappings.h"
#include "runner/platform/fd_io.h"
#include "runner/profile/gzip.h"
#include "runner/profile/pprof_encoder.h"

namespace runner::profile {

bool writePprof(const ProfileData& profile, int fd, std::string* error) {
  const std::vector<platform::ExecutableMapping> mappings = platform::readExecutableMappings();
  const std::string message = encodePprof(profile, mappings, nullptr);
  std::string compressed;
  if (!gzipCompress(message, &compressed, error)) return false;
  int writeError = 0;
  if (!platform::writeAllChecked(fd, compressed, &writeError)) {
    *error = platform::errnoText(writeError);
    return false;
  }
  return true;
}

}  // namespace runner::profile
