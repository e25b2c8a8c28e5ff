#include "runner/match/element_matcher.h"

#include <cstddef>

#include "runner/text/quote.h"
#include "runner/text/unicode.h"

namespace runner {

std::vector<std::string_view> splitPatternElements(std::string_view pattern) {
  // Byte by byte is enough: the bytes that steer the split are ASCII, and no
  // byte of a multi-byte UTF-8 sequence is ever ASCII.
  std::vector<std::string_view> elements;
  int brackets = 0;
  int parens = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    switch (pattern[i]) {
      case '\\':
        ++i;  // the next character is ordinary
        break;
      case '[':
        ++brackets;
        break;
      case ']':
        if (brackets > 0) --brackets;
        break;
      case '(':
        if (brackets == 0) ++parens;
        break;
      case ')':
        if (brackets == 0) --parens;
        break;
      case '/':
        if (brackets == 0 && parens == 0) {
          elements.push_back(pattern.substr(start, i - start));
          start = i + 1;
        }
        break;
      default:
        break;
    }
  }
  elements.push_back(pattern.substr(start));
  return elements;
}

std::string rewritePatternElement(std::string_view element) {
  std::string out;
  out.reserve(element.size());
  for (std::size_t pos = 0; pos < element.size();) {
    const DecodedRune decoded = decodeRune(element, pos);
    if (!decoded.valid) {
      appendUtf8(kReplacementChar, &out);
    } else if (isWhiteSpace(decoded.rune)) {
      out.push_back('_');
    } else if (!isPrintable(decoded.rune)) {
      appendRuneEscape(decoded.rune, &out);
    } else {
      out.append(element.substr(pos, decoded.size));
    }
    pos += decoded.size;
  }
  return out;
}

bool ElementMatcher::build(std::string_view pattern, std::string_view displayName,
                           MatchService& service, ElementMatcher* out, std::string* message) {
  ElementMatcher matcher;
  matcher.service_ = &service;
  matcher.displayName_.assign(displayName);
  if (!pattern.empty()) {
    for (std::string_view raw : splitPatternElements(pattern)) {
      matcher.elements_.push_back(rewritePatternElement(raw));
    }
  }
  for (std::size_t i = 0; i < matcher.elements_.size(); ++i) {
    bool matched = false;
    std::string error;
    if (!service.match(matcher.elements_[i], "non-empty", &matched, &error)) {
      message->assign("testing: invalid regexp for element ");
      message->append(std::to_string(i));
      message->append(" of ");
      message->append(displayName);
      message->append(" (");
      message->append(quote(matcher.elements_[i]));
      message->append("): ");
      message->append(error);
      message->append("\n");
      return false;
    }
  }
  *out = std::move(matcher);
  return true;
}

ElementMatcher::Check ElementMatcher::check(std::string_view name) const {
  std::size_t parts = 0;
  std::size_t start = 0;
  // Parts beyond the last element need no look: they can neither reject the
  // name nor make the match partial.
  while (parts < elements_.size()) {
    const std::size_t slash = name.find('/', start);
    const std::string_view part =
        slash == std::string_view::npos ? name.substr(start) : name.substr(start, slash - start);
    bool matched = false;
    std::string error;
    // Every element compiled when the matcher was built, so an error cannot
    // come here; should it, the name is refused rather than let through.
    if (!service_->match(elements_[parts], part, &matched, &error) || !matched) {
      return Check{false, false};
    }
    ++parts;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return Check{true, elements_.size() > parts};
}

}  // namespace runner
