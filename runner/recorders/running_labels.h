#ifndef RUNNER_RECORDERS_RUNNING_LABELS_H_
#define RUNNER_RECORDERS_RUNNING_LABELS_H_

// What the run is running now (an example, a plain check, a benchmark run),
// as the recorders label their samples with it. The phases name it as they
// go; a recorder reads it at the moment of each sample as one small number,
// which the profile writer turns back into the name. It is one value for
// the whole process: a thread that code under test started carries the
// name of whatever runs when its sample is taken. The runner's own threads
// (platform/thread_start.h) never carry one.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runner/platform/config.h"
#include "runner/platform/signal_safe.h"

namespace runner::platform {

// From now on `name` runs; empty: nothing does. Each distinct name is kept
// once, for the whole process. Allocates and takes a lock of its own, so
// not for a signal handler or a recorder; any thread.
void setRunningLabel(std::string_view name);

// What runs now, as a sample of the calling thread is labelled: 0 for
// nothing, and always on the runner's own threads; else an index into
// indexedRunningLabels() plus 1. Two loads; async-signal-safe.
SHARDING_IN_SIGNAL_HANDLER std::uint32_t runningLabelIndex() noexcept;

// Every name setRunningLabel has kept: the name of index i at [i - 1].
// Allocates.
std::vector<std::string> indexedRunningLabels();

}  // namespace runner::platform

#endif  // RUNNER_RECORDERS_RUNNING_LABELS_H_
