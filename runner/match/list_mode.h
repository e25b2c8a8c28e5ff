#ifndef RUNNER_MATCH_LIST_MODE_H_
#define RUNNER_MATCH_LIST_MODE_H_

// List mode (-test.list): the registered names that a pattern matches,
// instead of a run.

#include <span>
#include <string>
#include <string_view>

#include "runner/match/match_service.h"

namespace runner {

// What list mode writes and the status it ends with.
struct ListModeOutput {
  std::string out;  // for standard output
  std::string err;  // for standard error
  int status;
};

// The names that `pattern` matches (searched with the whole pattern, as
// typed), one per line in the order of `names`; status 0. A pattern that
// does not compile gives the message for standard error instead, and
// status 1.
ListModeOutput listMatchingNames(std::string_view pattern, std::span<const std::string_view> names,
                                 MatchService& service);

// Writes what listMatchingNames gives to standard output and standard error
// and returns its status; the caller ends the process with it.
int runListMode(std::string_view pattern, std::span<const std::string_view> names,
                MatchService& service);

}  // namespace runner

#endif  // RUNNER_MATCH_LIST_MODE_H_
