#ifndef RUNNER_DEBUGGING_SYMBOLIZE_WITH_ROOM_H_
#define RUNNER_DEBUGGING_SYMBOLIZE_WITH_ROOM_H_

// Symbolising from a thread whatever its stack: the symboliser recurses
// through debug information deeper than a main thread under a small stack
// limit (`ulimit -s 64`) can go, so such a thread has the work done on the
// crash reporter's thread, whose stack is sized for it.

#include <span>
#include <vector>

#include "runner/debugging/symbolizer.h"
#include "runner/platform/config.h"

namespace runner::platform {

// symbolizePcs(queries), run on the calling thread when it has room for
// it, else on the crash reporter's thread while the caller waits (on the
// calling thread after all when there is no reporter). Throws what
// symbolizePcs throws.
std::vector<SymbolizedPc> symbolizePcsWithRoom(std::span<const PcQuery> queries);

}  // namespace runner::platform

#endif  // RUNNER_DEBUGGING_SYMBOLIZE_WITH_ROOM_H_
