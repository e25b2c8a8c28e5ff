#include "runner/examples/example_phase.h"

#include <cxxabi.h>
#include <unistd.h>

#include <string>

#include "runner/crash/panic.h"
#include "runner/crash/panic_exit.h"
#include "runner/crash/running_now.h"
#include "runner/examples/output_comparison.h"
#include "runner/match/match_service.h"
#include "runner/platform/clock.h"
#include "runner/platform/fd_io.h"
#include "runner/platform/stdout_capture.h"
#include "runner/text/output.h"
#include "runner/trace/tracer.h"

namespace runner {
namespace {

constexpr std::string_view kEndedWithoutReturning =
    "example ended without returning: it panicked without a value or its thread exited";

[[noreturn]] void onCaptureReadFailure(int error) {
  writeErr("testing: copying pipe: " + platform::errnoText(error) + "\n");
  // Out at once, without the wrap-up: the trace is left incomplete, as for
  // the run's other stops with status 1.
  trace::stopTraceForExit(1, trace::TraceFileEnd::kLeftOpen);
  ::_exit(1);
}

enum class ExampleResult { kPassed, kFailed, kCaptureFailed };

// Runs one selected example with its output going into `capture`. A panic
// leaving the example goes on upwards after the report.
ExampleResult runOneExample(const ExampleRecord& example, bool verbose,
                            platform::StdoutCapture& capture) {
  trace::TraceSpan span(example.name);
  if (verbose) writeOut("=== RUN   " + std::string(example.name) + "\n");

  std::string error;
  if (!capture.start(onCaptureReadFailure, &error)) {
    writeErr(error + "\n");
    return ExampleResult::kCaptureFailed;
  }

  ExampleOutcome outcome;
  const RunningScope running(RunningKind::kExample, example.name);
  const std::int64_t start = platform::monotonicNanos();
  // Takes the time first, so the capture's own work is not counted. A
  // panic leaving the example gets what it printed, for the crash report.
  auto finishAndJudge = [&](Panic* panic) {
    outcome.elapsedNanos = platform::monotonicNanos() - start;
    outcome.captured = capture.finish();
    if (panic != nullptr) panic->setPrintedBefore(example.name, outcome.captured);
    const ExampleJudgement judgement = judgeExample(example, outcome, verbose);
    writeOut(judgement.report);
    return judgement.passed;
  };

  try {
    example.fn();
  } catch (...) {
    if (abi::__cxa_current_exception_type() == nullptr) {
      // Not a C++ exception: the thread ending from inside (pthread_exit
      // unwinds with an exception of its own). That must not be swallowed
      // or replaced by another exception, so the process ends right here,
      // inside the handler.
      Panic ended{std::string(kEndedWithoutReturning)};
      finishAndJudge(&ended);
      endWithPanic(ended);
    }
    // A panic, or any other C++ exception, which counts as a panic whose
    // value is the exception.
    Panic panic = Panic::fromCurrentException();
    outcome.panicked = true;
    finishAndJudge(&panic);
    if (!panic.hasValue()) {
      Panic ended{std::string(kEndedWithoutReturning)};
      ended.setStack(panic.stack());
      ended.setPrintedBefore(panic.printedBefore());
      throw ended;
    }
    panic.markRecovered();
    throw panic;
  }
  outcome.returned = true;
  return finishAndJudge(nullptr) ? ExampleResult::kPassed : ExampleResult::kFailed;
}

}  // namespace

ExamplePhaseResult runExamplePhase(std::span<const ExampleRecord> examples,
                                   std::string_view runPattern, bool verbose,
                                   MatchService& matchService) {
  trace::TraceSpan phase("example phase");
  ExamplePhaseResult result;
  // One capture for the whole phase: its reader and buffer serve every
  // example in turn.
  platform::StdoutCapture capture;
  for (const ExampleRecord& example : examples) {
    bool selected = false;
    std::string error;
    if (!matchService.match(runPattern, example.name, &selected, &error)) {
      writeErr("testing: invalid regexp for -test.run: " + error + "\n");
      result.exitStatus = 1;
      return result;
    }
    if (!selected) continue;
    result.ran = true;
    switch (runOneExample(example, verbose, capture)) {
      case ExampleResult::kPassed:
        break;
      case ExampleResult::kFailed:
        result.ok = false;
        break;
      case ExampleResult::kCaptureFailed:
        result.exitStatus = 1;
        return result;
    }
  }
  return result;
}

}  // namespace runner
