#include "runner/platform/thread_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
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

// "/proc/self/task/ID/FILE" into `path`, made without allocating.
void putTaskPath(int threadId, const char* file, char (&path)[64]) {
  std::size_t n = 0;
  for (const char c : std::string_view("/proc/self/task/")) path[n++] = c;
  char digits[10];
  std::size_t count = 0;
  auto value = static_cast<unsigned>(threadId);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) path[n++] = digits[--count];
  path[n++] = '/';
  for (const char* c = file; *c != '\0' && n + 1 < sizeof path; ++c) path[n++] = *c;
  path[n] = '\0';
}

// The start of the thread's file, up to `capacity` bytes; -1 when it can't
// be opened, with `missing` set when it does not exist (a thread that has
// ended).
long readTaskFileStart(int threadId, const char* file, char* out, std::size_t capacity,
                       bool* missing) {
  char path[64];
  putTaskPath(threadId, file, path);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  *missing = fd < 0 && (errno == ENOENT || errno == ESRCH);
  if (fd < 0) return -1;
  std::size_t filled = 0;
  while (filled < capacity) {
    const ssize_t n = ::read(fd, out + filled, capacity - filled);
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return static_cast<long>(filled);
}

}  // namespace

std::size_t readThreadName(int threadId, char* out, std::size_t capacity) {
  bool missing = false;
  const long length = readTaskFileStart(threadId, "comm", out, capacity, &missing);
  if (length <= 0) return 0;
  auto size = static_cast<std::size_t>(length);
  // The kernel ends the name with a line feed of its own; one inside it
  // belongs to the name.
  if (out[size - 1] == '\n') --size;
  return size;
}

std::string threadName(int threadId) {
  char name[kMaxThreadNameBytes];
  return std::string(name, readThreadName(threadId, name, sizeof name));
}

const char* threadStateText(int threadId) {
  // The state follows the name in parentheses, which is 16 bytes at most
  // and may itself hold ") ": it is found after the last one, and nothing
  // after the state holds a parenthesis.
  char stat[128];
  bool missing = false;
  const long length = readTaskFileStart(threadId, "stat", stat, sizeof stat, &missing);
  // Only a thread whose entry is gone has exited: a process out of
  // descriptors can't open the file either.
  if (missing) return "exited";
  const std::string_view text(stat, length < 0 ? 0 : static_cast<std::size_t>(length));
  const std::size_t close = text.rfind(") ");
  if (close == std::string_view::npos || close + 2 >= text.size()) return "unknown state";
  switch (text[close + 2]) {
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

std::string threadState(int threadId) { return threadStateText(threadId); }

bool threadBlocksSignal(int threadId, int signal) {
  char path[64];
  putTaskPath(threadId, "status", path);
  const std::string status = readProcFile(path);
  const std::size_t at = status.find("SigBlk:");
  if (at == std::string::npos) return false;
  const std::uint64_t mask = std::strtoull(status.c_str() + at + 7, nullptr, 16);
  return (mask >> (signal - 1)) & 1;
}

bool threadIsSleeping(int threadId) { return threadState(threadId) == "sleeping"; }

}  // namespace runner::platform
