// Throughput of the example capture: 256 MiB written through standard output
// in 80-byte lines while the capture drains the pipe, as an example that
// prints a lot would. Prints MiB/s to standard error; compare it with
// `dd if=/dev/zero bs=1M count=256 | cat >/dev/null` (capture_vs_dd.sh runs
// both side by side).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runner/platform/clock.h"
#include "runner/platform/stdout_capture.h"

namespace {

[[noreturn]] void onReadFailure(int error) {
  std::fprintf(stderr, "read failed: %d\n", error);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 256;
  const std::size_t total = static_cast<std::size_t>(mib) << 20;
  const std::string line = std::string(79, 'x') + "\n";

  const std::int64_t start = runner::platform::monotonicNanos();
  runner::platform::StdoutCapture capture;
  std::string error;
  if (!capture.start(onReadFailure, &error)) {
    std::fprintf(stderr, "capture: %s\n", error.c_str());
    return 1;
  }
  for (std::size_t written = 0; written < total; written += line.size()) {
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  const runner::platform::CaptureBuffer text = capture.finish();
  const std::int64_t elapsed = runner::platform::monotonicNanos() - start;

  const double seconds = static_cast<double>(elapsed) / 1e9;
  std::fprintf(stderr, "captured %zu bytes in %.3f s: %.0f MiB/s\n", text.view().size(), seconds,
               static_cast<double>(text.view().size()) / (1 << 20) / seconds);
  return text.view().size() >= total ? 0 : 1;
}
