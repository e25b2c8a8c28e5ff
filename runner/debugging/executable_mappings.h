#ifndef RUNNER_DEBUGGING_EXECUTABLE_MAPPINGS_H_
#define RUNNER_DEBUGGING_EXECUTABLE_MAPPINGS_H_

// The process's executable memory mappings, as profiles list them: where
// each one lies, which file it maps from where, and that file's GNU build
// id, by which a reader finds the matching binary and debug information.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runner/platform/config.h"

namespace runner::platform {

struct ExecutableMapping {
  std::uintptr_t start = 0;
  std::uintptr_t limit = 0;      // one past the last byte
  std::uint64_t fileOffset = 0;  // where in the file `start` maps from
  std::string path;              // as the kernel lists it, less kDeletedFileMark; "[vdso]"
                                 // and the like for mappings without a file, empty for
                                 // anonymous ones
  std::string buildId;           // lower-case hex; empty when the object has none
  // The file was deleted, or replaced by another of its name, since it was
  // mapped: `path` names it no more, but its entry in /proc/self/map_files
  // (mapFilesPath) still opens the mapped file.
  bool deleted = false;
};

// What the kernel writes after the name of such a file.
inline constexpr std::string_view kDeletedFileMark = " (deleted)";

// Drops the mark from a file's path; false when it has none.
bool dropDeletedFileMark(std::string* path);

// The /proc/self/map_files entry of `mapping`, which opens the file mapped
// there whatever became of its name.
std::string mapFilesPath(const ExecutableMapping& mapping);

// Every executable mapping of the process now, in address order. The build
// ids come from the GNU build-id notes of the loaded objects' program
// headers in memory, so a file replaced on disk since it was loaded does
// not mislead. Empty when /proc/self/maps can't be read. Allocates; not for
// signal handlers.
std::vector<ExecutableMapping> readExecutableMappings();

}  // namespace runner::platform

#endif  // RUNNER_DEBUGGING_EXECUTABLE_MAPPINGS_H_
