/*
 * Finds the first pair of requested files that lead to one file and words the refusal. Each file's
 * identity is looked up once, before the pairs are compared.
 */
#include "runner/profile/same_file.h"

#include <vector>

#include "runner/platform/file_identity.h"

namespace runner::profile {

std::string sameFileMessage(std::span<const RequestedFile> files) {
  std::vector<platform::FileIdentity> identities(files.size());
  std::vector<bool> identified(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    identified[i] = platform::identifyFile(files[i].path, &identities[i]);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      // Equal paths are enough even where a lookup failed; identities count only if both lookups
      // succeeded.
      const bool same = files[i].path == files[j].path ||
                        (identified[i] && identified[j] && identities[i] == identities[j]);
      if (!same) continue;
      return "-" + std::string(files[i].option) + "=" + std::string(files[i].value) + " and -" +
             std::string(files[j].option) + "=" + std::string(files[j].value) +
             " name the same file";
    }
  }
  return "";
}

}  // namespace runner::profile
