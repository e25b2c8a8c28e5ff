#ifndef RUNNER_PLATFORM_FILE_IDENTITY_H_
#define RUNNER_PLATFORM_FILE_IDENTITY_H_

// Which file a path names, so that two spellings of one file (through a
// link, a doubled slash, a `..`) are seen to be one before either is
// created or emptied.

#include <cstdint>
#include <string>
#include <string_view>

#include "runner/platform/config.h"

namespace runner::platform {

// A file that exists is its device and inode, links followed, and `name`
// is empty; a file yet to be created is its directory's device and inode
// and its own last name in that directory.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string name;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names; false when there is none to
// find (its directory does not exist, or can't be searched).
bool identifyFile(std::string_view path, FileIdentity* identity);

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_FILE_IDENTITY_H_
