// The fixed cost of one example's capture: rounds of start(), a few hundred
// bytes of output, finish(), through one capture as the example phase uses
// it. Prints the median and the mean time per round to standard error.
// Usage: capture_rounds [rounds] [bytes per round]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/capture_read_failure.h"
#include "runner/platform/clock.h"
#include "runner/platform/stdout_capture.h"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3000;
  const std::size_t bytes = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 300;
  const std::string line = "abcdefgh => bcd/efg/abcdefgh\n";

  std::vector<std::int64_t> nanos;
  nanos.reserve(static_cast<std::size_t>(rounds));
  runner::platform::StdoutCapture capture;
  for (int round = 0; round < rounds; ++round) {
    const std::int64_t start = runner::platform::monotonicNanos();
    std::string error;
    if (!capture.start(bench::exitOnCaptureReadFailure, &error)) {
      std::fprintf(stderr, "capture: %s\n", error.c_str());
      return 1;
    }
    for (std::size_t written = 0; written < bytes; written += line.size()) {
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
    const std::string_view text = capture.finish();
    nanos.push_back(runner::platform::monotonicNanos() - start);
    if (text.size() < bytes) {
      std::fprintf(stderr, "captured %zu bytes of %zu\n", text.size(), bytes);
      return 1;
    }
  }
  std::int64_t total = 0;
  for (const std::int64_t n : nanos) total += n;
  std::nth_element(nanos.begin(), nanos.begin() + rounds / 2, nanos.end());
  std::fprintf(stderr, "capture round of %zu bytes: median %.1f us, mean %.1f us (%d rounds)\n",
               bytes, static_cast<double>(nanos[static_cast<std::size_t>(rounds / 2)]) / 1e3,
               static_cast<double>(total) / rounds / 1e3, rounds);
  return 0;
}
