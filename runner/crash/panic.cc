#include "runner/crash/panic.h"

#include <utility>

#include "runner/trace/tracer.h"

namespace runner {

Panic::Panic(std::string text) : Panic(true, std::move(text)) {}

Panic::Panic(bool hasValue, std::string text) : hasValue_(hasValue), text_(std::move(text)) {
  // Skip the constructors' own frames, so the trace starts at the raiser.
  platform::captureStack(&stack_, 1);
  if (hasValue_) {
    trace::traceInstant("panic", {{"value", text_}});
  } else {
    trace::traceInstant("panic");
  }
}

Panic Panic::withoutValue() { return Panic(false, std::string()); }

void panic(std::string text) { throw Panic(std::move(text)); }

}  // namespace runner
