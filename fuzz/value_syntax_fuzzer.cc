// Fuzz target for the option value syntaxes. Two properties:
//  - a value printed the way messages print it reads back to itself, for
//    every integer, unsigned integer, duration (the most negative one
//    included) and benchmark time;
//  - any text is accepted or refused with its reason exactly as a second
//    reading of the grammar, written here with exact arithmetic, says:
//    a malformed text is a parse error, a well-formed integer beyond its
//    kind's range is out of range, and a benchmark time refuses with
//    "invalid count" or "invalid duration".
//
// Input: byte 0 even, the rest is the text; odd, the next 8 bytes are a
// value to print and read back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "runner/cli/option_table.h"
#include "runner/cli/option_values.h"
#include "runner/text/duration_format.h"

namespace {

using Wide = unsigned __int128;
// Far beyond any 64-bit value, and far from overflowing Wide.
constexpr Wide kSaturated = Wide{1} << 100;

Wide saturatingMulAdd(Wide value, unsigned base, unsigned digit) {
  if (value >= kSaturated) return kSaturated;
  const Wide next = value * base + digit;
  return next > kSaturated ? kSaturated : next;
}

constexpr Wide kInt64Magnitude = Wide{1} << 63;

// ---- Integers -------------------------------------------------------------

enum class Verdict { kOk, kMalformed, kOutOfRange };

struct IntReading {
  Verdict verdict = Verdict::kMalformed;
  bool negative = false;
  Wide magnitude = 0;
};

int digitIn(char c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'z') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') value = c - 'A' + 10;
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

// sign? ( "0x" | "0o" | "0b" | "0" )? digits, with single underscores
// between two digits or between the prefix and the first digit.
IntReading readInteger(std::string_view text, bool allowSign) {
  IntReading r;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    if (!allowSign) return r;
    r.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  bool prefixed = false;
  if (text.size() >= 2 && text[0] == '0') {
    prefixed = true;
    const char p = text[1];
    if (p == 'x' || p == 'X') {
      base = 16, text.remove_prefix(2);
    } else if (p == 'o' || p == 'O') {
      base = 8, text.remove_prefix(2);
    } else if (p == 'b' || p == 'B') {
      base = 2, text.remove_prefix(2);
    } else {
      base = 8, text.remove_prefix(1);
    }
  }
  bool previousIsDigitOrPrefix = prefixed;
  bool anyDigit = false;
  bool endsInUnderscore = false;
  for (char c : text) {
    if (c == '_') {
      if (!previousIsDigitOrPrefix) return r;
      previousIsDigitOrPrefix = false;
      endsInUnderscore = true;
      continue;
    }
    const int digit = digitIn(c, base);
    if (digit < 0) return r;
    r.magnitude = saturatingMulAdd(r.magnitude, base, static_cast<unsigned>(digit));
    anyDigit = true;
    previousIsDigitOrPrefix = true;
    endsInUnderscore = false;
  }
  if (!anyDigit || endsInUnderscore) return r;
  r.verdict = Verdict::kOk;
  return r;
}

Wide magnitudeOf(std::int64_t value) {
  return value < 0 ? Wide{0} - static_cast<Wide>(static_cast<__int128>(value))
                   : static_cast<Wide>(value);
}

// parseInt64 (withSign) or parseUint64 against the reading above.
void checkIntegerText(std::string_view text, bool withSign) {
  IntReading expected = readInteger(text, withSign);
  const Wide limit = !withSign           ? Wide{std::numeric_limits<std::uint64_t>::max()}
                     : expected.negative ? kInt64Magnitude
                                         : kInt64Magnitude - 1;
  if (expected.verdict == Verdict::kOk && expected.magnitude > limit) {
    expected.verdict = Verdict::kOutOfRange;
  }
  bool negative = false;
  Wide magnitude = 0;
  std::string reason;
  bool ok = false;
  if (withSign) {
    std::int64_t value = 0;
    ok = runner::parseInt64(text, &value, &reason);
    negative = value < 0;
    magnitude = magnitudeOf(value);
  } else {
    std::uint64_t value = 0;
    ok = runner::parseUint64(text, &value, &reason);
    magnitude = value;
  }
  switch (expected.verdict) {
    case Verdict::kOk:
      SHARDING_FUZZ_CHECK(ok && magnitude == expected.magnitude);
      SHARDING_FUZZ_CHECK(negative == (expected.negative && expected.magnitude != 0));
      break;
    case Verdict::kMalformed:
      SHARDING_FUZZ_CHECK(!ok && reason == "parse error");
      break;
    case Verdict::kOutOfRange:
      SHARDING_FUZZ_CHECK(!ok && reason == "value out of range");
      break;
  }
}

// ---- Durations ------------------------------------------------------------

struct DurationReading {
  bool wellFormed = false;
  bool negative = false;
  Wide magnitude = 0;  // exact, each term's fraction rounded down
  // Nanoseconds by which a reader may differ from the exact sum: a reader
  // may drop fraction digits worth less than a thousandth of a nanosecond,
  // which can lower a term by one.
  Wide slack = 0;
};

std::uint64_t unitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00B5s" || unit == "\u03BCs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// sign? ( "0" | ( digits? ( "." digits? )? unit )+ ), at least one digit in
// each number.
DurationReading readDuration(std::string_view text) {
  DurationReading r;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    r.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") {
    r.wellFormed = true;
    return r;
  }
  if (text.empty()) return r;
  std::size_t pos = 0;
  while (pos < text.size()) {
    Wide whole = 0;
    std::size_t digits = 0;
    for (; pos < text.size() && isDigit(text[pos]); ++pos, ++digits) {
      whole = saturatingMulAdd(whole, 10, static_cast<unsigned>(text[pos] - '0'));
    }
    std::string_view fraction;
    if (pos < text.size() && text[pos] == '.') {
      const std::size_t start = ++pos;
      while (pos < text.size() && isDigit(text[pos])) ++pos;
      fraction = text.substr(start, pos - start);
    }
    if (digits + fraction.size() == 0) return r;
    const std::size_t unitStart = pos;
    while (pos < text.size() && text[pos] != '.' && !isDigit(text[pos])) ++pos;
    const std::uint64_t unit = unitNanos(text.substr(unitStart, pos - unitStart));
    if (unit == 0) return r;
    // floor(0.fraction * unit), exactly: multiply the fraction's digits by
    // the unit from the last digit up; the carry out of the first digit is
    // the whole part of the product.
    Wide carry = 0;
    for (std::size_t i = fraction.size(); i-- > 0;) {
      carry = (static_cast<Wide>(fraction[i] - '0') * unit + carry) / 10;
    }
    if (whole > kSaturated / unit) {
      r.magnitude = kSaturated;
    } else {
      r.magnitude += whole * unit + carry;
      if (r.magnitude > kSaturated) r.magnitude = kSaturated;
    }
    if (fraction.size() > 18) ++r.slack;
  }
  r.wellFormed = true;
  return r;
}

// Whether a duration certainly fits in int64 nanoseconds, certainly does
// not, or lies so close to the limit that the slack leaves it open.
enum class Fit { kFits, kDoesNot, kUnsure };

Fit durationFits(const DurationReading& r) {
  const Wide limit = r.negative ? kInt64Magnitude : kInt64Magnitude - 1;
  if (r.magnitude <= limit) return Fit::kFits;
  if (r.magnitude - r.slack <= limit) return Fit::kUnsure;
  return Fit::kDoesNot;
}

bool closeTo(std::int64_t nanos, const DurationReading& r) {
  const Wide magnitude = magnitudeOf(nanos);
  if (nanos != 0 && (nanos < 0) != r.negative) return false;
  return magnitude <= r.magnitude && magnitude + r.slack >= r.magnitude;
}

void checkDurationText(std::string_view text) {
  const DurationReading expected = readDuration(text);
  std::chrono::nanoseconds value{0};
  std::string reason;
  const bool ok = runner::parseDuration(text, &value, &reason);
  if (!ok) SHARDING_FUZZ_CHECK(reason == "parse error");
  if (!expected.wellFormed) {
    SHARDING_FUZZ_CHECK(!ok);
    return;
  }
  switch (durationFits(expected)) {
    case Fit::kFits:
      SHARDING_FUZZ_CHECK(ok);
      break;
    case Fit::kDoesNot:
      SHARDING_FUZZ_CHECK(!ok);
      break;
    case Fit::kUnsure:
      break;
  }
  if (ok) SHARDING_FUZZ_CHECK(closeTo(value.count(), expected));
}

// "<sign?><decimal digits>x" with a count above 0, or a duration above 0.
void checkBenchTimeText(std::string_view text) {
  runner::BenchTime value;
  std::string reason;
  const bool ok = runner::parseBenchTime(text, &value, &reason);
  if (!text.empty() && text.back() == 'x') {
    const std::string_view count = text.substr(0, text.size() - 1);
    std::string_view digits = count;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    Wide magnitude = 0;
    bool wellFormed = !digits.empty();
    for (char c : digits) {
      if (!isDigit(c))
        wellFormed = false;
      else
        magnitude = saturatingMulAdd(magnitude, 10, static_cast<unsigned>(c - '0'));
    }
    const bool valid = wellFormed && !negative && magnitude > 0 && magnitude < kInt64Magnitude;
    if (valid) {
      SHARDING_FUZZ_CHECK(ok && value.isCount && Wide(value.count) == magnitude);
    } else {
      SHARDING_FUZZ_CHECK(!ok && reason == "invalid count");
    }
    return;
  }
  const DurationReading expected = readDuration(text);
  if (!ok) SHARDING_FUZZ_CHECK(reason == "invalid duration");
  // A negative sign or an exact zero can give nothing above 0.
  if (!expected.wellFormed || expected.negative || expected.magnitude == 0 ||
      durationFits(expected) == Fit::kDoesNot) {
    SHARDING_FUZZ_CHECK(!ok);
    return;
  }
  if (durationFits(expected) == Fit::kFits && expected.magnitude > expected.slack) {
    SHARDING_FUZZ_CHECK(ok);
  }
  if (ok) {
    SHARDING_FUZZ_CHECK(!value.isCount && value.duration.count() > 0);
    SHARDING_FUZZ_CHECK(closeTo(value.duration.count(), expected));
  }
}

void checkSwitchText(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  std::optional<bool> expected;
  for (std::string_view w : kTrue)
    if (text == w) expected = true;
  for (std::string_view w : kFalse)
    if (text == w) expected = false;
  bool value = false;
  std::string reason;
  const bool ok = runner::parseSwitch(text, &value, &reason);
  if (expected) {
    SHARDING_FUZZ_CHECK(ok && value == *expected);
  } else {
    SHARDING_FUZZ_CHECK(!ok && reason == "parse error");
  }
}

// ---- Printing and reading back --------------------------------------------

const runner::Option& optionNamed(std::string_view name) {
  const runner::Option* option = runner::findOption(name);
  SHARDING_FUZZ_CHECK(option != nullptr);
  return *option;
}

bool sameValue(const runner::BenchTime& a, const runner::BenchTime& b) {
  return a.isCount == b.isCount && a.count == b.count && a.duration == b.duration;
}
template <typename Value>
bool sameValue(const Value& a, const Value& b) {
  return a == b;
}

// Prints the option's value in `options`, reads the text back into a copy
// and checks that the copy prints the same and that the field is the same.
template <typename Field>
void checkReadsBack(std::string_view name, const runner::RunOptions& options, Field field) {
  const runner::Option& option = optionNamed(name);
  const std::string text = runner::optionValueText(option, options);
  runner::RunOptions copy;
  std::string reason;
  const bool ok = runner::setOptionValue(option, text, &copy, &reason);
  if (!ok) {
    std::fprintf(stderr, "-%.*s=%s: %s\n", static_cast<int>(option.name.size()), option.name.data(),
                 text.c_str(), reason.c_str());
  }
  SHARDING_FUZZ_CHECK(ok);
  SHARDING_FUZZ_CHECK(runner::optionValueText(option, copy) == text);
  SHARDING_FUZZ_CHECK(sameValue(options.*field, copy.*field));
}

void checkValue(std::uint64_t bits) {
  runner::RunOptions options;
  options.memprofilerate = static_cast<std::int64_t>(bits);
  checkReadsBack("test.memprofilerate", options, &runner::RunOptions::memprofilerate);
  options.count = bits;
  checkReadsBack("test.count", options, &runner::RunOptions::count);
  options.timeout = std::chrono::nanoseconds(static_cast<std::int64_t>(bits));
  checkReadsBack("test.timeout", options, &runner::RunOptions::timeout);
  // The compact form is also what the alarm prints; it must read back by
  // the duration syntax alone.
  std::chrono::nanoseconds back{0};
  std::string reason;
  SHARDING_FUZZ_CHECK(
      runner::parseDuration(runner::formatCompactDuration(options.timeout), &back, &reason) &&
      back == options.timeout);

  // A benchmark time is a count or a duration, both above 0.
  const auto positive = static_cast<std::int64_t>(bits >> 1);
  if (positive > 0) {
    options.benchtime = runner::BenchTime{true, positive, std::chrono::nanoseconds(0)};
    checkReadsBack("test.benchtime", options, &runner::RunOptions::benchtime);
    options.benchtime = runner::BenchTime{false, 0, std::chrono::nanoseconds(positive)};
    checkReadsBack("test.benchtime", options, &runner::RunOptions::benchtime);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, data + 1, size - 1 < 8 ? size - 1 : 8);
    checkValue(bits);
    return 0;
  }
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  checkSwitchText(text);
  checkIntegerText(text, true);
  checkIntegerText(text, false);
  checkDurationText(text);
  checkBenchTimeText(text);
  return 0;
}
