#include "runner/platform/file_identity.h"

#include <sys/stat.h>

#include <string>

namespace runner::platform {

namespace {

bool statIdentity(const std::string& path, FileIdentity* identity) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return false;
  identity->device = status.st_dev;
  identity->inode = status.st_ino;
  return true;
}

}  // namespace

bool identifyFile(std::string_view path, FileIdentity* identity) {
  *identity = FileIdentity();
  if (path.empty()) return false;
  if (statIdentity(std::string(path), identity)) return true;
  // Not there yet: the directory it would be created in, which every
  // spelling of the path reaches, and the name it would have there.
  const std::size_t slash = path.find_last_of('/');
  std::string directory =
      slash == std::string_view::npos ? "." : std::string(path.substr(0, slash + 1));
  identity->name = std::string(path.substr(slash == std::string_view::npos ? 0 : slash + 1));
  if (identity->name.empty()) return false;
  return statIdentity(directory, identity);
}

}  // namespace runner::platform
