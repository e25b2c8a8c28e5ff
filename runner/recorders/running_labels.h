#ifndef RUNNER_RECORDERS_RUNNING_LABELS_H_
#define RUNNER_RECORDERS_RUNNING_LABELS_H_

// What the run is running now (an example, a plain check, a benchmark run),
// as the recorders label their samples with it. The phases name it as they
// go; a recorder reads it at the moment of each sample as one small number,
// which the profile writer turns back into the name. The thread that runs
// it carries the name, and so does every thread that code under test
// started, with whatever runs when its sample is taken (a thread that
// outlives its example carries the next one's name); the runner's own
// threads (the main thread and those of platform/thread_start.h) carry
// none while they don't run it themselves.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runner/platform/config.h"
#include "runner/platform/signal_safe.h"

namespace runner::platform {

// From now on `name` runs, on the calling thread; empty: nothing does. Each distinct name is kept
// once, for the whole process. Allocates and takes a lock of its own, so
// not for a signal handler or a recorder; any thread.
void setRunningLabel(std::string_view name);

// What runs now, as a sample of the calling thread is labelled (above): 0
// for nothing, else an index into indexedRunningLabels() plus 1. A few
// loads, and a system call on threads that do not run it themselves;
// async-signal-safe.
SHARDING_IN_SIGNAL_HANDLER std::uint32_t runningLabelIndex() noexcept;

// Whether the calling thread is one the runner started (the recorders,
// the alarm, the output reader, the benchmark task) and does not run an
// example, plain check or benchmark itself now: its work is the runner's
// machinery. Async-signal-safe.
SHARDING_IN_SIGNAL_HANDLER bool onRunnersOwnWork() noexcept;

// Every name setRunningLabel has kept: the name of index i at [i - 1].
// Allocates.
std::vector<std::string> indexedRunningLabels();

}  // namespace runner::platform

#endif  // RUNNER_RECORDERS_RUNNING_LABELS_H_
