#include "runner/trace/platform_threads.h"

#include <optional>
#include <string_view>

#include "runner/platform/thread_observer.h"
#include "runner/trace/tracer.h"

namespace runner::trace {

namespace {

// The thread's life as a span, the outermost of the thread's spans. The
// platform keeps the name alive while the thread runs.
thread_local std::optional<TraceSpan> lifetime;
// Whether `lifetime` was touched. The first touch registers its destructor,
// which is the thread's first allocation and costs it a malloc arena of its
// own: threads started while nothing is traced (the crash reporter, always)
// leave it alone. A span begun then would record nothing anyway.
thread_local bool hasLifetime = false;

void threadStarted(std::string_view name) {
  if (name == internal::kWriterThreadName) return;
  setTraceThreadName(name);
  if (!tracing()) return;
  lifetime.emplace(name);
  hasLifetime = true;
}

void threadEnding(std::string_view) {
  if (hasLifetime) lifetime.reset();
}

// Stamped with the fault's moment, which also ends the spans still open:
// the crashed example's ends there, not when the report is done. Takes no
// lock that the crashed thread, or any other, can hold.
void crashReported(std::string_view signalName, std::int64_t signalNanos) {
  stopTraceAfterCrash(signalNanos, signalName);
}

}  // namespace

void tracePlatformThreads() {
  platform::setThreadObserver({
      .started = threadStarted,
      .ending = threadEnding,
      .crashReported = crashReported,
  });
}

}  // namespace runner::trace
