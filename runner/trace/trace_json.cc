#include "runner/trace/trace_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "runner/text/unicode.h"

namespace runner::trace {

namespace {

// U+FFFD in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The escape for a byte below 0x20, a quote or a backslash; empty for a
// byte that stands for itself.
std::string_view escapeFor(unsigned char c, char (&scratch)[6]) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  if (c >= 0x20) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::memcpy(scratch, "\\u00", 4);
  scratch[4] = kHex[c >> 4];
  scratch[5] = kHex[c & 0xF];
  return {scratch, sizeof scratch};
}

// Bytes that stand for themselves inside a JSON string: printable ASCII
// but the quote and the backslash.
constexpr auto kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

}  // namespace

void FixedJson::rawCut(std::string_view text) {
  const std::size_t n = capacity_ - size_;
  std::memcpy(buffer_ + size_, text.data(), n);
  size_ += n;
  overflowed_ = true;
}

void FixedJson::real(double value) {
  if (!std::isfinite(value)) {
    raw("null");
    return;
  }
  char digits[32];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  raw({digits, static_cast<std::size_t>(end - digits)});
}

void FixedJson::micros(std::int64_t nanos) {
  // Written backwards from the last decimal: cheaper than two conversions,
  // and every event has a timestamp.
  char digits[32];
  char* p = digits + sizeof digits;
  auto value = static_cast<std::uint64_t>(nanos);
  for (int i = 0; i < 3; ++i) {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  *--p = '.';
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  raw({p, static_cast<std::size_t>(digits + sizeof digits - p)});
}

void FixedJson::string(std::string_view text, std::size_t maxBytes) {
  raw("\"");
  std::size_t written = 0;
  std::size_t pos = 0;
  char scratch[6];
  while (pos < text.size()) {
    // Plain characters go out as one run: names are mostly plain.
    const std::size_t limit = pos + std::min(text.size() - pos, maxBytes - written);
    std::size_t run = pos;
    while (run < limit && kPlainBytes[static_cast<unsigned char>(text[run])]) ++run;
    if (run > pos) {
      raw(text.substr(pos, run - pos));
      written += run - pos;
      pos = run;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[pos]);
    std::string_view piece;
    std::size_t consumed = 1;
    if (c < 0x80) {
      piece = escapeFor(c, scratch);
      if (piece.empty()) piece = text.substr(pos, 1);
    } else {
      const DecodedRune decoded = decodeRune(text, pos);
      consumed = decoded.size;
      piece = decoded.valid ? text.substr(pos, decoded.size) : kReplacement;
    }
    if (written + piece.size() > maxBytes) break;
    raw(piece);
    written += piece.size();
    pos += consumed;
  }
  raw("\"");
}

}  // namespace runner::trace
