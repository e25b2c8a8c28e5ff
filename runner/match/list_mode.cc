#include "runner/match/list_mode.h"

#include "runner/text/output.h"
#include "runner/text/quote.h"

namespace runner {
namespace {

// Appends `name` and a newline when the pattern matches it. The pattern has
// already compiled once, so the service cannot fail here; a name it cannot
// judge is left out.
void appendIfMatching(std::string_view pattern, std::string_view name, MatchService& service,
                      std::string* out) {
  bool matched = false;
  std::string error;
  if (service.match(pattern, name, &matched, &error) && matched) {
    out->append(name);
    out->push_back('\n');
  }
}

}  // namespace

ListModeOutput listMatchingNames(std::string_view pattern, std::span<const std::string_view> names,
                                 MatchService& service) {
  ListModeOutput result{"", "", 0};
  bool matched = false;
  std::string error;
  if (!service.match(pattern, "non-empty", &matched, &error)) {
    result.err = "testing: invalid regexp in -test.list (" + quote(pattern) + "): " + error + "\n";
    result.status = 1;
    return result;
  }
  for (const std::string_view name : names) appendIfMatching(pattern, name, service, &result.out);
  return result;
}

int runListMode(std::string_view pattern, std::span<const std::string_view> names,
                MatchService& service) {
  const ListModeOutput result = listMatchingNames(pattern, names, service);
  if (!result.out.empty()) writeOut(result.out);
  if (!result.err.empty()) writeErr(result.err);
  return result.status;
}

}  // namespace runner
