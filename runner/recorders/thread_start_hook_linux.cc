// pthread_create, interposed for the CPU sampler (cpu_sampler.h): a thread
// that the code under test starts, with std::thread or pthread_create, arms
// its own timer before it runs anything of its own, so it is sampled from
// its first instruction, however briefly it lives, rather than from the
// sampler's next look at the process (every 100 ms), and deletes the timer
// as it ends. Only the runner's executables link this file
// (runner_thread_hooks), as with the wait hooks: a definition in the
// executable comes first in symbol lookup, so the C++ library's calls land
// here too. Threads started another way (clone, the C library's thrd_create,
// which does not go through this symbol) are left to that look.
//
// While no sampling runs, the hook only forwards: a thread then starts as
// it would without the runner, and its stacks hold no frame of the hook.
// The sanitizers' interceptors come next in lookup, so they still see every
// thread start.

#include <pthread.h>

#include <cstdlib>

#include "runner/recorders/cpu_sampler.h"
#include "runner/recorders/next_definition.h"

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
constinit runner::platform::NextDefinition<Create> nextCreate{"pthread_create", nullptr};

// At load, as the wait hooks' lookups (next_definition.h says why).
__attribute__((constructor)) void findNextCreate() { nextCreate.find(); }

struct SampledStart {
  void* (*routine)(void*);
  void* argument;
};

// Deletes the thread's timer however the thread ends: by returning, or by
// pthread_exit or cancellation, which unwind through the frame that holds
// it.
struct TimerRelease {
  TimerRelease() = default;
  TimerRelease(const TimerRelease&) = delete;
  TimerRelease& operator=(const TimerRelease&) = delete;
  ~TimerRelease() { runner::platform::stopSamplingCallingThread(); }
};

void* runSampled(void* raw) {
  const SampledStart start = *static_cast<SampledStart*>(raw);
  std::free(raw);
  runner::platform::sampleCallingThread();
  const TimerRelease release;
  return start.routine(start.argument);
}

}  // namespace

// The C library's header names the parameters with reserved identifiers.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" __attribute__((visibility("default"))) int pthread_create(
    pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument) {
  if (!runner::platform::cpuSamplingRuns())
    return nextCreate.get()(thread, attributes, routine, argument);
  // Freed by the new thread, or here when it does not start. A thread that
  // can't have it can't be sampled from its start either, but it still
  // starts: the sampler's next look finds it.
  auto* start = static_cast<SampledStart*>(std::malloc(sizeof(SampledStart)));
  if (start == nullptr) return nextCreate.get()(thread, attributes, routine, argument);
  *start = {routine, argument};
  const int result = nextCreate.get()(thread, attributes, runSampled, start);
  if (result != 0) std::free(start);
  return result;
}
