#ifndef RUNNER_RECORDERS_CPU_SAMPLER_H_
#define RUNNER_RECORDERS_CPU_SAMPLER_H_

// Sampling where the threads of the process spend processor time. Each
// thread gets a timer on its own CPU-time clock that signals that thread
// alone, so every thread is sampled in proportion to the time it runs,
// however many run at once (a process-wide profiling timer signals
// whichever thread happens to run, and loses ticks when several do). The
// signal handler captures the thread's stack into a ring of preallocated
// slots, without allocating or taking a lock of its own; the caller drains
// the ring from a thread of its own.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "runner/debugging/stack_trace.h"
#include "runner/platform/config.h"

namespace runner::platform {

// Starts sampling every thread there is now `hz` times per second of its
// CPU time. False with the reason when sampling runs already or no timer
// can be made.
bool startCpuSampling(int hz, std::string* error);

// Whether sampling runs now, for the paths that start threads. One atomic
// load.
bool cpuSamplingRuns();

// Samples the calling thread from now on, when sampling runs and the thread
// has no timer yet. For the paths that start threads, so that a thread is
// sampled from its first instruction rather than from the next refresh.
// Costs one atomic load while sampling is off.
void sampleCallingThread();

// Deletes the calling thread's timer, for a thread about to end, so that
// the timers are those of the threads that run and the thread's id is free
// for the next thread to be given it. A thread that armed its own timer
// (sampleCallingThread) first takes one last sample for the periods its
// timer ran through that the kernel had not signalled yet, so that its
// samples add up to its CPU time; that sample has no stack. Does nothing
// when the thread has no timer.
void stopSamplingCallingThread();

// Gives threads started since the last call (by code the runner did not
// start) their timers, and deletes the timers of threads that have ended.
// Called periodically while sampling runs.
void refreshSampledThreads();

// Hands every sample taken since the last call to `consume`: the stack,
// innermost first, its first frame the interrupted instruction; the name
// the thread had at that moment; what the run was running then
// (running_labels.h; empty: nothing); and how many sampling periods it
// stands for (more than 1 when the signal came late). A recorder thread
// (recorder_scope.h) is never sampled. One caller at a time.
using CpuSampleConsumer = std::function<void(const StackTrace& stack, std::string_view threadName,
                                             std::string_view running, std::int64_t periods)>;
void drainCpuSamples(const CpuSampleConsumer& consume);

// Stops sampling: deletes every timer and returns once no handler runs any
// more. Samples still in the ring remain for drainCpuSamples. Does nothing
// when sampling is off.
void stopCpuSampling();

// Sampling periods lost since sampling started because the ring was full:
// the samples that found no free slot, each counted for the periods it
// stood for, as drainCpuSamples would have counted it.
std::uint64_t droppedCpuSamples();

}  // namespace runner::platform

#endif  // RUNNER_RECORDERS_CPU_SAMPLER_H_
