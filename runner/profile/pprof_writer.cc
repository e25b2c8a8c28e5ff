#include "runner/profile/pprof_writer.h"

#include <new>

#include "runner/debugging/executable_mappings.h"
#include "runner/debugging/standard_names.h"
#include "runner/debugging/symbolize_with_room.h"
#include "runner/debugging/symbolizer.h"
#include "runner/platform/fd_io.h"
#include "runner/profile/gzip.h"
#include "runner/profile/pprof_encoder.h"

namespace runner::profile {

namespace {

std::vector<std::vector<FrameLine>> symbolizeFrames(std::span<const Frame> frames) {
  std::vector<platform::PcQuery> queries;
  queries.reserve(frames.size());
  for (const Frame& frame : frames) queries.push_back({frame.pc, frame.exact});
  std::vector<std::vector<FrameLine>> result(frames.size());
  std::vector<platform::SymbolizedPc> symbolized;
  try {
    symbolized = platform::symbolizePcsWithRoom(queries);
  } catch (const platform::SymbolizerUnavailable&) {
    // The profile keeps its addresses, which a reader with the binaries
    // can still resolve.
    return result;
  }
  for (std::size_t i = 0; i < symbolized.size() && i < frames.size(); ++i) {
    for (const platform::SourceLine& line : symbolized[i].lines) {
      // Nothing known: the reader shows the address.
      if (line.function == "?" && line.file.empty()) continue;
      // The crash reports' spelling, so one function has one name
      // wherever it shows.
      result[i].push_back({platform::shortenStandardNames(line.function), line.file, line.line});
    }
  }
  return result;
}

}  // namespace

bool writePprof(const ProfileData& profile, int fd, std::string* error) {
  std::string compressed;
  try {
    const std::vector<platform::ExecutableMapping> mappings = platform::readExecutableMappings();
    const std::string message = encodePprof(profile, mappings, symbolizeFrames);
    if (!gzipCompress(message, &compressed, error)) return false;
  } catch (const std::bad_alloc&) {
    // Symbolising needs the most memory of the run's whole wrap-up, so this
    // is where a process short of memory finds out.
    *error = kNoMemoryError;
    return false;
  }
  int writeError = 0;
  if (!platform::writeAllChecked(fd, compressed, &writeError)) {
    *error = platform::errnoText(writeError);
    return false;
  }
  return true;
}

}  // namespace runner::profile
