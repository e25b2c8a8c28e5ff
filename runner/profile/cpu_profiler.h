#ifndef RUNNER_PROFILE_CPU_PROFILER_H_
#define RUNNER_PROFILE_CPU_PROFILER_H_

// The CPU profile: 100 samples per second of processor time on every
// thread of the process, threads started while it runs included, written
// to a file in the pprof format when profiling stops. Sample types
// samples/count and cpu/nanoseconds, each sample labelled with its thread
// and what ran (sample_labels.h), and a sample for the samples lost, if
// any. The recorders' own threads are left out.

#include <string>
#include <string_view>

namespace runner::profile {

// The sampling period: 10 ms of a thread's CPU time.
inline constexpr long kCpuProfileHz = 100;

// The `thread` label of the sample that holds the samples the sampler had
// no room for (its ring fills when more threads run than the collector
// keeps up with); the profile's comment says how many there were.
inline constexpr std::string_view kLostSamplesThread = "(lost: sampler full)";

// Starts profiling into `fd`, which the caller keeps open until
// stopCpuProfile returns. False with the reason when a profile runs
// already or sampling can't start.
bool startCpuProfile(int fd, std::string* error);

// Stops profiling and returns once the whole profile is in the file. A
// failed write is disregarded, as nobody is left to tell. Does nothing when
// no profile runs.
void stopCpuProfile();

// Takes no more samples for the profile that runs, which stopCpuProfile
// then writes: the wrap-up calls it first, so that the profile shows the
// run and not the wrap-up's own work. The profile's duration ends here.
// Does nothing when no profile runs.
void endCpuSampling();

// A process that ends while a profile runs, without stopCpuProfile, still
// gets the profile written with what was recorded: an exit that the code
// under test makes (std::exit, at any status), a panic that skips the
// wrap-up, a fatal signal once its report is out. The write is bounded (a
// crashed thread may hold a lock it needs); past the bound the file stays
// unfinished. The run's own early ends call this first to skip the write:
// a run that stops before its wrap-up (status 1 for a bad pattern, a
// set-up that gives up) leaves the profile unfinished, as it promises.
void leaveCpuProfileUnfinished();

}  // namespace runner::profile

#endif  // RUNNER_PROFILE_CPU_PROFILER_H_
