#include "runner/match/match_service.h"

#include <re2/re2.h>

#include "runner/text/unicode.h"

namespace runner {
namespace {

// One stable phrase per compile error, so that messages do not change with
// the wording of the library version installed.
std::string_view reasonFor(RE2::ErrorCode code) {
  switch (code) {
    case RE2::NoError:
      break;
    case RE2::ErrorInternal:
      return "unexpected internal error";
    case RE2::ErrorBadEscape:
      return "invalid escape sequence";
    case RE2::ErrorBadCharClass:
      return "invalid character class";
    case RE2::ErrorBadCharRange:
      return "invalid character class range";
    case RE2::ErrorMissingBracket:
      return "missing closing ]";
    case RE2::ErrorMissingParen:
      return "missing closing )";
    case RE2::ErrorUnexpectedParen:
      return "unexpected )";
    case RE2::ErrorTrailingBackslash:
      return "trailing backslash at end of expression";
    case RE2::ErrorRepeatArgument:
      return "missing argument to repetition operator";
    case RE2::ErrorRepeatSize:
      return "invalid repeat count";
    case RE2::ErrorRepeatOp:
      return "invalid nested repetition operator";
    case RE2::ErrorBadPerlOp:
      return "invalid or unsupported Perl syntax";
    case RE2::ErrorBadUTF8:
      return "invalid UTF-8";
    case RE2::ErrorBadNamedCapture:
      return "invalid named capture";
    case RE2::ErrorPatternTooLarge:
      return "expression too large";
  }
  return "unexpected internal error";
}

std::string errorText(std::string_view reason, std::string_view offending) {
  std::string text = "error parsing regexp: ";
  text.append(reason);
  text.append(": `");
  text.append(offending);
  text.append("`");
  return text;
}

// Position of the first byte that does not start a valid UTF-8 sequence, or
// npos. RE2's own decoder lets encoded surrogates through; this one does not,
// so a pattern passes exactly when the element rewrite would keep all of its
// characters.
std::size_t firstInvalidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedRune decoded = decodeRune(text, pos);
    if (!decoded.valid) return pos;
    pos += decoded.size;
  }
  return std::string_view::npos;
}

// The library leaves the offending part empty for a few errors; name the
// part of the pattern they are about instead of printing empty quotes.
std::string_view offendingPart(const RE2& compiled, std::string_view pattern) {
  const std::string& arg = compiled.error_arg();
  if (!arg.empty()) return arg;
  switch (compiled.error_code()) {
    case RE2::ErrorTrailingBackslash:
      return "\\";
    case RE2::ErrorBadUTF8: {
      const std::size_t bad = firstInvalidUtf8(pattern);
      return bad == std::string_view::npos ? pattern : pattern.substr(bad);
    }
    default:
      return pattern;
  }
}

RE2::Options patternOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  // The runner writes its own message for a bad pattern.
  options.set_log_errors(false);
  options.set_case_sensitive(true);
  options.set_longest_match(false);
  return options;
}

}  // namespace

MatchService::MatchService() = default;
MatchService::~MatchService() = default;

void MatchService::compileLocked(std::string_view pattern) {
  ++compileCount_;
  hasLast_ = true;
  lastPattern_.assign(pattern);
  lastCompiled_.reset();
  lastError_.clear();

  const std::size_t bad = firstInvalidUtf8(pattern);
  if (bad != std::string_view::npos) {
    lastError_ = errorText(reasonFor(RE2::ErrorBadUTF8), pattern.substr(bad));
    return;
  }
  auto compiled =
      std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), patternOptions());
  if (!compiled->ok()) {
    lastError_ = errorText(reasonFor(compiled->error_code()), offendingPart(*compiled, pattern));
    return;
  }
  lastCompiled_ = std::move(compiled);
}

bool MatchService::match(std::string_view pattern, std::string_view name, bool* matched,
                         std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!hasLast_ || pattern != lastPattern_) compileLocked(pattern);
  if (lastCompiled_ == nullptr) {
    *error = lastError_;
    return false;
  }
  *matched = RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), *lastCompiled_);
  return true;
}

int MatchService::compileCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return compileCount_;
}

MatchService& processMatchService() {
  // Never destroyed, so a thread still matching while the process ends never
  // sees it torn down.
  static MatchService* const service = new MatchService();
  return *service;
}

}  // namespace runner
