#ifndef RUNNER_DEBUGGING_INTERNAL_SLIM_DEBUG_FILE_H_
#define RUNNER_DEBUGGING_INTERNAL_SLIM_DEBUG_FILE_H_

// A separate debug file whose DWARF sections are compressed (Debian's -dbg
// packages ship them so), made ready for libdw at the cost of the units a
// lookup needs. libdw inflates every compressed section whole when it opens
// such a file, and reaching one compilation unit reads the header of every
// unit before it: for libc, 10 MB of memory and 200 million instructions
// for the two units a thread's stack ends in. The slim copy is a memory file
// laid out as the original, with its sections inflated, in which
// .debug_info holds only the units that cover the addresses asked for (the
// units before and between them stand as one empty unit each of their
// length), .debug_aranges lists only those, and the location lists, which no
// lookup reads, are left as holes. Holes cost neither memory nor time.

#include <cstdint>
#include <span>
#include <vector>

namespace runner::platform::symbolizer_internal {

// One address range of a compilation unit, from .debug_aranges.
struct UnitRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;         // one past the last address
  std::uint64_t unitOffset = 0;  // the unit's header in .debug_info
};

// The address ranges of the units of the debug file open at `fd`, sorted by
// start. False when the file is not one a slim copy serves (its .debug_info
// is not compressed with zlib, it is not 64-bit little-endian ELF, or it
// can't be read), and libdw reads it as it is.
bool readCompressedUnitRanges(int fd, std::vector<UnitRange>* ranges);

// The offsets of the units that hold any of `addresses` (addresses of the
// file, without the load bias), sorted, each once.
std::vector<std::uint64_t> unitsHolding(std::span<const UnitRange> ranges,
                                        std::span<const std::uint64_t> addresses);

// A descriptor of a memory file holding the slim copy of the debug file
// open at `fd`, with the units at `unitOffsets` (sorted, each once); -1 when
// it can't be made (no memory file, a malformed or unusual file), and libdw
// reads the file as it is. Allocates; not for signal handlers.
int writeSlimDebugFile(int fd, std::span<const std::uint64_t> unitOffsets);

}  // namespace runner::platform::symbolizer_internal

#endif  // RUNNER_DEBUGGING_INTERNAL_SLIM_DEBUG_FILE_H_
