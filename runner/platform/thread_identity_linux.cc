#include "runner/platform/thread_identity.h"

#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace runner::platform {

int currentProcessId() { return static_cast<int>(::getpid()); }

SHARDING_IN_SIGNAL_HANDLER int currentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

std::size_t currentThreadName(char* out, std::size_t capacity) {
  // The kernel's limit, and its terminating zero.
  char name[16];
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return 0;
  const std::size_t size = std::min(std::strlen(name), capacity);
  std::copy_n(name, size, out);  // a length, not a C string
  return size;
}

std::string_view programName() { return program_invocation_short_name; }

}  // namespace runner::platform
