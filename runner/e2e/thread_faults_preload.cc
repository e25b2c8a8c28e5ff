// Loaded with LD_PRELOAD into a runner that the end-to-end tests start, to
// make thread creation misbehave as a loaded or limited machine would:
//
//   SHARDING_LATE_THREAD=N        the Nth thread created (1 is the first)
//                                 starts its work 100 ms late;
//   SHARDING_FAIL_THREADS_FROM=N  the Nth and every later pthread_create
//                                 fails with EAGAIN, as under a thread limit.

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace {

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<long> created{0};

long numberFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  return text == nullptr ? 0 : std::strtol(text, nullptr, 10);
}

struct LateStart {
  void* (*routine)(void*);
  void* argument;
};

void* startLate(void* raw) {
  const LateStart start = *static_cast<LateStart*>(raw);
  delete static_cast<LateStart*>(raw);
  const timespec delay = {0, 100'000'000};
  while (nanosleep(&delay, nullptr) != 0 && errno == EINTR) {
  }
  return start.routine(start.argument);
}

}  // namespace

// The C library declares it with reserved parameter names.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument) {
  static const auto real = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
  const long number = ++created;
  const long failFrom = numberFromEnvironment("SHARDING_FAIL_THREADS_FROM");
  if (failFrom > 0 && number >= failFrom) return EAGAIN;
  if (number == numberFromEnvironment("SHARDING_LATE_THREAD")) {
    // No exception may leave a C function; out of memory, the thread can't
    // be made, as pthread_create itself would say.
    auto* late = new (std::nothrow) LateStart{routine, argument};
    if (late == nullptr) return EAGAIN;
    return real(thread, attributes, startLate, late);
  }
  return real(thread, attributes, routine, argument);
}
