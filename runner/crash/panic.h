#ifndef RUNNER_CRASH_PANIC_H_
#define RUNNER_CRASH_PANIC_H_

// Panic, the failure that running code raises and that unwinds it.

#include <cstddef>
#include <string>
#include <string_view>

#include "runner/debugging/stack_trace.h"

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
  // The exception being handled, as a panic: a Panic as it is, any other
  // C++ exception as a panic whose value is the exception's text
  // (exception_text.h). Its stack is the one recorded where the exception
  // was thrown (throw_site.h) when there is one.
  // REQUIRES: called inside a handler of a C++ exception.
  static Panic fromCurrentException();

  // What code had printed to standard output before it panicked, for the
  // crash report: whose output it was, its last kPrintedTailBytes bytes
  // (from the start of a line where one begins close enough) and its whole
  // size.
  static constexpr std::size_t kPrintedTailBytes = 4096;
  struct PrintedBefore {
    bool known = false;
    std::string who;
    std::string tail;
    std::size_t totalBytes = 0;
  };

  bool hasValue() const { return hasValue_; }
  // Set when the runner caught this panic once and raised it again; the
  // crash report then says so.
  bool recovered() const { return recovered_; }
  void markRecovered() { recovered_ = true; }
  const std::string& text() const { return text_; }
  const platform::StackTrace& stack() const { return stack_; }
  void setStack(const platform::StackTrace& stack) { stack_ = stack; }
  const PrintedBefore& printedBefore() const { return printed_; }
  void setPrintedBefore(std::string_view who, std::string_view output);
  void setPrintedBefore(const PrintedBefore& printed) { printed_ = printed; }

 private:
  Panic(bool hasValue, std::string text);

  bool hasValue_;
  bool recovered_ = false;
  std::string text_;
  platform::StackTrace stack_;
  PrintedBefore printed_;
};

// Raises a panic with `text` as its value.
[[noreturn]] void panic(std::string text);

}  // namespace runner

#endif  // RUNNER_CRASH_PANIC_H_
