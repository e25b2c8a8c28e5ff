#ifndef RUNNER_DEBUGGING_INTERNAL_REPORT_LAYOUT_H_
#define RUNNER_DEBUGGING_INTERNAL_REPORT_LAYOUT_H_

// How a thread's section of a dump or crash report is laid out: its
// header line, its named frames, or its raw program counters when they
// can't be named.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runner/debugging/stack_trace.h"

namespace runner::platform::stack_internal {

// The header line for a thread: thread ID "NAME" [STATE]: and a line feed,
// the name as the thread has it now.
std::string threadHeader(int threadId, std::string_view state);

// The frames of formatStack, without the header line, named on a thread
// with room for the symboliser (symbolize_with_room.h).
std::string formatFrames(const StackTrace& trace);

// One thread's section of a report: `header`, then the trace's frames.
// When they can't be named (no memory left, say),
// the program counters go out with their modules instead.
void writeStackSection(int fd, const std::string& header, const StackTrace& trace);

// The program counters of `trace` in hex, one per line, each followed by
// the file that holds it and its offset there ("\t0x7f12... /lib/libc.so.6
// (+0x271ca)"), for when there is no way to symbolise. Needs one free
// descriptor, for /proc/self/maps; without one the pcs come alone.
// Async-signal-safe, allocates nothing.
void writeRawStack(int fd, const StackTrace& trace);

// Writes `value` into `out` as "0x" and lower-case hex digits without
// leading zeros, at most kMaxHexText bytes, and returns how many it wrote.
// Async-signal-safe.
inline constexpr std::size_t kMaxHexText = 18;
std::size_t putHex(char* out, std::uintptr_t value);

// Writes `value` in decimal into `out`, at most kMaxDecimalText bytes, and
// returns how many it wrote. Async-signal-safe.
inline constexpr std::size_t kMaxDecimalText = 10;
std::size_t putDecimal(char* out, unsigned value);

// The lines of writeRawStack as text. Allocates; not for signal handlers.
std::string rawStackText(const StackTrace& trace);

}  // namespace runner::platform::stack_internal

#endif  // RUNNER_DEBUGGING_INTERNAL_REPORT_LAYOUT_H_
