#ifndef RUNNER_DEBUGGING_STACK_FORMAT_H_
#define RUNNER_DEBUGGING_STACK_FORMAT_H_

// A captured stack as text for crash reports and dumps: a header naming the
// thread, then each frame's function and source position.

#include <string>

#include "runner/debugging/stack_trace.h"
#include "runner/platform/config.h"

namespace runner::platform {

// A header line naming the thread the trace was captured in and its state
// ([running] when formatted on that thread), then two lines per frame,
// innermost first: the demangled function name ("?" when unknown), then a
// tab and file:line plus the pc's offset into the function where debug
// information has them, else the module and the pc's offset into it.
// Functions inlined into a frame come first as frames of their own, with
// file:line only. Names use the short spelling of standard types
// (standard_names.h), and each run of the standard library's call
// machinery is one line, "[N frames of standard-library call machinery]".
// A cut stack ends with "...additional frames elided...".
// For example
//
//   thread 4242 "sharding_runner" [running]:
//   sharding::printShard(...)
//   	/src/storage/sharding/sharding_test.cc:12
//   sharding::Example_Shard_r133()
//   	/src/storage/sharding/sharding_test.cc:31 +0x1f
//   __libc_start_call_main
//   	/lib/x86_64-linux-gnu/libc.so.6(+0x271ca)
//
// A thread whose stack is too small for the symboliser has the frames
// named on another (symbolize_with_room.h). Allocates; not for signal
// handlers. Throws std::bad_alloc when the frames can't be named.
std::string formatStack(const StackTrace& trace);

// Writes formatStack(trace) to `fd`; when the frames can't be named, the
// header, a note saying so, and the program counters with their modules.
void writeStack(int fd, const StackTrace& trace);

}  // namespace runner::platform

#endif  // RUNNER_DEBUGGING_STACK_FORMAT_H_
