#ifndef RUNNER_PLATFORM_FD_IO_H_
#define RUNNER_PLATFORM_FD_IO_H_

// Plain writes to file descriptors, the standard descriptors kept open, and
// errno values as text.

#include <cstdint>
#include <string>
#include <string_view>

#include "runner/platform/config.h"

namespace runner::platform {

// Writes all of `text` to `fd`, retrying short writes and interruptions.
// Errors (a closed stream, a full disk) are dropped: report output has no
// one left to report to. Async-signal-safe.
void writeAll(int fd, std::string_view text);

// Like writeAll, for files whose writer wants to know: false with the errno
// value of the failed write in `*error`. Async-signal-safe.
bool writeAllChecked(int fd, std::string_view text, int* error);

// The file offset of `fd`; -1 when it has none (a pipe, a terminal).
std::int64_t fileOffset(int fd);

// Cuts the file behind `fd` to `size` bytes; false when that fails or `fd`
// is no regular file.
bool truncateFile(int fd, std::int64_t size);

// Makes sure descriptors 0, 1 and 2 are open, opening /dev/null for any that
// is closed, so that a later pipe or file never lands on a standard stream.
void ensureStandardDescriptors();

// From here on a write to a pipe or socket whose reader has gone fails with
// EPIPE instead of ending the process by SIGPIPE: a crash report goes on to
// its exit status even when its reader has left. Async-signal-safe.
void keepBrokenPipesFromKilling();

// The description of an errno value in lower case ("no such file or
// directory"), as error messages print it.
std::string errnoText(int error);

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_FD_IO_H_
