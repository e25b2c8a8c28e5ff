// Fuzz target for the line that stands for a C++ exception in a crash
// report (describeException). The input builds a chain of exceptions, each
// thrown by std::throw_with_nested while the one below it is handled, and
// the line must be the documented one: each exception's type and what(),
// "; caused by " before the one it carries, a thrown number, string or
// other value at the bottom shown as such, and a chain longer than the
// report follows cut with "...".
//
// Input: the chain's length, then for each link from the outermost down
// the exception's kind and its what() text (any bytes; what() ends at the
// first NUL), then the value at the bottom.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "runner/crash/exception_text.h"
#include "runner/text/quote.h"

namespace fuzz {

// An exception of the program's own, with a what() of its own.
class Error : public std::exception {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// A thrown value that is not an exception.
struct Opaque {};

}  // namespace fuzz

namespace {

// How many exceptions a line names before it cuts the chain: the outermost
// and 16 below it.
constexpr std::size_t kNamed = 17;

struct Link {
  std::size_t kind;
  std::string text;
};

constexpr const char* kLinkTypes[] = {"std::runtime_error", "std::logic_error", "std::out_of_range",
                                      "std::invalid_argument", "fuzz::Error"};

[[noreturn]] void throwLink(const Link& link) {
  switch (link.kind) {
    case 0:
      std::throw_with_nested(std::runtime_error(link.text));
    case 1:
      std::throw_with_nested(std::logic_error(link.text));
    case 2:
      std::throw_with_nested(std::out_of_range(link.text));
    case 3:
      std::throw_with_nested(std::invalid_argument(link.text));
    default:
      std::throw_with_nested(fuzz::Error(link.text));
  }
}

// What a what() text shows of `text`: up to its first NUL.
std::string shown(const std::string& text) { return text.substr(0, text.find('\0')); }

std::string linkLine(const Link& link) {
  std::string line = kLinkTypes[link.kind];
  if (const std::string what = shown(link.text); !what.empty()) line += ": " + what;
  return line;
}

// The value at the bottom of the chain, and its line.
struct Bottom {
  void (*thrower)(const std::string& text, long long number);
  std::string line;
};

Bottom bottom(fuzz::Choices& in, std::string* text, long long* number) {
  *text = in.bytes(12);
  *number = static_cast<long long>(in.below(1u << 16)) - (1 << 15);
  const std::string n = std::to_string(*number);
  const std::string u = std::to_string(static_cast<unsigned>(*number & 0xffff));
  switch (in.below(9)) {
    case 0:
      return {[](const std::string&, long long v) { throw static_cast<int>(v); }, "int: " + n};
    case 1:
      return {[](const std::string&, long long v) { throw static_cast<unsigned>(v & 0xffff); },
              "unsigned int: " + u};
    case 2:
      return {[](const std::string&, long long v) { throw v; }, "long long: " + n};
    case 3:
      return {[](const std::string&, long long v) { throw static_cast<unsigned long>(v & 0xffff); },
              "unsigned long: " + u};
    case 4:
      return {[](const std::string&, long long v) { throw v % 2 == 0; },
              std::string("bool: ") + (*number % 2 == 0 ? "true" : "false")};
    case 5:
      return {[](const std::string& t, long long) { throw t.c_str(); },
              "const char*: " + runner::quote(shown(*text))};
    case 6:
      return {[](const std::string& t, long long) { throw t; },
              "std::string: " + runner::quote(*text)};
    case 7:
      return {[](const std::string&, long long) { throw fuzz::Opaque(); },
              "fuzz::Opaque (no text: not a std::exception)"};
    default:
      return {[](const std::string& t, long long) { throw std::runtime_error(t); },
              linkLine({0, *text})};
  }
}

void throwChain(const std::vector<Link>& links, std::size_t at, const Bottom& last,
                const std::string& text, long long number) {
  if (at == links.size()) {
    last.thrower(text, number);
    return;
  }
  try {
    throwChain(links, at + 1, last, text, number);
  } catch (...) {
    throwLink(links[at]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices in(data, size);
  std::vector<Link> links(in.below(kNamed + 4));
  for (Link& link : links) {
    link.kind = in.below(std::size(kLinkTypes));
    link.text = in.bytes(12);
  }
  std::string text;
  long long number = 0;
  const Bottom last = bottom(in, &text, &number);

  std::string want;
  const std::size_t named = std::min(links.size() + 1, kNamed);
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) want += "; caused by ";
    want += i < links.size() ? linkLine(links[i]) : last.line;
  }
  if (links.size() + 1 > kNamed) want += "; caused by ...";

  std::string got;
  try {
    throwChain(links, 0, last, text, number);
  } catch (...) {
    got = runner::describeException(std::current_exception());
  }
  if (got != want) {
    std::fprintf(stderr, "want: %s\ngot:  %s\n", runner::quote(want).c_str(),
                 runner::quote(got).c_str());
  }
  SHARDING_FUZZ_CHECK(got == want);
  return 0;
}
