#include "runner/platform/thread_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace runner::platform {

std::string readProcFile(const char* path, bool* missing) {
  std::string text;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (missing != nullptr) *missing = fd < 0 && (errno == ENOENT || errno == ESRCH);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

namespace {

std::string taskPath(int threadId, const char* file) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/%s", threadId, file);
  return path;
}

}  // namespace

std::string threadName(int threadId) {
  std::string name = readProcFile(taskPath(threadId, "comm").c_str());
  // The kernel ends the name with a line feed of its own; one inside it
  // belongs to the name.
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::string threadState(int threadId) {
  bool missing = false;
  const std::string stat = readProcFile(taskPath(threadId, "stat").c_str(), &missing);
  // Only a thread whose entry is gone has exited: a process out of
  // descriptors can't open the file either.
  if (missing) return "exited";
  // The name in parentheses may itself hold ") ", so the state is found
  // after the last one.
  const std::size_t close = stat.rfind(") ");
  if (close == std::string::npos || close + 2 >= stat.size()) return "unknown state";
  switch (stat[close + 2]) {
    case 'R':
      return "running";
    case 'S':
      return "sleeping";
    case 'D':
      return "waiting on I/O";
    case 'T':
      return "stopped";
    case 't':
      return "stopped by a tracer";
    case 'Z':
    case 'X':
      return "exited";
    default:
      return "unknown state";
  }
}

bool threadBlocksSignal(int threadId, int signal) {
  const std::string status = readProcFile(taskPath(threadId, "status").c_str());
  const std::size_t at = status.find("SigBlk:");
  if (at == std::string::npos) return false;
  const std::uint64_t mask = std::strtoull(status.c_str() + at + 7, nullptr, 16);
  return (mask >> (signal - 1)) & 1;
}

bool threadIsSleeping(int threadId) { return threadState(threadId) == "sleeping"; }

}  // namespace runner::platform
