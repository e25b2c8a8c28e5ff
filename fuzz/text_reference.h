// Text rules written out a second time for the fuzz targets, apart from the
// runner's own code so that the two can be held against each other: strict
// UTF-8, the printable and white-space classes, and readers for the two
// escaped forms the runner writes (the %q form of a text, and a pattern
// element after its rewrite).

#ifndef FUZZ_TEXT_REFERENCE_H_
#define FUZZ_TEXT_REFERENCE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// One character of strict UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF. A byte that starts no valid sequence is {0, 1, false}.
struct Utf8Char {
  char32_t rune;
  std::size_t size;
  bool valid;
};
// REQUIRES: pos < text.size()
Utf8Char readUtf8(std::string_view text, std::size_t pos);
bool isValidUtf8(std::string_view text);
// `text` with each byte that starts no valid character as U+FFFD.
std::string replaceInvalidUtf8(std::string_view text);
void appendUtf8(char32_t rune, std::string* out);

// Letters, marks, numbers, punctuation and symbols (general category L, M,
// N, P or S).
bool isPrintableRune(char32_t rune);
// The Unicode White_Space characters.
bool isWhiteSpaceRune(char32_t rune);

// Reads back an escaped text. Escapes: \" \\ \a \b \f \n \r \t \v, \xNN (lower-
// case hex) and \uNNNN, \UNNNNNNNN (a character, written as UTF-8, \u only
// below U+10000 and \U only above). An escape must stand for a character
// that could not have been written as it is: not printable and not the
// space. \xNN of 80 or more is a single raw byte, allowed only in the %q
// form, and its offset in *out is added to *rawBytes.
struct Decoded {
  bool ok = false;
  std::string text;
  std::vector<std::size_t> rawBytes;
  std::string error;  // when !ok, what was wrong and where
};

// The %q form: the text in double quotes; a '"' inside must be escaped.
Decoded decodeQuoted(std::string_view quoted);

// A rewritten pattern element: no quotes around it, and no escape for '"'
// or '\\', since the rewrite leaves both as they are.
Decoded decodeRewritten(std::string_view rewritten);

}  // namespace fuzz

#endif  // FUZZ_TEXT_REFERENCE_H_
