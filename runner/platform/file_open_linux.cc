#include "runner/platform/file_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "runner/platform/fd_io.h"

namespace runner::platform {

namespace {

std::atomic<OpenObserver> openObserver{nullptr};

}  // namespace

int openFile(std::string_view path, OpenMode mode, std::string* error) {
  if (const OpenObserver observer = openObserver.load(std::memory_order_acquire)) {
    observer(path);
  }
  // A name with a NUL byte can't reach the kernel whole; opening the cut
  // name would touch a different file.
  if (path.find('\0') != std::string_view::npos) {
    *error = fileErrorText("open", path, EINVAL);
    return -1;
  }
  const std::string name(path);
  const int flags =
      mode == OpenMode::kCreate ? O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC : O_RDONLY | O_CLOEXEC;
  int fd;
  do {
    fd = ::open(name.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) *error = fileErrorText("open", path, errno);
  return fd;
}

void setOpenObserver(OpenObserver observer) {
  openObserver.store(observer, std::memory_order_release);
}

std::string fileErrorText(std::string_view operation, std::string_view path, int error) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += errnoText(error);
  return text;
}

int writeFully(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int closeFile(int fd) {
  // Linux releases the descriptor even when close fails, so EINTR is not
  // retried: the number may already belong to another file.
  if (::close(fd) == 0) return 0;
  return errno;
}

}  // namespace runner::platform
