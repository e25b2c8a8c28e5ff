#include "runner/platform/stdout_capture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>

#include "runner/platform/fd_io.h"
#include "runner/platform/futex.h"

namespace runner::platform {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kFirstMapping = 16 * kPage;
// Pre-faulting a range with one call is several times cheaper than a fault
// per page inside read(), but a range that is never written is pure cost:
// the steps start at a few pages, for the usual few lines, and double up to
// a size that keeps a large output's reads flowing.
constexpr std::size_t kFirstFaultStep = 4 * kPage;
constexpr std::size_t kLargestFaultStep = std::size_t{4} << 20;
// A buffer that grew past this is given back at the next round instead of
// being kept for the rest of the run.
constexpr std::size_t kLargestKeptMapping = std::size_t{1} << 20;
// A larger pipe means fewer wake-ups of the reader per MiB written; the
// kernel caps it at fs.pipe-max-size and we accept whatever it gives.
constexpr int kPipeSize = 1 << 20;

// The reader's side of a round, in StdoutCapture::round_.
enum RoundState : int {
  kIdle = 0,     // no pipe; the reader waits
  kReading = 1,  // readEnd_ is the round's pipe; the reader drains it
  kDrained = 2,  // the reader saw the pipe's end and closed it
  kEnding = 3,   // the capture is going away; the reader returns
};

// Waiting on the state word directly (futex) rather than through a mutex and
// a condition variable keeps the capture's hand-offs out of the blocking
// and contention profiles, which sample the pthread waits of the code under
// test.
void waitWhileEqual(std::atomic<int>& word, int value) {
  while (word.load(std::memory_order_acquire) == value) {
    futexWait(&word, value);
  }
}

void store(std::atomic<int>& word, int value) {
  word.store(value, std::memory_order_release);
  futexWakeOne(&word);
}

// Restores descriptor 1 from `saved`. dup2 may be interrupted or, on Linux,
// refuse a descriptor another thread is opening (EBUSY); both pass.
bool restoreStdout(int saved) {
  for (;;) {
    if (::dup2(saved, 1) >= 0) return true;
    if (errno != EINTR && errno != EBUSY) return false;
  }
}

}  // namespace

CaptureBuffer::~CaptureBuffer() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

void CaptureBuffer::clear() {
  size_ = 0;
  if (capacity_ > kLargestKeptMapping) {
    ::munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = faulted_ = step_ = 0;
  }
}

std::size_t CaptureBuffer::prepareMore() {
  if (faulted_ > size_) return faulted_ - size_;
  step_ = step_ == 0 ? kFirstFaultStep : std::min(step_ * 2, kLargestFaultStep);
  if (faulted_ + step_ > capacity_) {
    std::size_t capacity = capacity_ == 0 ? kFirstMapping : capacity_;
    while (capacity < faulted_ + step_) capacity *= 2;
    void* p = data_ == nullptr ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                               : ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return 0;
    data_ = static_cast<char*>(p);
    capacity_ = capacity;
  }
  // Advisory: older kernels refuse it and the pages fault in inside read()
  // as usual. The range starts on a page boundary, since faulted_ only grows
  // by whole steps from the mapping's start.
  ::madvise(data_ + faulted_, step_, MADV_POPULATE_WRITE);
  faulted_ += step_;
  return faulted_ - size_;
}

StdoutCapture::~StdoutCapture() {
  if (active()) finish();
  if (reader_.joinable()) {
    store(round_, kEnding);
    reader_.join();
  }
}

bool StdoutCapture::start(ReadFailure onReadFailure, std::string* error) {
  std::fflush(stdout);
  std::cout.flush();
  // The reader starts before descriptor 1 moves: if it can't be started,
  // standard output has not been touched, and nothing is left writing into
  // a pipe that nobody reads.
  if (!reader_.joinable() && !startThread(
                                 {"output-reader", "the output reader", kSmallStack},
                                 [this] { serveRounds(); }, &reader_, error)) {
    return false;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = errnoText(errno);
    return false;
  }
  ::fcntl(fds[1], F_SETPIPE_SZ, kPipeSize);
  const int saved = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || ::dup2(fds[1], 1) < 0) {
    *error = errnoText(errno);
    if (saved >= 0) ::close(saved);
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  // Descriptor 1 is now the only write end, so restoring it ends the pipe.
  ::close(fds[1]);
  savedStdout_ = saved;
  readEnd_ = fds[0];
  onReadFailure_ = onReadFailure;
  text_.clear();
  store(round_, kReading);
  return true;
}

void StdoutCapture::serveRounds() {
  for (;;) {
    const int state = round_.load(std::memory_order_acquire);
    if (state == kEnding) return;
    if (state != kReading) {
      waitWhileEqual(round_, state);
      continue;
    }
    readUntilEnd();
    ::close(readEnd_);
    store(round_, kDrained);
  }
}

void StdoutCapture::readUntilEnd() {
  for (;;) {
    const std::size_t room = text_.prepareMore();
    if (room == 0) onReadFailure_(errno);
    const ssize_t n = ::read(readEnd_, text_.end(), room);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      onReadFailure_(errno);
    }
    text_.grow(static_cast<std::size_t>(n));
  }
}

void StdoutCapture::awaitDrained() {
  waitWhileEqual(round_, kReading);
  round_.store(kIdle, std::memory_order_relaxed);
}

std::string_view StdoutCapture::finish() {
  std::fflush(stdout);
  std::cout.flush();
  if (!restoreStdout(savedStdout_)) {
    // Descriptor 1 still holds the pipe, and while it does the reader never
    // sees the end. Closing it ends the round; what the process writes to
    // standard output from here on fails, and says so.
    const int error = errno;
    ::close(1);
    writeAll(2, "testing: cannot restore standard output: " + errnoText(error) + "\n");
  }
  ::close(savedStdout_);
  savedStdout_ = -1;
  awaitDrained();
  readEnd_ = -1;
  return text_.view();
}

}  // namespace runner::platform
