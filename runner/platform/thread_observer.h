#ifndef RUNNER_PLATFORM_THREAD_OBSERVER_H_
#define RUNNER_PLATFORM_THREAD_OBSERVER_H_

// Lets a layer above the platform watch the runner's own threads, which
// all start through startThread (runner/platform/thread_start.h), without
// the platform knowing who watches: the execution trace shows them this
// way.

#include <cstdint>
#include <string_view>

#include "runner/platform/config.h"

namespace runner::platform {

struct ThreadObserver {
  // On a thread that startThread started, first thing, with the thread's
  // name; the name stays alive until the thread ends.
  void (*started)(std::string_view name) = nullptr;
  // On the same thread, last thing when its body returns.
  void (*ending)(std::string_view name) = nullptr;
  // On the crash reporter's thread, once the crash report is written and
  // before the process ends; `signalName` is the fatal signal's ("SIGSEGV"),
  // `signalNanos` the moment it arrived, on the monotonic clock (clock.h).
  // Whatever it does, the process ends after the reporter's time-out.
  void (*crashReported)(std::string_view signalName, std::int64_t signalNanos) = nullptr;
};

// Installs `hook`, which a thread that startThread started calls first
// thing, with every signal still blocked: a CPU sampler arms the thread's
// timer there, so that it sees the thread from its first instruction on.
// Independent of the observer; any thread may be reading it meanwhile.
void setThreadStartingHook(void (*hook)());

// Installs `hook`, which the crash reporter's thread calls once the crash
// report is written and the observer has heard of it (crashReported): a
// profiler writes out what it recorded there. Independent of the observer.
void setCrashReportedHook(void (*hook)());

// Installs the observer; later threads report to it. Call it before the
// threads it should see start; any thread may be reading it meanwhile.
void setThreadObserver(const ThreadObserver& observer);

// For startThread and the crash reporter.
void notifyThreadStarting();
void notifyThreadStarted(std::string_view name);
void notifyThreadEnding(std::string_view name);
void notifyCrashReported(std::string_view signalName, std::int64_t signalNanos);

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_THREAD_OBSERVER_H_
