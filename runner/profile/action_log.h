#ifndef RUNNER_PROFILE_ACTION_LOG_H_
#define RUNNER_PROFILE_ACTION_LOG_H_

// The action log: a text file of what the run touched, one line per action
// ("open NAME"), after a "# test log" header. Records go into a 4096-byte
// buffer and reach the file only when it fills and when the log stops, so
// a record costs no write of its own.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace runner::profile {

class ActionLog {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  ActionLog() = default;
  ActionLog(const ActionLog&) = delete;
  ActionLog& operator=(const ActionLog&) = delete;

  // Starts the log on the open file `fd`, which the caller keeps and
  // closes; `name` is used in error texts. The first start of this log
  // puts the header into the buffer; a later start does not.
  void start(int fd, std::string name);

  // Records "OPERATION NAME" as one line. Dropped when the log is not
  // started, or when `name` is empty or holds a line feed (the line could
  // not be read back). Safe from any thread; two records never interleave.
  // A write error while the buffer is written out is kept for stop().
  void record(std::string_view operation, std::string_view name);

  // Writes the buffer out and drops the writer. Returns false with the
  // first write error of this start ("write NAME: DESCRIPTION"). A stop of
  // a log that is not started does nothing and returns true.
  bool stop(std::string* error);

 private:
  // REQUIRES: mutex_ held and the log started.
  void append(std::string_view text);
  void flush();

  std::mutex mutex_;
  bool started_ = false;
  bool headerWritten_ = false;  // set by the first start, never cleared
  int fd_ = -1;
  std::string name_;
  int writeError_ = 0;  // errno of the first failed write; later writes are dropped
  std::size_t fill_ = 0;
  char buffer_[kBufferSize];
};

// The process's action log, which every opening through
// platform::openFile is recorded into (installed on first use).
ActionLog& processActionLog();

}  // namespace runner::profile

#endif  // RUNNER_PROFILE_ACTION_LOG_H_
