#include "runner/cli/option_values.h"

#include <array>
#include <limits>

namespace runner {
namespace {

constexpr char kParseError[] = "parse error";
constexpr char kOutOfRange[] = "value out of range";

constexpr std::uint64_t kInt64Magnitude = std::uint64_t{1} << 63;  // |INT64_MIN|

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The value of c as a digit of any base up to 36, or 36 for a non-digit.
unsigned digitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 10;
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A') + 10;
  return 36;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

enum class IntStatus { kOk, kMalformed, kTooLarge };

// An unsigned number with an optional base prefix and digit-separating
// underscores. The whole text is checked for shape before a range error is
// given, so a malformed text always reads as malformed.
IntStatus parseUnsignedMagnitude(std::string_view text, std::uint64_t* value) {
  if (text.empty()) return IntStatus::kMalformed;
  unsigned base = 10;
  std::string_view digits = text;
  bool afterPrefix = false;
  if (text.size() >= 2 && text[0] == '0') {
    afterPrefix = true;
    switch (lowerAscii(text[1])) {
      case 'x':
        base = 16;
        digits.remove_prefix(2);
        break;
      case 'o':
        base = 8;
        digits.remove_prefix(2);
        break;
      case 'b':
        base = 2;
        digits.remove_prefix(2);
        break;
      default:
        base = 8;
        digits.remove_prefix(1);
        break;  // 010 is eight
    }
  }
  // An underscore needs a digit or the prefix before it and a digit after.
  enum class Last { kNothing, kPrefixOrDigit, kUnderscore };
  Last last = afterPrefix ? Last::kPrefixOrDigit : Last::kNothing;
  bool anyDigit = false;
  bool tooLarge = false;
  std::uint64_t result = 0;
  const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : digits) {
    if (c == '_') {
      if (last != Last::kPrefixOrDigit) return IntStatus::kMalformed;
      last = Last::kUnderscore;
      continue;
    }
    const unsigned digit = digitValue(c);
    if (digit >= base) return IntStatus::kMalformed;
    last = Last::kPrefixOrDigit;
    anyDigit = true;
    if (tooLarge) continue;
    if (result > (kMax - digit) / base) {
      tooLarge = true;
      continue;
    }
    result = result * base + digit;
  }
  if (!anyDigit || last == Last::kUnderscore) return IntStatus::kMalformed;
  if (tooLarge) return IntStatus::kTooLarge;
  *value = result;
  return IntStatus::kOk;
}

struct DurationUnit {
  std::string_view name;
  std::uint64_t nanos;
};

constexpr std::array<DurationUnit, 8> kDurationUnits{{
    {"ns", 1},
    {"us", 1'000},
    {"\u00B5s", 1'000},  // micro sign
    {"\u03BCs", 1'000},  // Greek small letter mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};

// Fraction digits past this many are dropped: even for hours they are worth
// less than a thousandth of a nanosecond, and 10^18 still fits the arithmetic.
constexpr int kMaxFractionDigits = 18;

bool parseDurationNanos(std::string_view text, std::int64_t* out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") {
    *out = 0;
    return true;
  }
  if (text.empty()) return false;

  // 128 bits hold any whole part below 2^64 times the largest unit, so each
  // step can be done exactly and checked against the limit afterwards.
  using Wide = unsigned __int128;
  const Wide limit = negative ? kInt64Magnitude : kInt64Magnitude - 1;
  Wide total = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!(text[pos] == '.' || isDecimalDigit(text[pos]))) return false;

    std::uint64_t whole = 0;
    const std::size_t wholeStart = pos;
    for (; pos < text.size() && isDecimalDigit(text[pos]); ++pos) {
      // Anything past 2^63 overflows even in nanoseconds; leading zeros are
      // harmless however many there are.
      const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
      if (whole > (kInt64Magnitude - digit) / 10) return false;
      whole = whole * 10 + digit;
    }
    bool anyDigit = pos > wholeStart;

    std::uint64_t fraction = 0;
    std::uint64_t scale = 1;
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      int kept = 0;
      for (; pos < text.size() && isDecimalDigit(text[pos]); ++pos) {
        anyDigit = true;
        if (kept == kMaxFractionDigits) continue;
        fraction = fraction * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        scale *= 10;
        ++kept;
      }
    }
    if (!anyDigit) return false;  // "." or ".s"

    const std::size_t unitStart = pos;
    while (pos < text.size() && text[pos] != '.' && !isDecimalDigit(text[pos])) {
      ++pos;
    }
    const std::string_view unitName = text.substr(unitStart, pos - unitStart);
    std::uint64_t unit = 0;
    for (const DurationUnit& candidate : kDurationUnits) {
      if (candidate.name == unitName) unit = candidate.nanos;
    }
    if (unit == 0) return false;  // missing or unknown unit

    // The fraction's share is rounded down to whole nanoseconds.
    total += Wide{whole} * unit + Wide{fraction} * unit / scale;
    if (total > limit) return false;
  }
  const auto magnitude = static_cast<std::uint64_t>(total);
  *out =
      negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
  return true;
}

// "<optional sign><decimal digits>", nothing else.
bool parseDecimalInt64(std::string_view text, std::int64_t* out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  const std::uint64_t limit = negative ? kInt64Magnitude : kInt64Magnitude - 1;
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (!isDecimalDigit(c)) return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  *out =
      negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
  return true;
}

}  // namespace

bool parseSwitch(std::string_view text, bool* out, std::string* reason) {
  static constexpr std::string_view kTrueWords[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalseWords[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (std::string_view word : kTrueWords) {
    if (text == word) {
      *out = true;
      return true;
    }
  }
  for (std::string_view word : kFalseWords) {
    if (text == word) {
      *out = false;
      return true;
    }
  }
  *reason = kParseError;
  return false;
}

namespace {

// The digits (and base prefix) of an integer, with the reason when they are
// malformed or beyond 64 bits.
bool readMagnitude(std::string_view text, std::uint64_t* magnitude, std::string* reason) {
  switch (parseUnsignedMagnitude(text, magnitude)) {
    case IntStatus::kMalformed:
      *reason = kParseError;
      return false;
    case IntStatus::kTooLarge:
      *reason = kOutOfRange;
      return false;
    case IntStatus::kOk:
      break;
  }
  return true;
}

}  // namespace

bool parseInt64(std::string_view text, std::int64_t* out, std::string* reason) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  if (!readMagnitude(text, &magnitude, reason)) return false;
  if (magnitude > (negative ? kInt64Magnitude : kInt64Magnitude - 1)) {
    *reason = kOutOfRange;
    return false;
  }
  *out =
      negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
  return true;
}

bool parseUint64(std::string_view text, std::uint64_t* out, std::string* reason) {
  std::uint64_t value = 0;
  if (!readMagnitude(text, &value, reason)) return false;
  *out = value;
  return true;
}

bool parseDuration(std::string_view text, std::chrono::nanoseconds* out, std::string* reason) {
  std::int64_t nanos = 0;
  if (!parseDurationNanos(text, &nanos)) {
    *reason = kParseError;
    return false;
  }
  *out = std::chrono::nanoseconds(nanos);
  return true;
}

bool parseBenchTime(std::string_view text, BenchTime* out, std::string* reason) {
  BenchTime result;
  if (!text.empty() && text.back() == 'x') {
    std::int64_t count = 0;
    if (!parseDecimalInt64(text.substr(0, text.size() - 1), &count) || count <= 0) {
      *reason = "invalid count";
      return false;
    }
    result.isCount = true;
    result.count = count;
    result.duration = std::chrono::nanoseconds(0);
  } else {
    std::int64_t nanos = 0;
    if (!parseDurationNanos(text, &nanos) || nanos <= 0) {
      *reason = "invalid duration";
      return false;
    }
    result.duration = std::chrono::nanoseconds(nanos);
  }
  *out = result;
  return true;
}

}  // namespace runner
