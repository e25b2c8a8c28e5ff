/*
 * Wraps the Linux calls for writing, seeking, truncating and signal setup on descriptors, and
 * turns errno values into text. Both write functions share one loop in writeAllChecked; writeAll
 * only discards the error it hands back.
 */
#include "runner/platform/fd_io.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace runner::platform {

bool writeAllChecked(int fd, std::string_view text, int* error) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return false;
    }
    // After a short write of 3 out of 10 bytes, the next round sends 7 from p + 3.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

void writeAll(int fd, std::string_view text) {
  int ignored = 0;
  writeAllChecked(fd, text, &ignored);
}

std::int64_t fileOffset(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

bool truncateFile(int fd, std::int64_t size) { return ::ftruncate(fd, size) == 0; }

void ensureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open returns the lowest free descriptor, which is `fd` itself.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // If /dev/null could not be opened for a lower descriptor, that number is still free and open
    // returns it here; it is closed again rather than left with another stream's access mode.
    if (opened != fd && opened >= 0) ::close(opened);
  }
}

void keepBrokenPipesFromKilling() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

std::string errnoText(int error) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be `buffer`.
  std::string text = ::strerror_r(error, buffer, sizeof buffer);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace runner::platform
