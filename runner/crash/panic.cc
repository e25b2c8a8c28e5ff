#include "runner/crash/panic.h"

#include <exception>
#include <utility>

#include "runner/crash/exception_text.h"
#include "runner/crash/throw_site.h"
#include "runner/debugging/keep_frame.h"
#include "runner/trace/tracer.h"

namespace runner {

namespace {

// A tail cut in the middle of a line starts at the next line instead, when
// that loses no more than this.
constexpr std::size_t kMaxLineStartSearch = 256;

}  // namespace

// The constructors are never inlined, and each public way in keeps its
// frame, so that exactly two frames lie between the raiser and the capture.
__attribute__((noinline)) Panic::Panic(std::string text) : Panic(true, std::move(text)) {
  SHARDING_KEEP_FRAME();
}

__attribute__((noinline)) Panic::Panic(bool hasValue, std::string text)
    : hasValue_(hasValue), text_(std::move(text)) {
  // Skip the constructors' own frames, so the trace starts at the raiser.
  platform::captureStack(&stack_, 2);
  if (hasValue_) {
    trace::traceInstant("panic", {{"value", text_}});
  } else {
    trace::traceInstant("panic");
  }
}

__attribute__((noinline)) Panic Panic::withoutValue() {
  Panic panic(false, std::string());
  SHARDING_KEEP_FRAME();
  return panic;
}

Panic Panic::fromCurrentException() {
  const std::exception_ptr current = std::current_exception();
  Panic panic = [&] {
    try {
      std::rethrow_exception(current);
    } catch (const Panic& p) {
      return p;
    } catch (...) {
      return Panic(describeException(current));
    }
  }();
  if (platform::StackTrace thrownAt; findThrowSite(current, &thrownAt)) panic.setStack(thrownAt);
  return panic;
}

void Panic::setPrintedBefore(std::string_view who, std::string_view output) {
  printed_.known = true;
  printed_.who = who;
  printed_.totalBytes = output.size();
  if (output.size() > kPrintedTailBytes) {
    output.remove_prefix(output.size() - kPrintedTailBytes);
    const std::size_t lineEnd = output.substr(0, kMaxLineStartSearch).find('\n');
    if (lineEnd != std::string_view::npos && lineEnd + 1 < output.size()) {
      output.remove_prefix(lineEnd + 1);
    }
  }
  printed_.tail = output;
}

void panic(std::string text) { throw Panic(std::move(text)); }

}  // namespace runner
