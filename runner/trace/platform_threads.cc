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

void threadStarted(std::string_view name) {
  if (name == internal::kWriterThreadName) return;
  setTraceThreadName(name);
  lifetime.emplace(name);
}

void threadEnding(std::string_view) { lifetime.reset(); }

void crashReported(std::string_view signalName) {
  traceInstant("exit", {{"status", 2}, {"signal", signalName}});
  stopTrace();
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
