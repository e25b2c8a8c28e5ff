#include "runner/recorders/sample_origin.h"

#include "runner/platform/thread_identity.h"
#include "runner/recorders/running_labels.h"
#include "runner/recorders/thread_names.h"

namespace runner::platform {
namespace {

// Index i names entry i - 1; 0 and anything past the end (an index handed
// out after the copy) name nothing.
std::string nameAt(const std::vector<std::string>& names, std::uint32_t index) {
  return index == 0 || index > names.size() ? std::string() : names[index - 1];
}

}  // namespace

SampleOrigin currentSampleOrigin() noexcept {
  return {threadNameIndex(), currentThreadId(), runningLabelIndex()};
}

SampleOriginNames::SampleOriginNames()
    : threadNames_(indexedThreadNames()), runningLabels_(indexedRunningLabels()) {}

SampleOriginText SampleOriginNames::textOf(const SampleOrigin& origin) const {
  return {nameAt(threadNames_, origin.threadName), origin.threadId,
          nameAt(runningLabels_, origin.running)};
}

}  // namespace runner::platform
