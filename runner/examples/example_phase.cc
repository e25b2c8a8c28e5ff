#include "runner/examples.h"

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "runner/crash_report.h"
#include "runner/duration.h"
#include "runner/match.h"
#include "runner/output.h"
#include "runner/panic.h"
#include "runner/platform/clock.h"
#include "runner/platform/fd_io.h"
#include "runner/platform/stdout_capture.h"
#include "runner/unicode.h"

namespace runner {
namespace {

constexpr std::string_view kEndedWithoutReturning =
    "example ended without returning: it panicked without a value or its thread exited";

std::string sortedLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  std::string joined;
  joined.reserve(text.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined += lines[i];
  }
  return joined;
}

[[noreturn]] void onCaptureReadFailure(int error) {
  writeErr("testing: copying pipe: " + platform::errnoText(error) + "\n");
  ::_exit(1);
}

}  // namespace

ExampleJudgement judgeExample(const ExampleRecord& example, const ExampleOutcome& outcome,
                              bool verbose) {
  const std::string duration = formatExampleDuration(outcome.elapsedNanos);
  const std::string_view got = trimWhiteSpace(outcome.captured);
  const std::string_view want = trimWhiteSpace(example.output);

  std::string detail;
  if (example.unordered) {
    if (sortedLines(got) != sortedLines(want)) {
      detail = "got:\n" + std::string(outcome.captured) + "\nwant (unordered):\n" +
               std::string(example.output) + "\n";
    }
  } else if (got != want) {
    detail = "got:\n" + std::string(got) + "\nwant:\n" + std::string(want) + "\n";
  }

  ExampleJudgement judgement;
  const bool ended = outcome.returned && !outcome.panicked;
  judgement.passed = ended && detail.empty();
  if (!judgement.passed) {
    // An example that broke off is reported without what it printed.
    if (!ended) detail.clear();
    judgement.report = "--- FAIL: " + std::string(example.name) + " (" + duration + ")\n" + detail;
  } else if (verbose) {
    judgement.report = "--- PASS: " + std::string(example.name) + " (" + duration + ")\n";
  }
  return judgement;
}

namespace {

enum class ExampleResult { kPassed, kFailed, kCaptureFailed };

// Runs one selected example. A panic leaving the example goes on upwards
// after the report.
ExampleResult runOneExample(const ExampleRecord& example, bool verbose) {
  if (verbose) writeOut("=== RUN   " + std::string(example.name) + "\n");

  platform::StdoutCapture capture;
  std::string error;
  if (!capture.start(onCaptureReadFailure, &error)) {
    writeErr(error + "\n");
    return ExampleResult::kCaptureFailed;
  }

  ExampleOutcome outcome;
  const std::int64_t start = platform::monotonicNanos();
  // Takes the time first, so the capture's own work is not counted.
  auto finishAndJudge = [&] {
    outcome.elapsedNanos = platform::monotonicNanos() - start;
    const platform::CaptureBuffer text = capture.finish();
    outcome.captured = text.view();
    const ExampleJudgement judgement = judgeExample(example, outcome, verbose);
    writeOut(judgement.report);
    return judgement.passed;
  };

  try {
    example.fn();
  } catch (const Panic& p) {
    outcome.panicked = true;
    finishAndJudge();
    if (!p.hasValue()) throw Panic(std::string(kEndedWithoutReturning));
    Panic again = p;
    again.markRecovered();
    throw again;
  } catch (...) {
    // Not one of the runner's panics: an ordinary exception, or the thread
    // ending from inside (pthread_exit unwinds with an exception that is not
    // a C++ one). Either way the example ended without returning and without
    // a panic value.
    finishAndJudge();
    const Panic ended{std::string(kEndedWithoutReturning)};
    // A thread's exit must not be swallowed or replaced by another
    // exception, so that case ends the process right here, inside the
    // handler.
    if (abi::__cxa_current_exception_type() == nullptr) endWithPanic(ended);
    throw ended;
  }
  outcome.returned = true;
  return finishAndJudge() ? ExampleResult::kPassed : ExampleResult::kFailed;
}

}  // namespace

ExamplePhaseResult runExamplePhase(std::span<const ExampleRecord> examples,
                                   std::string_view runPattern, bool verbose,
                                   MatchService& matchService) {
  ExamplePhaseResult result;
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
    switch (runOneExample(example, verbose)) {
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
