#ifndef RUNNER_RECORDERS_NEXT_DEFINITION_H_
#define RUNNER_RECORDERS_NEXT_DEFINITION_H_

// For the functions the runner's executables interpose (the wait hooks, the
// thread-start hook): the definition each one forwards to, the next one in
// symbol lookup after the executable's own, which is the C library's or a
// sanitizer's interceptor in front of it.

#include <atomic>

#include "runner/platform/config.h"

namespace runner::platform {

// The next definition of `name` (of `version`, when not null) after the
// executable's. A lookup that finds nothing leaves a hook nothing to
// forward to, which no caller could survive: the process ends, saying
// which function is missing. Takes no lock of the runner's on the way: it
// may be inside a lock's own hook.
void* findNextDefinition(const char* name, const char* version);

// One function's next definition, looked up once. The hooks look theirs up
// when the program is loaded (a constructor that calls find), because a
// lookup runs inside the dynamic loader and holds its lock: a fatal signal
// or SIGQUIT that came meanwhile would find the loader taken, and the
// report could not load the symboliser in time. Only a call made before
// that, from a constructor that runs first, looks its function up itself.
// A plain atomic rather than a function-local static: a static's guard may
// itself lock a mutex.
template <typename Function>
class NextDefinition {
 public:
  constexpr NextDefinition(const char* name, const char* version)
      : name_(name), version_(version) {}

  Function get() {
    Function function = function_.load(std::memory_order_acquire);
    if (function == nullptr) [[unlikely]]
      function = find();
    return function;
  }

  Function find() {
    const auto function = reinterpret_cast<Function>(findNextDefinition(name_, version_));
    function_.store(function, std::memory_order_release);
    return function;
  }

 private:
  const char* name_;
  const char* version_;
  std::atomic<Function> function_{nullptr};
};

}  // namespace runner::platform

#endif  // RUNNER_RECORDERS_NEXT_DEFINITION_H_
