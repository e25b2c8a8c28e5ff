/*
 * Runs the given examples one after another and compares what each wrote to standard output with
 * its recorded text. runExamplePhase picks examples by pattern and hands each to runOneExample,
 * which captures the output, times the call and passes the outcome to judgeExample for the verdict
 * and the report text. The capture has to end before the report is written, or the report would
 * land in the captured output. A mismatch is noted and the loop goes on, whereas a panic or an
 * ending thread breaks off the phase.
 */
#include "runner/examples.h"

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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

// Splits at line feeds and sorts views into `text`, so characters are copied only when joining.
// Duplicates stay, so the unordered comparison also counts lines: "a\na\nb" differs from "a\nb".
// Empty text gives one empty line and joins back to an empty string.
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

// Handed to the capture as its read-error callback. _exit ends the whole process without atexit
// handlers or static destructors, so no report or verdict follows the message.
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

  // Stays empty on a match and so doubles as the verdict: both mismatch texts begin with "got:"
  // and can't be empty.
  std::string detail;
  if (example.unordered) {
    // Got "b\na" matches want "a\nb" here, while the ordered branch would report it.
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

// Runs one selected example. Returns whether it passed; on a capture failure
// it ends the process, and a panic leaving the example goes on upwards after
// the report.
bool runOneExample(const ExampleRecord& example, bool verbose) {
  if (verbose) writeOut("=== RUN   " + std::string(example.name) + "\n");

  platform::StdoutCapture capture;
  std::string error;
  if (!capture.start(onCaptureReadFailure, &error)) {
    writeErr(error + "\n");
    std::exit(1);
  }

  ExampleOutcome outcome;
  const std::int64_t start = platform::monotonicNanos();
  // The clock is read before the capture ends, so draining leftover output doesn't count towards
  // the duration.
  auto finish = [&] {
    outcome.elapsedNanos = platform::monotonicNanos() - start;
    return capture.finish();
  };

  try {
    example.fn();
  } catch (const Panic& p) {
    const platform::CaptureBuffer text = finish();
    // The outcome holds a view into `text`, which must therefore outlive the judgeExample call.
    outcome.captured = text.view();
    outcome.panicked = true;
    writeOut(judgeExample(example, outcome, verbose).report);
    if (!p.hasValue()) throw Panic(std::string(kEndedWithoutReturning));
    // The caught panic is const, so a copy is marked as recovered and thrown in its place.
    Panic again = p;
    again.markRecovered();
    throw again;
  } catch (abi::__forced_unwind&) {
    // The example's thread is ending from inside (pthread_exit). That unwind
    // must not be swallowed or replaced, so the report and the crash happen
    // right here, without leaving this handler.
    const platform::CaptureBuffer text = finish();
    outcome.captured = text.view();
    writeOut(judgeExample(example, outcome, verbose).report);
    endWithPanic(Panic(std::string(kEndedWithoutReturning)));
  } catch (...) {
    // Not one of the runner's panics: an ordinary exception escaping the
    // example ends it without returning and without a panic value.
    const platform::CaptureBuffer text = finish();
    outcome.captured = text.view();
    writeOut(judgeExample(example, outcome, verbose).report);
    throw Panic(std::string(kEndedWithoutReturning));
  }

  const platform::CaptureBuffer text = finish();
  outcome.captured = text.view();
  // Set only after a normal return; without it judgeExample fails the example even if its output
  // matches.
  outcome.returned = true;
  const ExampleJudgement judgement = judgeExample(example, outcome, verbose);
  writeOut(judgement.report);
  return judgement.passed;
}

}  // namespace

ExamplePhaseResult runExamplePhase(std::span<const ExampleRecord> examples,
                                   std::string_view runPattern, bool verbose,
                                   MatchService& matchService) {
  ExamplePhaseResult result;
  for (const ExampleRecord& example : examples) {
    bool selected = false;
    std::string error;
    // A match error ends the phase at once, leaving `ran` and `ok` as the earlier examples set
    // them.
    if (!matchService.match(runPattern, example.name, &selected, &error)) {
      writeErr("testing: invalid regexp for -test.run: " + error + "\n");
      result.exitStatus = 1;
      return result;
    }
    if (!selected) continue;
    result.ran = true;
    if (!runOneExample(example, verbose)) result.ok = false;
  }
  return result;
}

}  // namespace runner
