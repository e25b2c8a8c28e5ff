#ifndef RUNNER_TRACE_TRACE_JSON_H_
#define RUNNER_TRACE_TRACE_JSON_H_

// The pieces of JSON that trace events are made of, written into a fixed
// buffer: the tracer formats events on the recording thread's stack, with
// no allocation, because events are also recorded while the benchmark
// phase counts allocations.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace runner::trace {

// Text written into caller-provided storage. Whatever does not fit is cut
// off and overflowed() says so; callers size the storage for the longest
// output they build, so a cut is a bug, not a case to handle.
class FixedJson {
 public:
  FixedJson(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  FixedJson(const FixedJson&) = delete;
  FixedJson& operator=(const FixedJson&) = delete;

  // Appends `text` as it is. Inline, so that the many short literals of
  // an event become plain stores.
  void raw(std::string_view text) {
    if (text.size() > capacity_ - size_) [[unlikely]] {
      rawCut(text);
      return;
    }
    std::memcpy(buffer_ + size_, text.data(), text.size());
    size_ += text.size();
  }
  // Appends `value` in decimal.
  void integer(std::int64_t value) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    raw({digits, static_cast<std::size_t>(end - digits)});
  }
  // Appends a real number in the shortest form that reads back as the
  // same value; JSON has no infinities or NaN, so those are written null.
  void real(double value);
  // Appends a duration in nanoseconds as microseconds with three decimals
  // ("12.345"), the unit of trace timestamps. REQUIRES: nanos >= 0.
  void micros(std::int64_t nanos);
  // Appends `text` as a JSON string, quotes included. Any bytes are
  // accepted: quotes, backslashes and control characters are escaped, and
  // each byte that does not start valid UTF-8 becomes U+FFFD, so the
  // output is valid JSON in valid UTF-8 whatever `text` holds. The escaped
  // contents stop, at a character boundary, before exceeding `maxBytes`.
  void string(std::string_view text, std::size_t maxBytes);

  std::string_view view() const { return {buffer_, size_}; }
  // The bytes that still fit.
  std::size_t room() const { return capacity_ - size_; }
  bool overflowed() const { return overflowed_; }
  // Starts over, empty, in other storage.
  void reset(char* buffer, std::size_t capacity) {
    buffer_ = buffer;
    capacity_ = capacity;
    size_ = 0;
    overflowed_ = false;
  }

 private:
  void rawCut(std::string_view text);

  char* buffer_;
  std::size_t capacity_;
  std::size_t size_ = 0;
  bool overflowed_ = false;
};

}  // namespace runner::trace

#endif  // RUNNER_TRACE_TRACE_JSON_H_
