/*
 * Gives libdw smaller copies of debug files that hold only the units the current lookups need.
 * prepare() stores the addresses and registers the object in a thread-local; the open callback
 * finds it there and swaps the descriptor, and finish() undoes both. Records in files_ outlive a
 * lookup, so a file's set of units grows from one open to the next.
 */
#include "runner/debugging/internal/slim_debug_files.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <new>

#include "runner/debugging/internal/libdw_loader.h"
#include "runner/debugging/internal/symbolizer_session.h"

namespace runner::platform::symbolizer_internal {

namespace {

const libdw::Functions& dw() { return libdw::functions(); }

// The lookups running on this thread; libdwfl's callback has no other way
// to them.
thread_local SlimDebugFiles* inProgress = nullptr;

}  // namespace

// Addresses outside [start, end) belong to other modules and are skipped. The rest lose the load
// bias: with bias 0x7000, address 0x7f10 is looked up as 0xf10. Callers merge and compare the
// result as a sorted list.
std::vector<std::uint64_t> SlimDebugFiles::File::unitsFor(
    std::span<const Dwarf_Addr> addresses) const {
  std::vector<std::uint64_t> inFile;
  for (const Dwarf_Addr address : addresses) {
    if (start <= address && address < end) inFile.push_back(address - bias);
  }
  return unitsHolding(ranges, inFile);
}

bool SlimDebugFiles::prepare(std::span<const Dwarf_Addr> addresses) {
  addresses_.assign(addresses.begin(), addresses.end());
  inProgress = this;
  bool lacking = false;
  for (const File& file : files_) {
    if (!file.slim) continue;
    const std::vector<std::uint64_t> needed = file.unitsFor(addresses_);
    // True once a file already opened misses a unit: with units {10, 40} and needed {40, 90}, 90
    // is lacking. Files that aren't slim were skipped above, being read whole.
    lacking = lacking ||
              !std::includes(file.units.begin(), file.units.end(), needed.begin(), needed.end());
  }
  return lacking;
}

void SlimDebugFiles::finish() {
  // Another object may have registered on this thread since; its lookups stay in place.
  if (inProgress == this) inProgress = nullptr;
  addresses_.clear();
}

int SlimDebugFiles::openForLookupsInProgress(Dwfl_Module* module, int fd) {
  if (inProgress == nullptr || fd < 0) return fd;
  try {
    return inProgress->open(module, fd);
  } catch (const std::bad_alloc&) {
    // libdw reads the whole file, or finds out for itself that memory is
    // short.
    return fd;
  }
}

int SlimDebugFiles::open(Dwfl_Module* module, int fd) {
  Dwarf_Addr start = 0;
  Dwarf_Addr end = 0;
  dw().dwfl_module_info(module, nullptr, &start, &end, nullptr, nullptr, nullptr, nullptr);
  Dwarf_Addr bias = 0;
  if (dw().dwfl_module_getelf(module, &bias) == nullptr) return fd;
  const std::string buildId = buildIdOf(module);
  // The start address is part of the key because the stored bounds and bias hold for one load
  // address only.
  auto file = std::find_if(files_.begin(), files_.end(), [&](const File& known) {
    return known.buildId == buildId && known.start == start;
  });
  if (file == files_.end()) {
    File& added = files_.emplace_back();
    added.buildId = buildId;
    added.start = start;
    added.end = end;
    added.bias = bias;
    // A false result is remembered too, so later opens return the descriptor without reading the
    // ranges again.
    added.slim = readCompressedUnitRanges(fd, &added.ranges);
    file = std::prev(files_.end());
  }
  if (!file->slim) return fd;
  const std::vector<std::uint64_t> needed = file->unitsFor(addresses_);
  std::vector<std::uint64_t> units;
  // Units from earlier copies are kept: {10, 40} and {40, 90} give {10, 40, 90}.
  std::set_union(file->units.begin(), file->units.end(), needed.begin(), needed.end(),
                 std::back_inserter(units));
  const int copy = writeSlimDebugFile(fd, units);
  if (copy < 0) {
    // libdw reads the whole file, and has every unit.
    file->slim = false;
    return fd;
  }
  // Recorded only once the copy exists. The copy then replaces `fd`, which is closed here; every
  // other path hands `fd` back open.
  file->units = std::move(units);
  ::close(fd);
  return copy;
}

}  // namespace runner::platform::symbolizer_internal
