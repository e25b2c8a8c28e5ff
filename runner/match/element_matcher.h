#ifndef RUNNER_MATCH_ELEMENT_MATCHER_H_
#define RUNNER_MATCH_ELEMENT_MATCHER_H_

// The element matcher: a name pattern applied level by level, as -test.run
// and -test.bench use it.

#include <string>
#include <string_view>
#include <vector>

#include "runner/match/match_service.h"

namespace runner {

// A name pattern applied level by level: the pattern is divided at '/' into
// elements, and the name at every '/' into parts; element i must match part i.
class ElementMatcher {
 public:
  struct Check {
    bool accepted;
    bool partial;  // accepted, but the pattern has more elements than the name has parts
  };

  // A matcher with no elements: accepts every name, never partial.
  ElementMatcher() = default;

  // Builds *out from `pattern`: splits it at each '/' outside brackets and
  // parentheses, rewrites each element to printable text, and compiles the
  // elements in order. On the first element that does not compile returns
  // false and sets *message to the whole line for standard error (newline
  // included). `service` must outlive *out.
  static bool build(std::string_view pattern, std::string_view displayName, MatchService& service,
                    ElementMatcher* out, std::string* message);

  Check check(std::string_view name) const;

  std::string_view displayName() const { return displayName_; }
  const std::vector<std::string>& elements() const { return elements_; }

 private:
  MatchService* service_ = nullptr;
  std::string displayName_;
  std::vector<std::string> elements_;
};

// The elements of a pattern before rewriting: split at each '/' that stands
// outside brackets and parentheses and is not escaped. The text after the
// last such '/' is an element even when empty. The views point into pattern.
// REQUIRES: !pattern.empty() (the empty pattern has no elements at all)
std::vector<std::string_view> splitPatternElements(std::string_view pattern);

// One element as it is compiled: white space becomes '_', other characters
// that are not printable become backslash escapes, and a byte that is not
// valid UTF-8 becomes U+FFFD.
std::string rewritePatternElement(std::string_view element);

}  // namespace runner

#endif  // RUNNER_MATCH_ELEMENT_MATCHER_H_
