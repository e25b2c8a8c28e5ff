#include "runner/text/quote.h"

#include "runner/text/unicode.h"

namespace runner {

std::string quote(std::string_view text) {
  static constexpr char kLowerHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const DecodedRune decoded = decodeRune(text, pos);
    if (!decoded.valid) {
      // Show the byte itself, so that a reader can tell a broken byte from a
      // genuine U+FFFD in the text.
      const auto byte = static_cast<unsigned char>(text[pos]);
      out.append("\\x");
      out.push_back(kLowerHex[byte >> 4]);
      out.push_back(kLowerHex[byte & 0xF]);
    } else if (decoded.rune == '"' || decoded.rune == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(decoded.rune));
    } else if (decoded.rune == ' ' || isPrintable(decoded.rune)) {
      out.append(text.substr(pos, decoded.size));
    } else {
      appendRuneEscape(decoded.rune, &out);
    }
    pos += decoded.size;
  }
  out.push_back('"');
  return out;
}

}  // namespace runner
