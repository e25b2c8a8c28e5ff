#ifndef RUNNER_PLATFORM_FILE_OPEN_H_
#define RUNNER_PLATFORM_FILE_OPEN_H_

// The one way the runner opens files by name, and the wording of the errors
// of file operations. Every opening is shown to an observer first (the
// action log records it) with the name exactly as the caller gave it, so
// a relative name stays relative.

#include <string>
#include <string_view>

#include "runner/platform/config.h"

namespace runner::platform {

enum class OpenMode {
  kRead,    // read only
  kCreate,  // read and write; created with permission bits 0666 less the
            // umask when missing, emptied when it exists
};

// Opens `path` close-on-exec and returns the descriptor. Creates no
// directories. On failure returns -1 and sets *error to
// "open PATH: DESCRIPTION", the description in lower case
// ("open out/cpu.prof: no such file or directory").
int openFile(std::string_view path, OpenMode mode, std::string* error);

// Called with the name of every opening, before the file is opened,
// whether the opening then succeeds or not. The observer may be called
// from any thread at once and must not open files itself. nullptr stops
// the reports.
using OpenObserver = void (*)(std::string_view path);
void setOpenObserver(OpenObserver observer);

// "OPERATION PATH: DESCRIPTION" for the errno value `error`, in the same
// wording as openFile's errors ("write log.txt: no space left on device").
std::string fileErrorText(std::string_view operation, std::string_view path, int error);

// Writes all of `data` to `fd`, retrying short writes and interruptions.
// Returns 0, or the errno value of the write that failed.
int writeFully(int fd, std::string_view data);

// Closes `fd`; returns 0, or the errno value of the failure. The descriptor
// is gone either way.
int closeFile(int fd);

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_FILE_OPEN_H_
