// dlsym(RTLD_NEXT) searches the objects loaded after the one that calls it.
// This file is linked into the runner's executables with the hooks (the
// recorders are a static library), so that object is the executable, and
// the search starts right after the hooks' own definitions.

#include <dlfcn.h>

#include <cstdlib>

#include "runner/platform/fd_io.h"
#include "runner/recorders/next_definition.h"

namespace runner::platform {

void* findNextDefinition(const char* name, const char* version) {
  void* symbol = version == nullptr ? ::dlsym(RTLD_NEXT, name) : ::dlvsym(RTLD_NEXT, name, version);
  if (symbol == nullptr) {
    writeAll(2, "testing: the runner's hooks find no definition of ");
    writeAll(2, name);
    writeAll(2, " to forward to\n");
    std::abort();
  }
  return symbol;
}

}  // namespace runner::platform
