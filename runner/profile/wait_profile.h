#ifndef RUNNER_PROFILE_WAIT_PROFILE_H_
#define RUNNER_PROFILE_WAIT_PROFILE_H_

// The blocking ("block") and contention ("mutex") profiles: what the wait
// recorder (runner/recorders/wait_recorder.h) saw, written as pprof profiles
// with the sample types contentions/count and delay/nanoseconds, scaled up
// for the sampling. Both record the stack of the waiting thread.

#include <cstdint>
#include <string>

namespace runner::profile {

// 1 records every blocking event; N above 1 records an event that blocked
// N nanoseconds or longer always and a shorter one with a probability of
// its blocked time divided by N; 0 records none. Negative values are for
// the caller to refuse; here they record none. Nothing is recorded until
// this is called.
void setBlockProfileRate(std::int64_t rate);

// 1 records every contention event; N above 1 records each with a
// probability of 1/N; 0 records none (negative as for the rate).
void setMutexProfileFraction(std::int64_t fraction);

// Write the profiles to `fd`; false with the error text. A profile whose
// recording is off is still valid, without samples.
bool writeBlockProfile(int fd, std::string* error);
bool writeMutexProfile(int fd, std::string* error);

}  // namespace runner::profile

#endif  // RUNNER_PROFILE_WAIT_PROFILE_H_
