#ifndef RUNNER_CRASH_PANIC_H_
#define RUNNER_CRASH_PANIC_H_

// Panic, the failure that running code raises and that unwinds it.

#include <string>

#include "runner/platform/stack_trace.h"

namespace runner {

// A failure raised inside running code. It is thrown as a C++ exception so
// that it unwinds the calls in progress, and it deliberately does not derive
// from std::exception: code under test that catches std::exception must not
// swallow it. It carries the stack of the place that raised it, for the
// crash report.
class Panic {
 public:
  // A panic whose value is `text`.
  explicit Panic(std::string text);
  // A panic that carries no value.
  static Panic withoutValue();

  bool hasValue() const { return hasValue_; }
  // Set when the runner caught this panic once and raised it again; the
  // crash report then says so.
  bool recovered() const { return recovered_; }
  void markRecovered() { recovered_ = true; }
  const std::string& text() const { return text_; }
  const platform::StackTrace& stack() const { return stack_; }

 private:
  Panic(bool hasValue, std::string text);

  bool hasValue_;
  bool recovered_ = false;
  std::string text_;
  platform::StackTrace stack_;
};

// Raises a panic with `text` as its value.
[[noreturn]] void panic(std::string text);

}  // namespace runner

#endif  // RUNNER_CRASH_PANIC_H_
