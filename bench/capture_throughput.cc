// Throughput of the example capture: 256 MiB written through standard output
// in 80-byte lines while the capture drains the pipe, as an example that
// prints a lot would. Prints MiB/s to standard error; compare it with
// `dd if=/dev/zero bs=1M count=256 | cat >/dev/null` (capture_vs_dd.sh runs
// both side by side).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/capture_read_failure.h"
#include "runner/platform/clock.h"
#include "runner/platform/stdout_capture.h"

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 256;
  const std::size_t total = static_cast<std::size_t>(mib) << 20;
  const std::string line = std::string(79, 'x') + "\n";

  const std::int64_t start = runner::platform::monotonicNanos();
  runner::platform::StdoutCapture capture;
  std::string error;
  if (!capture.start(bench::exitOnCaptureReadFailure, &error)) {
    std::fprintf(stderr, "capture: %s\n", error.c_str());
    return 1;
  }
  for (std::size_t written = 0; written < total; written += line.size()) {
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  const std::string_view text = capture.finish();
  const std::int64_t elapsed = runner::platform::monotonicNanos() - start;

  const double seconds = static_cast<double>(elapsed) / 1e9;
  std::fprintf(stderr, "captured %zu bytes in %.3f s: %.0f MiB/s\n", text.size(), seconds,
               static_cast<double>(text.size()) / (1 << 20) / seconds);
  return text.size() >= total ? 0 : 1;
}
