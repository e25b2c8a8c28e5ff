#ifndef RUNNER_MAIN_PLAIN_CHECK_H_
#define RUNNER_MAIN_PLAIN_CHECK_H_

// Plain checks: their record, the handle they receive, and the phase that
// runs them. This runner registers none, but the phase still validates the
// -test.run pattern and runs any check that a table registers.

#include <cstdint>
#include <span>
#include <string_view>

#include "runner/cli/run_options.h"
#include "runner/match/match_service.h"

namespace runner {

// The handle a plain check receives.
class CheckHandle {
 public:
  explicit CheckHandle(std::string_view name) : name_(name) {}
  std::string_view name() const { return name_; }
  void fail() { failed_ = true; }
  bool failed() const { return failed_; }

 private:
  std::string_view name_;
  bool failed_ = false;
};

struct PlainCheck {
  std::string_view name;
  void (*fn)(CheckHandle*);
};

struct PlainPhaseResult {
  bool ran = false;     // at least one check was selected
  bool ok = true;       // no selected check failed
  int exitStatus = -1;  // >= 0: end the process now with this status
};

// Runs each check that -test.run selects, in table order, once per entry of
// the processor list and -test.count, with the processor limit set to the
// entry. A -test.run that does not compile is written to standard error and
// gives exitStatus 1, even with no checks registered.
PlainPhaseResult runPlainCheckPhase(std::span<const PlainCheck> tests, const RunOptions& options,
                                    std::span<const std::int64_t> processors,
                                    MatchService& matchService);

}  // namespace runner

#endif  // RUNNER_MAIN_PLAIN_CHECK_H_
