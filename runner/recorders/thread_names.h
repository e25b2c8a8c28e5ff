#ifndef RUNNER_RECORDERS_THREAD_NAMES_H_
#define RUNNER_RECORDERS_THREAD_NAMES_H_

// The names of the threads the recorders saw, each kept once and referred
// to by a small index, so that a table entry holds a number, not a string.

#include <cstdint>
#include <string>
#include <vector>

#include "runner/platform/config.h"

namespace runner::platform {

// The calling thread's name as an index into the recorders' table of
// thread names, from 1; 0 when it can't be read or the table is full. One
// system call, and a short search under a lock of the table's own.
std::uint32_t threadNameIndex() noexcept;

// The names threadNameIndex has handed out: the name of index i at [i - 1]. Allocates.
std::vector<std::string> indexedThreadNames();

}  // namespace runner::platform

#endif  // RUNNER_RECORDERS_THREAD_NAMES_H_
