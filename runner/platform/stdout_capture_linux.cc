#include "runner/platform/stdout_capture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <utility>

#include "runner/platform/fd_io.h"

namespace runner::platform {
namespace {

constexpr std::size_t kInitialMapping = std::size_t{2} << 20;  // one huge page
constexpr std::size_t kReadChunk = std::size_t{1} << 20;
// A larger pipe means fewer wake-ups of the reader per MiB written; the
// kernel caps it at fs.pipe-max-size and we accept whatever it gives.
constexpr int kPipeSize = 1 << 20;

}  // namespace

CaptureBuffer::~CaptureBuffer() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

CaptureBuffer::CaptureBuffer(CaptureBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

CaptureBuffer& CaptureBuffer::operator=(CaptureBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

bool CaptureBuffer::reserveMore(std::size_t want) {
  if (capacity_ - size_ >= want) return true;
  std::size_t capacity = capacity_ == 0 ? kInitialMapping : capacity_;
  while (capacity - size_ < want) capacity *= 2;
  void* p;
  if (data_ == nullptr) {
    p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else {
    p = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
  }
  if (p == MAP_FAILED) return false;
  data_ = static_cast<char*>(p);
  capacity_ = capacity;
  return true;
}

StdoutCapture::~StdoutCapture() {
  if (active()) finish();
}

bool StdoutCapture::start(ReadFailure onReadFailure, std::string* error) {
  std::fflush(stdout);
  std::cout.flush();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = errnoText(errno);
    return false;
  }
  ::fcntl(fds[1], F_SETPIPE_SZ, kPipeSize);
  readEnd_ = fds[0];
  text_ = CaptureBuffer();
  // The reader starts before descriptor 1 moves: if it can't be started,
  // standard output has not been touched, and nothing is left writing into
  // a pipe that nobody reads.
  if (!startThread({"output-reader", "the output reader", kSmallStack},
                   [this, onReadFailure] { readUntilEnd(onReadFailure); }, &reader_, error)) {
    ::close(fds[0]);
    ::close(fds[1]);
    readEnd_ = -1;
    return false;
  }
  const int saved = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || ::dup2(fds[1], 1) < 0) {
    *error = errnoText(errno);
    if (saved >= 0) ::close(saved);
    // The reader sees the end of the pipe and ends.
    ::close(fds[1]);
    reader_.join();
    readEnd_ = -1;
    return false;
  }
  // Descriptor 1 is now the only write end, so restoring it ends the pipe.
  ::close(fds[1]);
  savedStdout_ = saved;
  return true;
}

void StdoutCapture::readUntilEnd(ReadFailure onReadFailure) {
  for (;;) {
    if (!text_.reserveMore(kReadChunk)) onReadFailure(errno);
    // Faulting the next chunk in with one call is several times cheaper
    // than a fault per page inside read(). Advisory: older kernels refuse
    // it and the pages fault in as usual.
    ::madvise(text_.end(), kReadChunk, MADV_POPULATE_WRITE);
    const ssize_t n = ::read(readEnd_, text_.end(), text_.room());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      onReadFailure(errno);
    }
    text_.grow(static_cast<std::size_t>(n));
  }
  ::close(readEnd_);
}

CaptureBuffer StdoutCapture::finish() {
  std::fflush(stdout);
  std::cout.flush();
  ::dup2(savedStdout_, 1);
  ::close(savedStdout_);
  savedStdout_ = -1;
  reader_.join();
  readEnd_ = -1;
  return std::move(text_);
}

}  // namespace runner::platform
