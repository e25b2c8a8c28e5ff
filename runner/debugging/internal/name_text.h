#ifndef RUNNER_DEBUGGING_INTERNAL_NAME_TEXT_H_
#define RUNNER_DEBUGGING_INTERNAL_NAME_TEXT_H_

// The pieces of a demangled name that every pass of shortenStandardNames
// (standard_names.h) has to recognise alike: identifiers and the word
// "operator", whose symbols are not brackets.

#include <cstddef>
#include <string_view>

namespace runner::platform::standard_names_internal {

inline bool isIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

inline constexpr std::string_view kOperator = "operator";

// Whether the whole word "operator" starts at `at`.
inline bool isOperatorWord(std::string_view s, std::size_t at) {
  if (s.substr(at, kOperator.size()) != kOperator) return false;
  if (at > 0 && isIdentifierChar(s[at - 1])) return false;
  const std::size_t end = at + kOperator.size();
  return end == s.size() || !isIdentifierChar(s[end]);
}

// Past an operator's symbol ("()", "<<", "->*", "[]", "new[]" not
// included) when `at` is just after the word "operator"; `at` when what
// follows is no symbol (a space before a conversion's type, "new" or
// "delete", or the quotes of a literal operator).
inline std::size_t operatorSymbolEnd(std::string_view s, std::size_t at) {
  if (s.substr(at, 2) == "()") return at + 2;
  while (at < s.size() &&
         std::string_view("<>=!+-*/%^&|~[],").find(s[at]) != std::string_view::npos) {
    ++at;
  }
  return at;
}

}  // namespace runner::platform::standard_names_internal

#endif  // RUNNER_DEBUGGING_INTERNAL_NAME_TEXT_H_
