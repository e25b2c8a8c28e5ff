#include "runner/platform/thread_identity.h"

#include <errno.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "runner/platform/stack_internal.h"

namespace runner::platform {

namespace {
// The kernel's limit for a thread name, without the terminating zero.
constexpr std::size_t kThreadNameBytes = 15;
}  // namespace

int currentProcessId() { return static_cast<int>(::getpid()); }

int currentThreadId() { return stack_internal::currentThreadId(); }

std::size_t currentThreadName(char* out, std::size_t capacity) {
  char name[kThreadNameBytes + 1];
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return 0;
  const std::size_t size = std::min(std::strlen(name), capacity);
  std::memcpy(out, name, size);
  return size;
}

void setCurrentThreadName(std::string_view name) {
  char cut[kThreadNameBytes + 1];
  const std::size_t size = std::min(name.size(), kThreadNameBytes);
  std::memcpy(cut, name.data(), size);
  cut[size] = '\0';
  ::pthread_setname_np(::pthread_self(), cut);
}

std::string_view programName() { return program_invocation_short_name; }

}  // namespace runner::platform
