#ifndef RUNNER_PLATFORM_THREAD_START_H_
#define RUNNER_PLATFORM_THREAD_START_H_

// Starting the runner's own threads (the alarm, the output reader, the
// benchmark task, the crash reporter, profile recorders): each gets a stack
// sized for its work rather than whatever the stack limit says, an
// alternate signal stack so that its crash is reported like any other, and
// a name that stack dumps and debuggers show. A thread that can't be
// started says which one and why, as a value.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "runner/platform/config.h"
#include "runner/platform/signal_safe.h"

namespace runner::platform {

// What a thread is and what it needs.
struct ThreadSettings {
  // The thread's name in dumps and debuggers ("alarm", "output-reader");
  // the system keeps the first 15 bytes.
  std::string_view name;
  // The thread in words, for failure messages ("the output reader").
  std::string_view description;
  // The stack its work needs. Sanitizer builds multiply it (their
  // instrumentation takes room of its own); the pages are only committed
  // as they are touched.
  std::size_t stackBytes;
  // Keeps every signal blocked on the thread for its whole life, from its
  // first instruction on, instead of the starting thread's mask: for a
  // thread that must never be interrupted, such as the crash reporter.
  bool blocksAllSignals = false;
};

// Whether startThread started the calling thread: one of the runner's own,
// as opposed to the main thread and the threads of code under test.
// Async-signal-safe.
SHARDING_IN_SIGNAL_HANDLER bool onRunnersOwnThread();

// Room for calls into libdw and libunwind: the symboliser recurses through
// DWARF, and the dumping thread formats every thread's stack.
inline constexpr std::size_t kSymbolizingStack = std::size_t{2} << 20;
// Room for code under test, which may recurse deeply: what a main thread
// usually gets.
inline constexpr std::size_t kCodeUnderTestStack = std::size_t{8} << 20;
// A thread that only loops over system calls and short formatting.
inline constexpr std::size_t kSmallStack = std::size_t{256} << 10;

// A started thread, like std::thread without the exceptions.
class RunnerThread {
 public:
  RunnerThread() = default;
  // REQUIRES: joined or detached (as std::thread, a running thread left
  // joinable here ends the process).
  ~RunnerThread();
  RunnerThread(RunnerThread&& other) noexcept;
  // REQUIRES: this one is not joinable.
  RunnerThread& operator=(RunnerThread&& other) noexcept;
  RunnerThread(const RunnerThread&) = delete;
  RunnerThread& operator=(const RunnerThread&) = delete;

  bool joinable() const { return joinable_; }
  // Waits for the thread to end. REQUIRES: joinable, not the thread itself.
  void join();
  // Lets the thread run on unowned. REQUIRES: joinable.
  void detach();

 private:
  friend bool startThread(const ThreadSettings&, std::function<void()>, RunnerThread*,
                          std::string*);

  unsigned long handle_ = 0;  // the pthread_t
  bool joinable_ = false;
};

// Starts `body` on a new thread described by `settings` and stores it in
// *thread. The thread has its alternate signal stack and its name before
// `body` starts, and no signal reaches it before then; it then takes the
// starting thread's signal mask (unless `settings` blocks all signals), and
// releases the stack when it ends. An exception leaving
// `body` ends the process through std::terminate, as with std::thread. On
// failure returns false and sets *error to "cannot start DESCRIPTION: " and
// the system's reason ("cannot start the output reader: resource
// temporarily unavailable"); nothing is left running.
// REQUIRES: *thread is not joinable.
bool startThread(const ThreadSettings& settings, std::function<void()> body, RunnerThread* thread,
                 std::string* error);

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_THREAD_START_H_
