#ifndef RUNNER_RECORDERS_SAMPLE_ORIGIN_H_
#define RUNNER_RECORDERS_SAMPLE_ORIGIN_H_

// Where a sample came from, as every recorder notes it: the thread that
// took it, by name and kernel id, and what the run was running then. Kept
// as small numbers while recording and turned into text for the profiles,
// which label each sample with it.

#include <cstdint>
#include <string>
#include <vector>

#include "runner/platform/config.h"

namespace runner::platform {

struct SampleOrigin {
  std::uint32_t threadName = 0;  // threadNameIndex() (thread_names.h)
  std::int32_t threadId = 0;     // the kernel's thread id; 0 when unknown
  std::uint32_t running = 0;     // runningLabelIndex() (running_labels.h)

  bool operator==(const SampleOrigin&) const = default;
};

// The calling thread's origin now. A system call or two and the thread-name
// table's lock: for the recorders that run inside hooked functions, not
// for a signal handler.
SampleOrigin currentSampleOrigin() noexcept;

// The same in words.
struct SampleOriginText {
  std::string thread;   // as the system names the thread; empty when unknown
  int threadId = 0;     // 0 when unknown
  std::string running;  // empty when nothing ran
};

// Turns origins into text with the names handed out until it was made.
class SampleOriginNames {
 public:
  // Copies the tables of names. Allocates.
  SampleOriginNames();

  SampleOriginText textOf(const SampleOrigin& origin) const;

 private:
  std::vector<std::string> threadNames_;
  std::vector<std::string> runningLabels_;
};

}  // namespace runner::platform

#endif  // RUNNER_RECORDERS_SAMPLE_ORIGIN_H_
