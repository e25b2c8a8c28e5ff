#include "runner/crash/panic_exit.h"

#include <cxxabi.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <typeinfo>

#include "runner/debugging/crash_ending.h"
#include "runner/debugging/stack_format.h"
#include "runner/platform/clock.h"
#include "runner/platform/thread_observer.h"
#include "runner/text/output.h"
#include "runner/trace/tracer.h"

namespace runner {

namespace {

void (*panicWrapUp)() = nullptr;
std::atomic<void (*)()> beforeReport{nullptr};
std::atomic<void (*)()> afterReport{nullptr};

void call(const std::atomic<void (*)()>& hook) {
  if (auto* fn = hook.load(std::memory_order_acquire)) fn();
}

// The process's end in the trace, stamped when the crash began.
void traceCrash(std::int64_t atNanos, std::string_view what) {
  trace::traceInstantAt(atNanos, "exit", {{"status", 2}, {"panic", what}});
}

// Where no wrap-up follows, the trace is completed after the report, so it
// still shows how the run ended; recording may block (a trace file nobody
// reads, a thread interrupted inside the tracer), so the report never
// waits for it, and the process ends without it past a bound.
struct TraceEnd {
  std::int64_t atNanos;
  std::string_view what;
};

void endTraceAfterReport(TraceEnd end) {
  if (!trace::tracing()) return;
  platform::runAfterCrashReport(
      [](void* context) {
        const auto* traceEnd = static_cast<const TraceEnd*>(context);
        traceCrash(traceEnd->atNanos, traceEnd->what);
        trace::stopTraceAt(traceEnd->atNanos, trace::TraceFileEnd::kClosed);
      },
      &end);
}

// `traceEnd` is null when the wrap-up has ended the trace already.
[[noreturn]] void reportPanic(const Panic& panic, const TraceEnd* traceEnd);

}  // namespace

void setPanicWrapUp(void (*wrapUp)()) { panicWrapUp = wrapUp; }

void setCrashReportHooks(void (*before)(), void (*complete)()) {
  beforeReport.store(before, std::memory_order_release);
  afterReport.store(complete, std::memory_order_release);
  platform::setCrashReportedHook(complete);
}

void endWithPanic(const Panic& panic) {
  traceCrash(platform::monotonicNanos(), panic.text());
  if (panicWrapUp != nullptr) panicWrapUp();
  reportPanic(panic, nullptr);
}

void crashWithPanic(const Panic& panic) {
  const TraceEnd traceEnd{platform::monotonicNanos(), panic.text()};
  reportPanic(panic, &traceEnd);
}

namespace {

// What the panicking code had printed, between marker lines, since the
// report of its failure on standard output leaves it out and it is often
// the first clue.
std::string printedSection(const Panic::PrintedBefore& printed) {
  if (!printed.known) return "";
  if (printed.totalBytes == 0) return printed.who + " printed nothing before the panic.\n\n";
  std::string section = "--- " + printed.who + " printed";
  if (printed.tail.size() < printed.totalBytes) {
    section += " " + std::to_string(printed.totalBytes) + " bytes before the panic; the last " +
               std::to_string(printed.tail.size()) + ":\n";
  } else {
    section += " before the panic:\n";
  }
  section += printed.tail;
  if (!printed.tail.ends_with('\n')) section += '\n';
  section += "--- end of what " + printed.who + " printed\n\n";
  return section;
}

// Makes this report the process's one crash report. One under way on
// another thread (a fatal signal, the time limit) ends the process
// instead, and this thread waits for that.
void claimTheEnding() {
  const std::int64_t giveUpAt = platform::monotonicNanos() + platform::kCrashReportNanos;
  if (platform::claimCrashEnding(giveUpAt) == platform::EndingClaim::kHeldByAnother) {
    platform::awaitCrashEnding();
  }
}

void reportPanic(const Panic& panic, const TraceEnd* traceEnd) {
  claimTheEnding();
  call(beforeReport);
  std::string report = "panic: " + panic.text();
  if (panic.recovered()) report += " [recovered]\n\tpanic: " + panic.text();
  report += "\n\n";
  report += printedSection(panic.printedBefore());
  // What the panic says goes out before the stack is symbolised, the one
  // step that can still fail for want of memory.
  writeErr(report);
  platform::writeStack(2, panic.stack());
  if (traceEnd != nullptr) endTraceAfterReport(*traceEnd);
  call(afterReport);
  ::_exit(2);
}

[[noreturn]] void onTerminate() {
  // A C++ exception that nothing caught: the runtime calls this from its
  // handler. Without one, std::terminate was called directly.
  if (std::current_exception() && abi::__cxa_current_exception_type() != nullptr) {
    crashWithPanic(Panic::fromCurrentException());
  }
  const std::string what = "terminate called without an active exception";
  const TraceEnd traceEnd{platform::monotonicNanos(), what};
  platform::StackTrace stack;
  platform::captureStack(&stack);
  claimTheEnding();
  call(beforeReport);
  writeErr("panic: " + what + "\n\n");
  platform::writeStack(2, stack);
  endTraceAfterReport(traceEnd);
  call(afterReport);
  ::_exit(2);
}

}  // namespace

void installTerminateHandler() { std::set_terminate(onTerminate); }

}  // namespace runner
