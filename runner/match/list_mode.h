#ifndef RUNNER_LIST_MODE_H_
#define RUNNER_LIST_MODE_H_

#include <string>
#include <string_view>

#include "runner/match.h"
#include "runner/registry.h"

namespace runner {

// What list mode writes and the status it ends with.
struct ListModeOutput {
  std::string out;  // for standard output
  std::string err;  // for standard error
  int status;
};

// The registered names that `pattern` matches (searched with the whole
// pattern, as typed), one per line: plain checks, then benchmarks, then
// examples, each in table order; status 0. A pattern that does not compile
// gives the message for standard error instead, and status 1.
ListModeOutput listMatchingNames(std::string_view pattern, const Tables& tables,
                                 MatchService& service);

// Writes what listMatchingNames gives to standard output and standard error
// and returns its status; the caller ends the process with it.
int runListMode(std::string_view pattern, const Tables& tables, MatchService& service);

}  // namespace runner

#endif  // RUNNER_LIST_MODE_H_
