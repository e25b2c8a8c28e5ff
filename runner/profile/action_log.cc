#include "runner/profile/action_log.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "runner/platform/file_open.h"

namespace runner::profile {

void ActionLog::start(int fd, std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = true;
  fd_ = fd;
  name_ = std::move(name);
  writeError_ = 0;
  fill_ = 0;
  if (!headerWritten_) {
    headerWritten_ = true;
    append("# test log\n");
  }
}

void ActionLog::record(std::string_view operation, std::string_view name) {
  if (name.empty() || name.find('\n') != std::string_view::npos) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_) return;
  append(operation);
  append(" ");
  append(name);
  append("\n");
}

bool ActionLog::stop(std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_) return true;
  flush();
  started_ = false;
  fd_ = -1;
  if (writeError_ != 0) {
    *error = platform::fileErrorText("write", name_, writeError_);
    return false;
  }
  return true;
}

void ActionLog::append(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = std::min(text.size(), kBufferSize - fill_);
    std::memcpy(buffer_ + fill_, text.data(), n);
    fill_ += n;
    text.remove_prefix(n);
    if (fill_ == kBufferSize) flush();
  }
}

void ActionLog::flush() {
  // After one failed write the file's content is broken anyway; dropping
  // the rest keeps the first error the one reported.
  if (writeError_ == 0 && fill_ > 0) writeError_ = platform::writeFully(fd_, {buffer_, fill_});
  fill_ = 0;
}

namespace {

void recordOpening(std::string_view path) { processActionLog().record("open", path); }

}  // namespace

ActionLog& processActionLog() {
  // Never destroyed: a thread may still open a file while the process ends.
  static ActionLog* const log = [] {
    auto* created = new ActionLog;
    platform::setOpenObserver(recordOpening);
    return created;
  }();
  return *log;
}

}  // namespace runner::profile
