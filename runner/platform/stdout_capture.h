#ifndef RUNNER_PLATFORM_STDOUT_CAPTURE_H_
#define RUNNER_PLATFORM_STDOUT_CAPTURE_H_

// Capturing the process's standard output into memory while code runs.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "runner/platform/config.h"
#include "runner/platform/thread_start.h"

namespace runner::platform {

// Bytes read from the capture pipe, kept in one growing anonymous mapping.
// Growth moves page tables (mremap) instead of copying, so keeping hundreds
// of MiB costs little beyond the read itself. The mapping is kept across
// captures: clear() forgets the bytes but keeps a small mapping's pages, so
// a run of small captures maps and faults its memory once, while one that
// grew large is given back.
class CaptureBuffer {
 public:
  CaptureBuffer() = default;
  ~CaptureBuffer();
  CaptureBuffer(const CaptureBuffer&) = delete;
  CaptureBuffer& operator=(const CaptureBuffer&) = delete;

  std::string_view view() const { return {data_, size_}; }
  void clear();

  // Makes the next bytes after the end writable and faulted in, in steps
  // that start at a few pages and double as the text grows, and returns how
  // many there are (at least one). 0 when the mapping can't grow (errno is
  // set).
  std::size_t prepareMore();
  char* end() { return data_ + size_; }
  void grow(std::size_t n) { size_ += n; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  // Bytes from data_ on that are known to be faulted in; a page multiple.
  std::size_t faulted_ = 0;
  // The next pre-fault step.
  std::size_t step_ = 0;
};

// Redirects the process's standard output (descriptor 1) into a pipe whose
// other end a reader thread drains while the captured code runs. Draining on
// a thread matters: a full pipe would block the writer, so output of any
// size flows through without stalling. One capture serves many rounds of
// start() and finish(): the reader thread and its buffer stay between them,
// so that a round costs a pipe and a few system calls.
class StdoutCapture {
 public:
  // Called on the reader thread when reading the pipe fails; must not return.
  using ReadFailure = void (*)(int error);

  StdoutCapture() = default;
  // Finishes an active round and ends the reader.
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Creates the pipe, starts the reader if it is not running yet, remembers
  // the current standard output and makes the pipe's write end descriptor
  // 1. On failure returns false with *error set to the system's message
  // ("cannot start the output reader: ..." when the reader is what failed);
  // standard output is unchanged. REQUIRES: not active().
  bool start(ReadFailure onReadFailure, std::string* error);

  // Flushes the process's output streams into the pipe, closes its write
  // end, restores the remembered standard output and waits for the reader's
  // text. Everything written through standard output since start() is in
  // the result, which stays valid until the next start() or the capture's
  // end; nothing is left behind in a buffer. REQUIRES: active().
  std::string_view finish();

  bool active() const { return savedStdout_ >= 0; }

 private:
  // The reader thread's body: one drain of the pipe per round, until the
  // capture ends.
  void serveRounds();
  // Reads the round's pipe to its end into text_.
  void readUntilEnd();
  // Waits until the reader is done with the round.
  void awaitDrained();

  int savedStdout_ = -1;
  // What the reader is doing (a RoundState); its changes hand readEnd_,
  // onReadFailure_ and text_ between the threads.
  std::atomic<int> round_{0};
  int readEnd_ = -1;
  ReadFailure onReadFailure_ = nullptr;
  RunnerThread reader_;
  CaptureBuffer text_;
};

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_STDOUT_CAPTURE_H_
