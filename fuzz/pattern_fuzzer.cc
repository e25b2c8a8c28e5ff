// Fuzz target for the match service and the element matcher on any pattern
// (the input up to its first NUL byte) and any name (the rest).
//  - A pattern that does not compile gives "error parsing regexp: REASON:
//    `PART`" with REASON one of the phrases for a real syntax error and PART
//    not empty; for a pattern in valid UTF-8 the message is valid UTF-8.
//  - The service that keeps its last pattern answers as a fresh one does.
//  - Splitting a pattern into elements and joining them with "/" gives the
//    pattern back; the matcher's elements are the rewritten pieces.
//  - Building the matcher fails exactly at the first element that does not
//    compile, with the line that names it; its message is valid UTF-8.
//  - Checking a name gives what matching part by part gives.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/text_reference.h"
#include "runner/match/element_matcher.h"
#include "runner/match/match_service.h"
#include "runner/text/quote.h"

namespace {

// Every phrase but the one for an internal or unmapped error: no pattern,
// however bad, should land there.
constexpr std::string_view kReasons[] = {
    "invalid escape sequence",
    "invalid character class",
    "invalid character class range",
    "missing closing ]",
    "missing closing )",
    "unexpected )",
    "trailing backslash at end of expression",
    "missing argument to repetition operator",
    "invalid repeat count",
    "invalid nested repetition operator",
    "invalid or unsupported Perl syntax",
    "invalid UTF-8",
    "invalid named capture",
    "expression too large",
};

void checkErrorText(std::string_view error, std::string_view pattern) {
  static constexpr std::string_view kPrefix = "error parsing regexp: ";
  SHARDING_FUZZ_CHECK(error.substr(0, kPrefix.size()) == kPrefix);
  const std::string_view rest = error.substr(kPrefix.size());
  bool known = false;
  for (std::string_view reason : kReasons) {
    if (rest.substr(0, reason.size()) == reason && rest.substr(reason.size(), 3) == ": `") {
      known = true;
      const std::string_view part = rest.substr(reason.size() + 3);
      SHARDING_FUZZ_CHECK(part.size() >= 2 && part.back() == '`');  // not empty
    }
  }
  if (!known) {
    std::fprintf(stderr, "unmapped: %.*s\n", static_cast<int>(error.size()), error.data());
  }
  SHARDING_FUZZ_CHECK(known);
  if (fuzz::isValidUtf8(pattern)) SHARDING_FUZZ_CHECK(fuzz::isValidUtf8(error));
}

// The service under test keeps its last pattern from one input to the next.
runner::MatchService& keptService() {
  static runner::MatchService* const service = new runner::MatchService();
  return *service;
}

struct Outcome {
  bool compiled;
  bool matched;
  std::string error;
};

Outcome matchWith(runner::MatchService& service, std::string_view pattern, std::string_view name) {
  Outcome o{false, false, {}};
  o.compiled = service.match(pattern, name, &o.matched, &o.error);
  return o;
}

void checkMatch(std::string_view pattern, std::string_view name) {
  runner::MatchService fresh;
  const Outcome kept = matchWith(keptService(), pattern, name);
  const Outcome first = matchWith(fresh, pattern, name);
  SHARDING_FUZZ_CHECK(kept.compiled == first.compiled);
  if (kept.compiled) {
    SHARDING_FUZZ_CHECK(kept.matched == first.matched);
  } else {
    SHARDING_FUZZ_CHECK(kept.error == first.error);
    checkErrorText(kept.error, pattern);
  }
}

std::vector<std::string_view> splitName(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) break;
    parts.push_back(name.substr(start, slash - start));
    start = slash + 1;
  }
  parts.push_back(name.substr(start));
  return parts;
}

void checkElementMatcher(std::string_view pattern, std::string_view name) {
  std::vector<std::string> rewritten;
  if (!pattern.empty()) {
    const std::vector<std::string_view> pieces = runner::splitPatternElements(pattern);
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) joined += '/';
      joined += pieces[i];
      rewritten.push_back(runner::rewritePatternElement(pieces[i]));
    }
    SHARDING_FUZZ_CHECK(joined == pattern);
  }

  runner::MatchService& service = keptService();
  runner::ElementMatcher matcher;
  std::string message;
  const bool built =
      runner::ElementMatcher::build(pattern, "-test.run", service, &matcher, &message);

  // Where building has to stop: the first element that does not compile.
  std::size_t bad = 0;
  std::string badError;
  for (; bad < rewritten.size(); ++bad) {
    const Outcome o = matchWith(service, rewritten[bad], "non-empty");
    if (!o.compiled) {
      badError = o.error;
      checkErrorText(o.error, rewritten[bad]);
      break;
    }
  }
  SHARDING_FUZZ_CHECK(built == (bad == rewritten.size()));
  if (!built) {
    SHARDING_FUZZ_CHECK(fuzz::isValidUtf8(message));
    SHARDING_FUZZ_CHECK(message == "testing: invalid regexp for element " + std::to_string(bad) +
                                       " of -test.run (" + runner::quote(rewritten[bad]) +
                                       "): " + badError + "\n");
    return;
  }
  SHARDING_FUZZ_CHECK(matcher.elements() == rewritten);

  // Part i against element i, for as many positions as have both.
  const std::vector<std::string_view> parts = splitName(name);
  bool accepted = true;
  for (std::size_t i = 0; i < parts.size() && i < rewritten.size(); ++i) {
    const Outcome o = matchWith(service, rewritten[i], parts[i]);
    SHARDING_FUZZ_CHECK(o.compiled);
    if (!o.matched) {
      accepted = false;
      break;
    }
  }
  const runner::ElementMatcher::Check check = matcher.check(name);
  SHARDING_FUZZ_CHECK(check.accepted == accepted);
  SHARDING_FUZZ_CHECK(check.partial == (accepted && rewritten.size() > parts.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view pattern = input.substr(0, nul);
  const std::string_view name =
      nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  checkMatch(pattern, name);
  checkElementMatcher(pattern, name);
  return 0;
}
