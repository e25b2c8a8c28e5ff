#ifndef RUNNER_PROFILE_SAMPLE_LABELS_H_
#define RUNNER_PROFILE_SAMPLE_LABELS_H_

// The labels that every profile puts on its samples, so that a reader can
// cut any of them by thread or by what the run was running:
//   thread     the thread's name; the main thread is "main", whatever the
//              system calls it (it names it after the program);
//   thread_id  the kernel's thread id, a number, so that threads sharing a
//              name stay apart;
//   running    the example, plain check or benchmark run (its name as the
//              report line shows it, "Benchmark-4") under way when the
//              sample was taken; "(runner)" outside all of them.
// `pprof -tagfocus=running=Benchmark-4` keeps one benchmark's samples.

#include <string_view>

#include "runner/profile/pprof_writer.h"

namespace runner::profile {

inline constexpr std::string_view kThreadLabel = "thread";
inline constexpr std::string_view kThreadIdLabel = "thread_id";
inline constexpr std::string_view kRunningLabel = "running";
// The `running` label of a sample taken while nothing of the tables ran:
// set-up, the phases between their entries, the wrap-up.
inline constexpr std::string_view kNothingRunning = "(runner)";

// Where a sample came from: the thread by name (empty when unknown) and
// kernel id (0 when unknown), and the name of what ran (empty: nothing).
struct SampleSource {
  std::string_view threadName;
  int threadId = 0;
  std::string_view running;
};

// Adds the labels above for `source` to `sample`.
void labelSample(const SampleSource& source, Sample* sample);

}  // namespace runner::profile

#endif  // RUNNER_PROFILE_SAMPLE_LABELS_H_
