/*
 * Reads and writes UTF-8, sorts characters into classes, and turns escaped text back into the
 * bytes it stands for. readUtf8 is the base: the validity check, the replacement and the escape
 * reader all step through text by the size it returns. decodeQuoted and decodeRewritten share one
 * escape reader, and a flag selects what each form may contain. That reader is strict in both
 * directions, refusing characters that should have been escaped and escapes that were not needed.
 */
#include "fuzz/text_reference.h"

#include <utf8proc.h>

namespace fuzz {

// `pos` must be below text.size(). An invalid character has size 1, so a caller that adds the size
// moves on by one byte and tries again there: a three-byte character cut after two bytes counts as
// two invalid ones.
Utf8Char readUtf8(std::string_view text, std::size_t pos) {
  constexpr Utf8Char kInvalid{0, 1, false};
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t size = 0;
  char32_t rune = 0;
  char32_t least = 0;  // the smallest value that needs this many bytes
  // The leading one bits of the first byte give the length. A continuation byte in first place, or
  // 0xF8 and above, fits no pattern and is invalid.
  if ((lead & 0xE0) == 0xC0) {
    size = 2, rune = lead & 0x1Fu, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3, rune = lead & 0x0Fu, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4, rune = lead & 0x07u, least = 0x10000;
  } else {
    return kInvalid;
  }
  if (text.size() - pos < size) return kInvalid;
  for (std::size_t i = 1; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if ((byte & 0xC0) != 0x80) return kInvalid;
    // Each further byte adds six bits. For E2 82 AC: 0x02, then 0x82, then 0x20AC.
    rune = (rune << 6) | (byte & 0x3Fu);
  }
  // Refuses overlong forms, such as C0 80 for 0, values beyond Unicode's range, and surrogates,
  // which UTF-8 may not carry.
  if (rune < least || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return kInvalid;
  return {rune, size, true};
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = readUtf8(text, pos);
    if (!c.valid) return false;
    pos += c.size;
  }
  return true;
}

// Puts one U+FFFD for each invalid byte, not one for a run of them.
std::string replaceInvalidUtf8(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = readUtf8(text, pos);
    if (c.valid) {
      out.append(text.substr(pos, c.size));
    } else {
      appendUtf8(0xFFFD, &out);
    }
    pos += c.size;
  }
  return out;
}

// Does not check the rune: a surrogate would be written as three bytes that readUtf8 refuses, so
// callers must pass a valid character.
void appendUtf8(char32_t rune, std::string* out) {
  if (rune < 0x80) {
    out->push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    // U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    out->push_back(static_cast<char>(0xC0 | (rune >> 6)));
    out->push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else if (rune < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (rune >> 12)));
    out->push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (rune >> 18)));
    out->push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  }
}

// The ordinary space is a separator and so counts as not printing; decodeEscapes tests for it
// separately.
bool isPrintableRune(char32_t rune) {
  if (rune > 0x10FFFF) return false;
  // The category's first letter says the class: L, M, N, P, S print; C
  // (control, format, unassigned...) and Z (separators) do not.
  const char* name = utf8proc_category_string(static_cast<utf8proc_int32_t>(rune));
  switch (name[0]) {
    case 'L':
    case 'M':
    case 'N':
    case 'P':
    case 'S':
      return true;
    default:
      return false;
  }
}

bool isWhiteSpaceRune(char32_t rune) {
  switch (rune) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The run of typographic spaces; U+200B, just after it, is not included.
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case too: the runner writes lower-case hex
}

// Returns a new Decoded, so text read before the error is dropped.
Decoded failure(std::string what, std::size_t pos) {
  Decoded d;
  d.error = what + " at offset " + std::to_string(pos);
  return d;
}

Decoded decodeEscapes(std::string_view text, bool quoted) {
  Decoded out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    // decodeQuoted has taken off the outer quotes, so a bare one here would have ended the text
    // early.
    if (c == '"' && quoted) return failure("unescaped quote", pos);
    if (c != '\\') {
      const Utf8Char literal = readUtf8(text, pos);
      if (!literal.valid) return failure("invalid UTF-8", pos);
      // A plain space is accepted in the quoted form alone.
      if (!(isPrintableRune(literal.rune) || (quoted && literal.rune == ' '))) {
        return failure("character that does not print", pos);
      }
      out.text.append(text.substr(pos, literal.size));
      pos += literal.size;
      continue;
    }
    if (pos + 1 == text.size()) return failure("backslash at the end", pos);
    const char kind = text[pos + 1];
    std::size_t digits = 0;
    char32_t simple = 0;
    switch (kind) {
      case '"':
      case '\\':
        // checkRewrite cuts its input at backslashes before it calls the rewrite, so an escaped
        // one is not expected in a piece.
        if (!quoted) return failure("escape the rewrite does not write", pos);
        simple = static_cast<char32_t>(kind);
        break;
      case 'a':
        simple = 0x07;
        break;
      case 'b':
        simple = 0x08;
        break;
      case 'f':
        simple = 0x0C;
        break;
      case 'n':
        simple = 0x0A;
        break;
      case 'r':
        simple = 0x0D;
        break;
      case 't':
        simple = 0x09;
        break;
      case 'v':
        simple = 0x0B;
        break;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        return failure("unknown escape", pos);
    }
    // No digits means a one-letter escape, whose character is already in `simple`.
    if (digits == 0) {
      out.text.push_back(static_cast<char>(simple));
      pos += 2;
      continue;
    }
    // A character follows the backslash, as tested above, so pos + 2 is at most the size and the
    // subtraction cannot wrap.
    if (text.size() - pos - 2 < digits) return failure("escape cut short", pos);
    char32_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const int digit = hexValue(text[pos + 2 + i]);
      if (digit < 0) return failure("not a lower-case hex digit", pos);
      value = value * 16 + static_cast<char32_t>(digit);
    }
    // From 0x80 up, \x stands for a raw byte, not a character. Below that, byte and character are
    // the same, and the checks of the other branch apply.
    if (kind == 'x' && value >= 0x80) {
      if (!quoted) return failure("raw byte in a rewritten element", pos);
      // Noted before the byte is added, so it is the byte's own offset in the decoded text.
      // checkQuote uses it as an offset into the input.
      out.rawBytes.push_back(out.text.size());
      out.text.push_back(static_cast<char>(value));
    } else {
      if (kind == 'u' && value < 0x80) return failure("\\u for an ASCII character", pos);
      if (kind == 'U' && (value < 0x10000 || value > 0x10FFFF)) {
        return failure("\\U outside U+10000..U+10FFFF", pos);
      }
      if (value >= 0xD800 && value <= 0xDFFF) return failure("escaped surrogate", pos);
      // \x41 is refused, since A prints as itself. The space needs its own test because
      // isPrintableRune says no to it.
      if (isPrintableRune(value) || value == ' ') return failure("escape for a printable", pos);
      appendUtf8(value, &out.text);
    }
    pos += 2 + digits;
  }
  out.ok = true;
  return out;
}

}  // namespace

Decoded decodeQuoted(std::string_view quoted) {
  // The size test comes first: it keeps front() off an empty view and refuses a lone quote, which
  // is both first and last.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
    return failure("not in double quotes", 0);
  }
  // Offsets in errors from here count from just after the opening quote.
  return decodeEscapes(quoted.substr(1, quoted.size() - 2), true);
}

Decoded decodeRewritten(std::string_view rewritten) { return decodeEscapes(rewritten, false); }

}  // namespace fuzz
