#include "runner/text/unicode.h"

#include <utf8proc.h>

namespace runner {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

constexpr DecodedRune kInvalidRune{kReplacementChar, 1, false};

// Appends the low `digits` hex digits of value, most significant first.
void appendHex(char32_t value, int digits, std::string* out) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out->push_back(kLowerHex[(value >> shift) & 0xF]);
  }
}

bool isValidScalar(char32_t rune) { return rune <= 0x10FFFF && (rune < 0xD800 || rune > 0xDFFF); }

}  // namespace

DecodedRune decodeRune(std::string_view text, std::size_t pos) {
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byteAt(pos);
  if (lead < 0x80) return {lead, 1, true};

  // The allowed range of the second byte depends on the lead byte: that is
  // what rules out overlong forms (E0, F0), surrogates (ED) and values above
  // U+10FFFF (F4). Later bytes are plain continuation bytes.
  std::size_t size;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  char32_t rune;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    rune = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    rune = lead & 0x0F;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    rune = lead & 0x07;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return kInvalidRune;
  }
  if (text.size() - pos < size) return kInvalidRune;
  const unsigned char second = byteAt(pos + 1);
  if (second < secondLow || second > secondHigh) return kInvalidRune;
  rune = (rune << 6) | (second & 0x3F);
  for (std::size_t i = 2; i < size; ++i) {
    const unsigned char next = byteAt(pos + i);
    if (!isContinuation(next)) return kInvalidRune;
    rune = (rune << 6) | (next & 0x3F);
  }
  return {rune, size, true};
}

std::size_t utf8PrefixLength(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text.size();
  // Only a character that starts at most three bytes before the limit can
  // reach past it. A valid one starts at a lead byte, which no earlier
  // character can hold.
  for (std::size_t back = 1; back <= 3 && back <= maxBytes; ++back) {
    const std::size_t start = maxBytes - back;
    if (isContinuation(static_cast<unsigned char>(text[start]))) continue;
    const DecodedRune decoded = decodeRune(text, start);
    return decoded.valid && start + decoded.size > maxBytes ? start : maxBytes;
  }
  return maxBytes;
}

std::string toValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedRune decoded = decodeRune(text, pos);
    if (decoded.valid) {
      out.append(text.substr(pos, decoded.size));
    } else {
      appendUtf8(kReplacementChar, &out);
    }
    pos += decoded.size;
  }
  return out;
}

void appendUtf8(char32_t rune, std::string* out) {
  if (!isValidScalar(rune)) rune = kReplacementChar;
  const auto put = [out](char32_t bits) {
    out->push_back(static_cast<char>(static_cast<unsigned char>(bits)));
  };
  if (rune < 0x80) {
    put(rune);
  } else if (rune < 0x800) {
    put(0xC0 | (rune >> 6));
    put(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    put(0xE0 | (rune >> 12));
    put(0x80 | ((rune >> 6) & 0x3F));
    put(0x80 | (rune & 0x3F));
  } else {
    put(0xF0 | (rune >> 18));
    put(0x80 | ((rune >> 12) & 0x3F));
    put(0x80 | ((rune >> 6) & 0x3F));
    put(0x80 | (rune & 0x3F));
  }
}

bool isWhiteSpace(char32_t rune) {
  switch (rune) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

bool isPrintable(char32_t rune) {
  // utf8proc answers "unassigned" for values outside the code space, but a
  // char32_t above INT32_MAX would turn negative on the way in.
  if (rune > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

std::string_view trimWhiteSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const DecodedRune decoded = decodeRune(text, begin);
    if (!decoded.valid || !isWhiteSpace(decoded.rune)) break;
    begin += decoded.size;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // The last sequence starts at the nearest non-continuation byte within
    // four bytes of the end. It counts only if it decodes as one valid
    // sequence that ends exactly at `end`; stray continuation bytes do not.
    std::size_t start = end - 1;
    const std::size_t limit = end >= begin + 4 ? end - 4 : begin;
    while (start > limit && isContinuation(static_cast<unsigned char>(text[start]))) {
      --start;
    }
    const DecodedRune decoded = decodeRune(text.substr(0, end), start);
    if (!decoded.valid || start + decoded.size != end || !isWhiteSpace(decoded.rune)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

void appendRuneEscape(char32_t rune, std::string* out) {
  switch (rune) {
    case '\a':
      out->append("\\a");
      return;
    case '\b':
      out->append("\\b");
      return;
    case '\f':
      out->append("\\f");
      return;
    case '\n':
      out->append("\\n");
      return;
    case '\r':
      out->append("\\r");
      return;
    case '\t':
      out->append("\\t");
      return;
    case '\v':
      out->append("\\v");
      return;
    default:
      break;
  }
  if (rune < 0x20 || rune == 0x7F) {
    out->append("\\x");
    appendHex(rune, 2, out);
  } else if (!isValidScalar(rune)) {
    // Not a character at all; show what a decoder would have made of it.
    out->append("\\u");
    appendHex(kReplacementChar, 4, out);
  } else if (rune < 0x10000) {
    out->append("\\u");
    appendHex(rune, 4, out);
  } else {
    out->append("\\U");
    appendHex(rune, 8, out);
  }
}

}  // namespace runner
