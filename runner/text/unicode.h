#ifndef RUNNER_TEXT_UNICODE_H_
#define RUNNER_TEXT_UNICODE_H_

// The Unicode the runner needs: strict UTF-8 decoding and encoding, white
// space, printable characters and escapes.

#include <cstddef>
#include <string>
#include <string_view>

namespace runner {

// Stands in for every byte that does not start a valid UTF-8 sequence.
inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoded character. An invalid byte decodes as {U+FFFD, 1, false}, so a
// scan always advances and a genuine U+FFFD in the text stays distinguishable.
struct DecodedRune {
  char32_t rune;
  std::size_t size;
  bool valid;
};

// Strict UTF-8: no overlong forms, no surrogates (U+D800..U+DFFF), nothing
// above U+10FFFF.
// REQUIRES: pos < text.size()
DecodedRune decodeRune(std::string_view text, std::size_t pos);

// The length of the longest prefix of `text` that is at most `maxBytes`
// long and does not end inside a valid character. Bytes that are not valid
// UTF-8 count as characters of one byte, as decodeRune reads them.
std::size_t utf8PrefixLength(std::string_view text, std::size_t maxBytes);

// `text` with every byte that does not start a valid UTF-8 sequence
// replaced by U+FFFD: valid UTF-8 whatever `text` holds, and `text` itself
// when it is valid.
std::string toValidUtf8(std::string_view text);

// Appends the UTF-8 form of rune. Surrogates and values above U+10FFFF are
// written as U+FFFD.
void appendUtf8(char32_t rune, std::string* out);

// The Unicode White_Space list: \t \n \v \f \r, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isWhiteSpace(char32_t rune);

// Letters, marks, numbers, punctuation and symbols by their Unicode general
// category. Not the space, nor any other separator.
bool isPrintable(char32_t rune);

// Drops white space from both ends. An invalid byte ends the trimming on its
// side. The result is a view into text.
std::string_view trimWhiteSpace(std::string_view text);

// Backslash escape of one character as inside a quoted character literal,
// without the quotes: \a \b \f \n \r \t \v; \xNN (lower-case hex) for other
// characters below U+0020 and for U+007F; \uNNNN for other characters below
// U+10000; \UNNNNNNNN above.
void appendRuneEscape(char32_t rune, std::string* out);

}  // namespace runner

#endif  // RUNNER_TEXT_UNICODE_H_
