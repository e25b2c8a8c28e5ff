#include "runner/crash/panic_exit.h"

#include <cxxabi.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <typeinfo>

#include "runner/platform/stack_format.h"
#include "runner/text/output.h"

namespace runner {

namespace {
void (*panicWrapUp)() = nullptr;
}  // namespace

void setPanicWrapUp(void (*wrapUp)()) { panicWrapUp = wrapUp; }

void endWithPanic(const Panic& panic) {
  if (panicWrapUp != nullptr) panicWrapUp();
  crashWithPanic(panic);
}

void crashWithPanic(const Panic& panic) {
  std::string report = "panic: " + panic.text();
  if (panic.recovered()) report += " [recovered]\n\tpanic: " + panic.text();
  report += "\n\n";
  report += platform::formatStack(panic.stack());
  writeErr(report);
  ::_exit(2);
}

namespace {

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
  platform::StackTrace trace;
  platform::captureStack(&trace);
  writeErr("panic: " + what + "\n\n" + platform::formatStack(trace));
  ::_exit(2);
}

}  // namespace

void installTerminateHandler() { std::set_terminate(onTerminate); }

}  // namespace runner
