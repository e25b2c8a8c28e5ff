#ifndef RUNNER_PLATFORM_STDOUT_CAPTURE_H_
#define RUNNER_PLATFORM_STDOUT_CAPTURE_H_

// Capturing the process's standard output into memory while code runs.

#include <cstddef>
#include <string>
#include <string_view>

#include "runner/platform/config.h"
#include "runner/platform/thread_start.h"

namespace runner::platform {

// Bytes read from the capture pipe, kept in one growing anonymous mapping.
// Growth moves page tables (mremap) instead of copying, so keeping hundreds
// of MiB costs little beyond the read itself.
class CaptureBuffer {
 public:
  CaptureBuffer() = default;
  ~CaptureBuffer();
  CaptureBuffer(CaptureBuffer&& other) noexcept;
  CaptureBuffer& operator=(CaptureBuffer&& other) noexcept;
  CaptureBuffer(const CaptureBuffer&) = delete;
  CaptureBuffer& operator=(const CaptureBuffer&) = delete;

  std::string_view view() const { return {data_, size_}; }

  // Room for at least `want` more bytes after the end; false when the
  // mapping can't grow (errno is set).
  bool reserveMore(std::size_t want);
  char* end() { return data_ + size_; }
  std::size_t room() const { return capacity_ - size_; }
  void grow(std::size_t n) { size_ += n; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Redirects the process's standard output (descriptor 1) into a pipe whose
// other end a reader thread drains while the captured code runs. Draining on
// a thread matters: a full pipe would block the writer, so output of any
// size flows through without stalling.
class StdoutCapture {
 public:
  // Called on the reader thread when reading the pipe fails; must not return.
  using ReadFailure = void (*)(int error);

  StdoutCapture() = default;
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Creates the pipe, starts the reader, remembers the current standard
  // output and makes the pipe's write end descriptor 1. On failure returns
  // false with *error set to the system's message ("cannot start the
  // output reader: ..." when the reader is what failed); standard output is
  // unchanged.
  bool start(ReadFailure onReadFailure, std::string* error);

  // Flushes the process's output streams into the pipe, closes its write
  // end, restores the remembered standard output and waits for the reader's
  // text. Everything written through standard output since start() is in
  // the result; nothing is left behind in a buffer.
  CaptureBuffer finish();

  bool active() const { return savedStdout_ >= 0; }

 private:
  // The reader's loop; ends at the pipe's end.
  void readUntilEnd(ReadFailure onReadFailure);

  int savedStdout_ = -1;
  int readEnd_ = -1;
  RunnerThread reader_;
  CaptureBuffer text_;
};

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_STDOUT_CAPTURE_H_
