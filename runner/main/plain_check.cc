#include "runner/main/plain_check.h"

#include <cxxabi.h>

#include <cstdint>
#include <string>

#include "runner/crash/panic.h"
#include "runner/crash/running_now.h"
#include "runner/match/element_matcher.h"
#include "runner/platform/processor_limit.h"
#include "runner/text/output.h"
#include "runner/trace/tracer.h"

namespace runner {

PlainPhaseResult runPlainCheckPhase(std::span<const PlainCheck> tests, const RunOptions& options,
                                    std::span<const std::int64_t> processors,
                                    MatchService& matchService) {
  trace::TraceSpan phase("plain-check phase");
  PlainPhaseResult result;
  // With -test.failfast the first failure ends the phase: no later check,
  // repetition or processor count runs.
  auto stopping = [&] { return options.failfast && !result.ok; };
  for (const std::int64_t count : processors) {
    if (stopping()) break;
    platform::setProcessorLimit(count);
    for (std::uint64_t i = 0; i < options.count; ++i) {
      if (stopping()) break;
      ElementMatcher matcher;
      std::string message;
      if (!ElementMatcher::build(options.run, "-test.run", matchService, &matcher, &message)) {
        writeErr(message);
        result.exitStatus = 1;
        return result;
      }
      bool ranThisTime = false;
      for (const PlainCheck& check : tests) {
        if (stopping()) break;
        if (!matcher.check(check.name).accepted) continue;
        ranThisTime = true;
        CheckHandle handle(check.name);
        trace::TraceSpan span(check.name);
        const RunningScope running(RunningKind::kPlainCheck, check.name);
        try {
          check.fn(&handle);
        } catch (...) {
          // The thread ending from inside is no C++ exception and goes on.
          if (abi::__cxa_current_exception_type() == nullptr) throw;
          // Any exception counts as a panic whose value it is, reported
          // where it was thrown.
          throw Panic::fromCurrentException();
        }
        if (handle.failed()) result.ok = false;
      }
      result.ran = result.ran || ranThisTime;
      // The selection does not depend on the repetition or the processor
      // count, so once a repetition ran nothing, no later one would: stop,
      // rather than spin through a huge -test.count doing nothing.
      if (!ranThisTime) return result;
    }
  }
  return result;
}

}  // namespace runner
