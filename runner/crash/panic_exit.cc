#include "runner/crash/panic_exit.h"

#include <cxxabi.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <typeinfo>

#include "runner/platform/stack_format.h"
#include "runner/text/output.h"
#include "runner/trace/tracer.h"

namespace runner {

namespace {

void (*panicWrapUp)() = nullptr;

// The process's end in the trace. Where no wrap-up follows, the trace is
// completed here, so it still shows how the run ended.
void traceCrash(std::string_view what) {
  trace::traceInstant("exit", {{"status", 2}, {"panic", what}});
}

[[noreturn]] void reportPanic(const Panic& panic);

}  // namespace

void setPanicWrapUp(void (*wrapUp)()) { panicWrapUp = wrapUp; }

void endWithPanic(const Panic& panic) {
  traceCrash(panic.text());
  if (panicWrapUp != nullptr) panicWrapUp();
  reportPanic(panic);
}

void crashWithPanic(const Panic& panic) {
  traceCrash(panic.text());
  trace::stopTrace();
  reportPanic(panic);
}

namespace {

void reportPanic(const Panic& panic) {
  std::string report = "panic: " + panic.text();
  if (panic.recovered()) report += " [recovered]\n\tpanic: " + panic.text();
  report += "\n\n";
  report += platform::formatStack(panic.stack());
  writeErr(report);
  ::_exit(2);
}

[[noreturn]] void onTerminate() {
  std::string what = "unhandled exception";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const Panic& p) {
      crashWithPanic(p);
    } catch (const std::exception& e) {
      what += ": ";
      what += e.what();
    } catch (...) {
    }
  }
  traceCrash(what);
  trace::stopTrace();
  platform::StackTrace stack;
  platform::captureStack(&stack);
  writeErr("panic: " + what + "\n\n" + platform::formatStack(stack));
  ::_exit(2);
}

}  // namespace

void installTerminateHandler() { std::set_terminate(onTerminate); }

}  // namespace runner
