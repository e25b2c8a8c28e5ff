#ifndef BENCH_CAPTURE_READ_FAILURE_H_
#define BENCH_CAPTURE_READ_FAILURE_H_

// What the capture benchmarks do when the capture's reader can't read: say
// so and stop, since the figures would mean nothing.

#include <cstdio>
#include <cstdlib>

namespace bench {

[[noreturn]] inline void exitOnCaptureReadFailure(int error) {
  std::fprintf(stderr, "read failed: %d\n", error);
  std::exit(1);
}

}  // namespace bench

#endif  // BENCH_CAPTURE_READ_FAILURE_H_
