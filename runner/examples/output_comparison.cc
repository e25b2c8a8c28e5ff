/*
 * Turns an example's outcome into a verdict and the text to report, writing nothing itself. Both
 * texts are trimmed, then compared as they stand or, for unordered examples, with their lines
 * sorted. A mismatch leaves a non-empty detail, which together with the two outcome flags settles
 * the verdict.
 */
#include "runner/examples/output_comparison.h"

#include <algorithm>
#include <vector>

#include "runner/text/duration_format.h"
#include "runner/text/unicode.h"

namespace runner {
namespace {

// Duplicates and empty lines are kept, so "b\na\na" becomes "a\na\nb" and still differs from
// "a\nb".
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

}  // namespace

ExampleJudgement judgeExample(const ExampleRecord& example, const ExampleOutcome& outcome,
                              bool verbose) {
  const std::string duration = formatExampleDuration(outcome.elapsedNanos);
  const std::string_view got = trimWhiteSpace(outcome.captured);
  const std::string_view want = trimWhiteSpace(example.output);

  std::string detail;
  if (example.unordered) {
    if (sortedLines(got) != sortedLines(want)) {
      // Unlike the ordered branch, this shows the untrimmed texts, so a final newline in either
      // one leaves a blank line in the report.
      detail = "got:\n" + std::string(outcome.captured) + "\nwant (unordered):\n" +
               std::string(example.output) + "\n";
    }
  } else if (got != want) {
    detail = "got:\n" + std::string(got) + "\nwant:\n" + std::string(want) + "\n";
  }

  ExampleJudgement judgement;
  const bool ended = outcome.returned && !outcome.panicked;
  // An empty detail means the texts matched, since a mismatch writes at least its "got:" heading.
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

}  // namespace runner
