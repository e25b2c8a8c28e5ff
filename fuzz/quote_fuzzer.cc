// Fuzz target for the two ways the runner makes arbitrary bytes printable:
// the %q form of a text and the rewrite of a pattern element. Both must
// give valid UTF-8 in which every character prints, and reading the escapes
// back must give the input: exactly for %q; for the rewrite, the input with
// white space as '_' and each invalid byte as U+FFFD.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/text_reference.h"
#include "runner/match/element_matcher.h"
#include "runner/text/quote.h"

namespace {

void checkQuote(std::string_view input) {
  const std::string quoted = runner::quote(input);
  SHARDING_FUZZ_CHECK(fuzz::isValidUtf8(quoted));
  const fuzz::Decoded decoded = fuzz::decodeQuoted(quoted);
  if (!decoded.ok) std::fprintf(stderr, "%s: %s\n", quoted.c_str(), decoded.error.c_str());
  SHARDING_FUZZ_CHECK(decoded.ok);
  SHARDING_FUZZ_CHECK(decoded.text == input);
  // A byte shown as \xNN must be one that starts no valid character:
  // anything else prints as it is or as a character escape.
  for (std::size_t offset : decoded.rawBytes) {
    SHARDING_FUZZ_CHECK(!fuzz::readUtf8(input, offset).valid);
  }
}

// What the rewrite keeps of the input, once its escapes are read back.
std::string expectedRewrite(std::string_view piece) {
  std::string out;
  for (std::size_t pos = 0; pos < piece.size();) {
    const fuzz::Utf8Char c = fuzz::readUtf8(piece, pos);
    if (!c.valid) {
      fuzz::appendUtf8(0xFFFD, &out);
    } else if (fuzz::isWhiteSpaceRune(c.rune)) {
      out.push_back('_');
    } else {
      out.append(piece.substr(pos, c.size));
    }
    pos += c.size;
  }
  return out;
}

void checkRewrite(std::string_view input) {
  const std::string rewritten = runner::rewritePatternElement(input);
  SHARDING_FUZZ_CHECK(fuzz::isValidUtf8(rewritten));
  // The rewrite leaves a backslash as it is, so the output can only be read
  // back piece by piece. It works character by character and a backslash
  // is never part of another character, so the rewrite of the whole is the
  // rewrites of the pieces between backslashes, each followed by one.
  std::string joined;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = input.find('\\', start);
    const std::size_t length =
        slash == std::string_view::npos ? std::string_view::npos : slash - start;
    const std::string_view piece = input.substr(start, length);
    const std::string pieceRewritten = runner::rewritePatternElement(piece);
    const fuzz::Decoded decoded = fuzz::decodeRewritten(pieceRewritten);
    if (!decoded.ok) {
      std::fprintf(stderr, "%s: %s\n", pieceRewritten.c_str(), decoded.error.c_str());
    }
    SHARDING_FUZZ_CHECK(decoded.ok);
    SHARDING_FUZZ_CHECK(decoded.text == expectedRewrite(piece));
    joined += pieceRewritten;
    if (slash == std::string_view::npos) break;
    joined += '\\';
    start = slash + 1;
  }
  SHARDING_FUZZ_CHECK(joined == rewritten);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkQuote(input);
  checkRewrite(input);
  return 0;
}
