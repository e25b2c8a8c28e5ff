// What /proc says about the threads of this process: their names and
// scheduler states, for the headers of stack dumps.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "runner/platform/stack_internal.h"

namespace runner::platform::stack_internal {

std::string readProcFile(const char* path) {
  std::string text;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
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

std::string threadName(int threadId) {
  std::string name = readProcFile(taskPath(threadId, "comm").c_str());
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

}  // namespace

std::string threadState(int threadId) {
  const std::string stat = readProcFile(taskPath(threadId, "stat").c_str());
  // The name in parentheses may itself hold ") ", so the state is found
  // after the last one.
  const std::size_t close = stat.rfind(") ");
  if (close == std::string::npos || close + 2 >= stat.size()) return "exited";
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
      return "zombie";
    default:
      return "unknown state";
  }
}

std::string threadHeader(int threadId, std::string_view state) {
  std::string header = "thread " + std::to_string(threadId);
  const std::string name = threadName(threadId);
  if (!name.empty()) header += " \"" + name + "\"";
  header += " [";
  header += state;
  header += "]:\n";
  return header;
}

}  // namespace runner::platform::stack_internal
