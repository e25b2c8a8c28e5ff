/*
 * Walks the raw records that getdents64 puts in a stack buffer, and counts those whose names begin
 * with a digit as threads.
 */
#include "runner/platform/thread_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace runner::platform {

std::size_t listThreadsIn(int fd, int* ids, std::size_t capacity) {
  std::size_t count = 0;
  alignas(8) char buffer[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long offset = 0; offset < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      // Advanced before the name is tested, so that skipping "." or ".." still moves to the next
      // record.
      offset += entry->d_reclen;
      int id = 0;
      const char* p = entry->d_name;
      if (*p < '0' || *p > '9') continue;
      for (; *p >= '0' && *p <= '9'; ++p) id = id * 10 + (*p - '0');
      // With capacity 2 and five threads, two ids are stored and 5 is returned.
      if (count < capacity) ids[count] = id;
      ++count;
    }
  }
  return count;
}

std::size_t listThreads(int* ids, std::size_t capacity) {
  const int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  const std::size_t count = listThreadsIn(fd, ids, capacity);
  ::close(fd);
  return count;
}

}  // namespace runner::platform
