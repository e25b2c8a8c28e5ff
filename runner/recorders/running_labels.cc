// The names sit in a list that only grows, so an index handed out stays
// good. The lock is a spin lock: a pthread lock would be seen by the wait
// recorder, whose samples read the index (never the list) and so never wait
// for it. The allocations made under it reach the allocation sampler, which
// does not take it either.

#include "runner/recorders/running_labels.h"

#include <mutex>
#include <unordered_map>

#include "runner/debugging/recorder_scope.h"
#include "runner/platform/thread_identity.h"
#include "runner/platform/thread_start.h"
#include "runner/recorders/spin_lock.h"

namespace runner::platform {
namespace {

constinit SpinLock labelsLock;
// Never destroyed: samples are labelled until the process ends.
std::vector<std::string>& labels = *new std::vector<std::string>;  // under labelsLock
std::unordered_map<std::string, std::uint32_t>& indexOfLabel =
    *new std::unordered_map<std::string, std::uint32_t>;  // under labelsLock
// Read in signal handlers: the __atomic builtins (see signal_safe.h).
std::uint32_t current = 0;
// Set on the thread that runs what `current` names.
constinit thread_local bool runningHere __attribute__((tls_model("initial-exec"))) = false;
const int mainThreadId = currentProcessId();

}  // namespace

void setRunningLabel(std::string_view name) {
  std::uint32_t index = 0;
  if (!name.empty()) {
    // The copy is the recorders' own memory.
    const RecorderScope recordersOwnWork;
    std::lock_guard<SpinLock> guard(labelsLock);
    const auto [found, added] =
        indexOfLabel.try_emplace(std::string(name), static_cast<std::uint32_t>(labels.size() + 1));
    if (added) labels.emplace_back(name);
    index = found->second;
  }
  __atomic_store_n(&current, index, __ATOMIC_RELAXED);
  runningHere = index != 0;
}

SHARDING_IN_SIGNAL_HANDLER std::uint32_t runningLabelIndex() noexcept {
  const std::uint32_t index = __atomic_load_n(&current, __ATOMIC_RELAXED);
  if (index == 0 || runningHere) return index;
  // The main thread starting the next benchmark run while the last one
  // still names itself, say: the runner's, not the run's.
  if (onRunnersOwnWork() || currentThreadId() == mainThreadId) return 0;
  return index;
}

SHARDING_IN_SIGNAL_HANDLER bool onRunnersOwnWork() noexcept {
  return onRunnersOwnThread() && !runningHere;
}

std::vector<std::string> indexedRunningLabels() {
  std::lock_guard<SpinLock> guard(labelsLock);
  return labels;
}

}  // namespace runner::platform
