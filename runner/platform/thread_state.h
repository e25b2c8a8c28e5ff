#ifndef RUNNER_PLATFORM_THREAD_STATE_H_
#define RUNNER_PLATFORM_THREAD_STATE_H_

// What /proc says about the threads of this process: their names and
// scheduler states.

#include <cstddef>
#include <string>

#include "runner/platform/config.h"

namespace runner::platform {

// Reads a small file (of /proc) whole; empty when it can't be read.
// `missing` is set when the file does not exist (a thread that has ended).
std::string readProcFile(const char* path, bool* missing = nullptr);

// The name the system keeps for thread `threadId` of this process, as it
// has it now; empty when it can't be read.
std::string threadName(int threadId);

// The same into `out`, at most `capacity` bytes (kMaxThreadNameBytes hold
// any name): how many it wrote. Async-signal-safe, allocates nothing.
inline constexpr std::size_t kMaxThreadNameBytes = 64;
std::size_t readThreadName(int threadId, char* out, std::size_t capacity);

// The scheduler state of thread `threadId` of this process in words
// ("sleeping", "running"), or "exited".
std::string threadState(int threadId);

// The same as a static text. Async-signal-safe, allocates nothing.
const char* threadStateText(int threadId);

// Whether thread `threadId` of this process has `signal` blocked, from the
// SigBlk line of its status file; false when that can't be read.
bool threadBlocksSignal(int threadId, int signal);

// Whether thread `threadId` of this process sleeps in the kernel: blocked
// on a lock, a condition or a read. False once it has exited.
bool threadIsSleeping(int threadId);

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_THREAD_STATE_H_
