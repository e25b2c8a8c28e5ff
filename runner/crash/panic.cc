#include "runner/crash/panic.h"

#include <utility>

namespace runner {

Panic::Panic(std::string text) : Panic(true, std::move(text)) {}

Panic::Panic(bool hasValue, std::string text) : hasValue_(hasValue), text_(std::move(text)) {
  // Skip the constructors' own frames, so the trace starts at the raiser.
  platform::captureStack(&stack_, 1);
}

Panic Panic::withoutValue() { return Panic(false, std::string()); }

void panic(std::string text) { throw Panic(std::move(text)); }

}  // namespace runner
