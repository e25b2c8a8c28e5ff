#include "runner/profile/sample_labels.h"

#include <string>

#include "runner/platform/thread_identity.h"

namespace runner::profile {

void labelSample(const SampleSource& source, Sample* sample) {
  // The trace and the README call the main thread main; its id is the
  // process's.
  const bool mainThread = source.threadId != 0 && source.threadId == platform::currentProcessId();
  if (mainThread || !source.threadName.empty()) {
    sample->labels.emplace_back(kThreadLabel, mainThread ? "main" : source.threadName);
  }
  if (source.threadId != 0) sample->numberLabels.emplace_back(kThreadIdLabel, source.threadId);
  sample->labels.emplace_back(kRunningLabel,
                              source.running.empty() ? kNothingRunning : source.running);
}

}  // namespace runner::profile
