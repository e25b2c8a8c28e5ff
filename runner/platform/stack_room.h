#ifndef RUNNER_PLATFORM_STACK_ROOM_H_
#define RUNNER_PLATFORM_STACK_ROOM_H_

// How much stack the calling thread has left, for work that needs a deep
// stack (the symboliser) and must move elsewhere when there is too little.

#include <cstddef>

#include "runner/platform/config.h"

namespace runner::platform {

// The bytes of stack the calling thread has left below its current frame,
// or 0 when that can't be found out.
std::size_t stackRoomLeft();

}  // namespace runner::platform

#endif  // RUNNER_PLATFORM_STACK_ROOM_H_
