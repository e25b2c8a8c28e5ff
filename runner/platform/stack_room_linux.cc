#include "runner/platform/stack_room.h"

#include <pthread.h>

#include <cstdint>

namespace runner::platform {

std::size_t stackRoomLeft() {
  pthread_attr_t attributes;
  // For the main thread this reads the stack limit and the mappings.
  if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return 0;
  void* lowest = nullptr;
  std::size_t size = 0;
  const int got = ::pthread_attr_getstack(&attributes, &lowest, &size);
  ::pthread_attr_destroy(&attributes);
  if (got != 0) return 0;
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const auto bottom = reinterpret_cast<std::uintptr_t>(lowest);
  return here > bottom ? here - bottom : 0;
}

}  // namespace runner::platform
