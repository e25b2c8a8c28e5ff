#include "runner/crash/throw_site.h"

#include <type_traits>

#include "runner/platform/thread_identity.h"

namespace runner {
namespace {

// A throw during the unwinding of another (a destructor that throws and
// catches) must not push out the one being reported, so a few are kept.
constexpr std::size_t kKeptThrows = 4;

struct ThrowRecord {
  const void* thrown[kKeptThrows] = {};
  platform::StackTrace stacks[kKeptThrows];
  std::size_t next = 0;
};

thread_local ThrowRecord record;

// The thrown object that an exception_ptr holds. libstdc++'s exception_ptr
// is exactly that pointer (part of its stable ABI), the same one the
// runtime's throw is given; being standard-layout, the object and its one
// member share an address.
const void* thrownObject(const std::exception_ptr& exception) {
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  static_assert(std::is_standard_layout_v<std::exception_ptr>);
  return *reinterpret_cast<void* const*>(&exception);
}

}  // namespace

__attribute__((noinline)) void recordThrowSite(const void* thrown, std::size_t skip) {
  ThrowRecord& r = record;
  const std::size_t slot = r.next;
  r.next = (slot + 1) % kKeptThrows;
  r.thrown[slot] = nullptr;
  // Through libunwind's per-thread trace cache: a thread that throws
  // along the same path again pays a fraction of a full walk. This
  // function's own frame is left out too.
  platform::captureStackFast(&r.stacks[slot], skip + 1);
  r.thrown[slot] = thrown;
}

bool findThrowSite(const std::exception_ptr& exception, platform::StackTrace* stack) {
  const void* object = thrownObject(exception);
  if (object == nullptr) return false;
  const ThrowRecord& r = record;
  // Newest first: a freed exception's address may have been reused since.
  for (std::size_t i = 1; i <= kKeptThrows; ++i) {
    const std::size_t slot = (r.next + kKeptThrows - i) % kKeptThrows;
    if (r.thrown[slot] == object) {
      *stack = r.stacks[slot];
      // Recorded on this very thread; the capture left the id out.
      stack->threadId = platform::currentThreadId();
      return true;
    }
  }
  return false;
}

}  // namespace runner
