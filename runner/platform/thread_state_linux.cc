// What /proc says about the threads of this process: their names and
// scheduler states, for the headers of stack dumps.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "runner/platform/stack_internal.h"
#include "runner/platform/thread_state.h"

namespace runner::platform::stack_internal {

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

std::string threadName(int threadId) {
  std::string name = readProcFile(taskPath(threadId, "comm").c_str());
  // The kernel ends the name with a line feed of its own; one inside it
  // belongs to the name.
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// A name as the header shows it, in quotes, with quotes, backslashes and
// other bytes that are not printable ASCII escaped: a name taken from the
// program's file name can't break the report's lines.
std::string quotedName(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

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

std::string threadHeader(int threadId, std::string_view state) {
  std::string header = "thread " + std::to_string(threadId);
  const std::string name = threadName(threadId);
  if (!name.empty()) header += " " + quotedName(name);
  header += " [";
  header += state;
  header += "]:\n";
  return header;
}

}  // namespace runner::platform::stack_internal

namespace runner::platform {

int callingThreadId() { return stack_internal::currentThreadId(); }

bool threadIsSleeping(int threadId) { return stack_internal::threadState(threadId) == "sleeping"; }

// Nothing between announce() and the wait sleeps, so the first sleep seen
// is the wait.
void BlockWatch::waitUntilBlocked() const {
  while (threadId_.load() == 0 || !threadIsSleeping(threadId_.load())) std::this_thread::yield();
}

void contendOnce(void (*contend)(std::mutex* mutex, BlockWatch* watch)) {
  std::mutex mutex;
  BlockWatch watch;
  mutex.lock();
  std::thread thread(contend, &mutex, &watch);
  watch.waitUntilBlocked();
  mutex.unlock();
  thread.join();
}

}  // namespace runner::platform
