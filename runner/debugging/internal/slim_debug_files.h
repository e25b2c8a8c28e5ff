#ifndef RUNNER_DEBUGGING_INTERNAL_SLIM_DEBUG_FILES_H_
#define RUNNER_DEBUGGING_INTERNAL_SLIM_DEBUG_FILES_H_

// The separate debug files a symbolizer session gave libdwfl as slim
// copies (slim_debug_file.h), which units each copy holds, and the
// addresses the session's lookups in progress ask for.

#include <elfutils/libdwfl.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runner/debugging/internal/slim_debug_file.h"

namespace runner::platform::symbolizer_internal {

class SlimDebugFiles {
 public:
  // Lookups of `addresses` (of any module, as looked up) are about to run
  // on this thread. True when a copy made for earlier lookups lacks units
  // that these need: the session must then be opened anew, so that libdwfl
  // asks for the debug file again.
  bool prepare(std::span<const Dwarf_Addr> addresses);

  // The lookups are over.
  void finish();

  // For libdwfl's debug-file callback: what libdwfl is to read for
  // `module`, whose debug file is open at `fd`. During lookups, a slim copy
  // holding the units of every address prepared so far in the module, and
  // `fd` is closed; otherwise, and when no copy can be made, `fd`.
  static int openForLookupsInProgress(Dwfl_Module* module, int fd);

 private:
  struct File {
    std::string buildId;
    Dwarf_Addr start = 0;  // the module's place in the process
    Dwarf_Addr end = 0;
    Dwarf_Addr bias = 0;
    bool slim = false;  // its DWARF is compressed; `ranges` are its units'
    std::vector<UnitRange> ranges;
    std::vector<std::uint64_t> units;  // what the copy holds, sorted

    // The units holding those of `addresses` that fall in the module.
    std::vector<std::uint64_t> unitsFor(std::span<const Dwarf_Addr> addresses) const;
  };

  int open(Dwfl_Module* module, int fd);

  std::vector<File> files_;
  std::vector<Dwarf_Addr> addresses_;
};

}  // namespace runner::platform::symbolizer_internal

#endif  // RUNNER_DEBUGGING_INTERNAL_SLIM_DEBUG_FILES_H_
