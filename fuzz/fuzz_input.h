// Reading a fuzz input as a stream of choices, for the targets that build a
// structured value (a type, a chain of exceptions) from it. Past the input's
// end every choice is the first one, so any input builds something finite.

#ifndef FUZZ_FUZZ_INPUT_H_
#define FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // A number below `count`.
  std::size_t below(std::size_t count) { return count == 0 ? 0 : next() % count; }
  // Any 64 bits: the next eight bytes, the first one highest.
  std::uint64_t uint64() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | next();
    return value;
  }
  // Up to `longest` bytes of the input as they are.
  std::string bytes(std::size_t longest) {
    const std::size_t length = below(longest + 1);
    std::string text;
    for (std::size_t i = 0; i < length && at_ < size_; ++i) text += static_cast<char>(next());
    return text;
  }

 private:
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace fuzz

#endif  // FUZZ_FUZZ_INPUT_H_
